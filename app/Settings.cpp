// The main window's settings: read at start-up, written when it closes.
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "app/MyFrame.h"
#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXAppState.h"
#include "gx/GXCheckBox.h"
#include "gx/GXCombo.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"
#include "gx/GXGlobals.h"
#include "gx/GXMessage.h"
#include "gx/GXProfile.h"
#include "platform/X11Display.h"

namespace {
constexpr const char* kApp = "Quendrix";
constexpr const char* kProfile = "Zorvik";
constexpr const char* kSecondMissing =
    "The second sound source in the settings is not connected: \"None\" is chosen";
constexpr const char* kOverwriteMessage = "File exists.  Are you sure you want to overwrite this file?";
// X coordinates are 16-bit.
constexpr int kMaxCoordinate = 32767;

// The stored text when it is one of the allowed ones, otherwise the default.
std::string oneOf(const std::string& text, std::initializer_list<const char*> allowed, const char* def) {
    for (const char* a : allowed)
        if (text == a) return text;
    return def;
}

// Whether the list has a row of this key.
bool listed(GXCombo* combo, const std::string& key) {
    if (const std::vector<std::string>* rows = combo->rows())
        for (const std::string& row : *rows)
            if (row.substr(0, row.find('\t')) == key) return true;
    return false;
}

// A corner from its settings text; an empty text, or a coordinate beyond
// what a screen can have, gives the default.
void cornerFrom(const std::string& text, const char* def, int& x, int& y) {
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(text, pieces, ", ");
    for (const std::string& p : pieces) {
        const int v = ParseHelper::stoi(p, -1);
        if (v < -kMaxCoordinate || v > kMaxCoordinate) {
            MyFrame::stoPoint(def, x, y);
            return;
        }
    }
    MyFrame::stoPoint(text.empty() ? def : text, x, y);
}

}  // namespace

void initMessages() {
    getGXGlobals()->messages.emplace_back(kOverwriteMessage);
}

void MyFrame::readProps() {
    initMessages();
    std::string docs;
    try {
        docs = GXProfile::checkDir("docs", kApp, kProfile);
    } catch (const OMException&) {
        docs = GXProfile::documentsFolder();
    }
    GXAppState& state = *getGXAppState();
    state.read(kApp, kProfile);
    state.getMessageStates("message_states");
    try {
        checkEffects();
    } catch (const OMException&) {
        // No settings folder: no sample effects.
    }

    editorPath = state.getString("vexlo_path", "");
    scaleCombo->setKey(oneOf(state.getString("scale_to", "none"),
                             {"none", "fiftyP", "1280x720", "640x480", "320x240"}, "none"));
    // A device not there now (an unplugged microphone, or no sound server
    // yet) shows as "None", and is kept for the next start until the user
    // picks another.
    const std::string second = state.getString("sound_source2", "none");
    const bool missing = !second.empty() && second != "none" && !listed(sourceCombo, second);
    sourceCombo->setKey(missing ? "none" : second);
    keptSecondSource = missing ? second : std::string();
    if (missing && primarySource) setStatus(kSecondMissing);
    qualityCombo->setKey(oneOf(state.getString("quality", "3"), {"1", "2", "3"}, "3"));
    showCursorBox->setBool(state.getInt("show_cursor", 1) != 0);
    const std::string rate = state.getString("frame_rate", "20");
    int parsed = 0;
    frameRateEdit->setValue(parseFrameRate(rate, parsed) ? rate : "20");

    std::string target = state.getString("zorvik_file", "");
    if (target.empty()) target = docs + "/zorvik1.mp4";
    targetPicker->setValue(target);

    cornerFrom(state.getString("loc1", ""), "100,100", x1, y1);
    cornerFrom(state.getString("loc2", ""), "300,300", x2, y2);

    std::string w1 = state.getString("w1", "");
    if (!w1.empty()) {
        int x, y, w, h;
        stoPoint(w1, x, y);
        if (x < 0 || x > 500 || y < 0 || y > 500) x = y = 100;
        stoPoint(state.getString("w2", ""), w, h);
        if (w < 100 || w > 700 || h < 100 || h > 700) {
            w = 500;
            h = 300;
        }
        Move(x, y);
        SetSize(-1, -1, w, h, 0);
    }

    std::string profileDir;
    try {
        profileDir = state.getProfileDir();
    } catch (const OMException&) {
    }
    if (profileDir.empty()) {
        // The board still gets its label and folder button.
        effectsRow->Clear(true);
        SetSizerAndFit(mainSizer);
    } else {
        addEffects(profileDir);
    }
}

void MyFrame::writeProps() {
    GXAppState& state = *getGXAppState();
    state.setMessageStates("message_states");
    state.setString("vexlo_path", editorPath);
    state.setString("scale_to", scaleCombo->getKey());
    const std::string second = sourceCombo->getKey();
    state.setString("sound_source2", second == "none" && !keptSecondSource.empty() ? keptSecondSource : second);
    state.setString("quality", qualityCombo->getKey());
    if (getGXGlobals()->getString("target").empty()) state.setString("zorvik_file", targetPicker->getValue());
    state.setInt("show_cursor", showCursorBox->isChecked() ? 1 : 0);
    state.setString("loc1", loc1Edit->getValue());
    state.setString("loc2", loc2Edit->getValue());
    // The window's place is asked of the X server: once the display is lost
    // it stays as it was read.
    if (!platform::displayLost()) {
        const wxRect r = GetScreenRect();
        state.setString("w1", ParseHelper::itos(r.x) + ", " + ParseHelper::itos(r.y));
        state.setString("w2", ParseHelper::itos(r.width) + ", " + ParseHelper::itos(r.height));
    }
    state.setString("frame_rate", frameRateEdit->getValue());
    // The settings are written even on a first run in a fresh home, where
    // the folders do not exist yet.
    try {
        state.getProfileDir();
    } catch (const OMException& e) {
        std::fprintf(stderr, "zorvik: no settings folder: %s\n", e.message.c_str());
    }
    // A failure is on standard error already; a normal close also shows it.
    if (!state.write(kApp, kProfile) && !quietExit)
        GXMessage::box("The settings could not be saved: " + state.lastError);
}
