/*
 * Builds the main window and handles its controls. The constructor lays out the control rows,
 * registers the sound type with a global object manager, and starts and stops the loopback source
 * once. It then fills the device list, reads the settings and starts a 100 ms timer. Buttons reach
 * onButton by their action string, while the check box, the list combos and the region overlay
 * reach handleGXEvent. The destructor, finishForExit and finishWithoutDisplay each stop a running
 * recording and keep the held sound before the settings are written.
 */
#include "app/MyFrame.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/AppInfo.h"
#include "app/PosWindow.h"
#include "app/WaitAside.h"
#include "core/FileHelper.h"
#include "core/OMException.h"
#include "core/ObjectManager.h"
#include "core/ParseHelper.h"
#include "core/Type.h"
#include "gx/GXAppState.h"
#include "gx/GXButton.h"
#include "gx/GXCheckBox.h"
#include "gx/GXCombo.h"
#include "gx/GXEdit.h"
#include "gx/GXFilePicker.h"
#include "gx/GXGlobals.h"
#include "gx/GXMessage.h"
#include "gx/GXPlatform.h"
#include "gx/GXStatic.h"
#include "sound/CSound.h"
#include "sound/Sound.h"
#include "sound/VSound.h"
#include "sound/WaveFile.h"

// MyApp sets this, and the destructor clears it only while it still points to this window.
MyFrame* g_frame = nullptr;
std::atomic<bool> g_Capturing{false};
std::atomic<bool> g_threadOpen{false};

namespace {

constexpr const char* kTargetWildcard =
    "MP4 files (*.mp4)|*.mp4|AVI File (*.avi)|*.avi|OGG File (*.ogg)|*.ogg|WAV File (*.wav)|*.wav";
// The status line's size at the start.
constexpr int kStatusWidth = 300;
constexpr int kStatusHeight = 20;
// Shown when Position or Full Screen is pressed while a recording runs.
constexpr const char* kRegionLocked = "The capture region cannot change during a recording";

// Adds a control to a row with the window's spacing.
void put(wxBoxSizer* row, wxWindow* w) { row->Add(w, 0, wxALL, 10); }

// Whether the event (from, what) is a row picked in the list combo.
bool selectedIn(GXCombo* combo, void* from, const std::string& what) {
    // The pointer is compared both as the combo and as its GXField base, because a cast to a base
    // can change the address and the sender may pass either one.
    return combo && (from == static_cast<void*>(combo) || from == static_cast<void*>(static_cast<GXField*>(combo))) &&
           what == "select";
}

// Rows get no border of their own; put gives each control 10 pixels on every side.
wxBoxSizer* newRow(wxBoxSizer* mainSizer) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    mainSizer->Add(row, 0, 0, 0);
    return row;
}

}  // namespace

MyFrame::MyFrame()
    : GXDialog(nullptr, appinfo::kTitle, wxDefaultPosition, wxSize(400, 250),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, "dialog"),
      uiTimer(this) {
    SM_Init();

    // The window creates the manager and makes it global; the destructor deletes it through
    // getObjectManager after its types are removed.
    auto* om = new ObjectManager();
    om->setAsGlobalOm();
    om->ownerWindow = this;
    auto* soundType = new Type();
    Sound::seedType(soundType);
    om->types[soundType->getName()] = soundType;

    setupForm1();

    // If init fails the source stays null, so startSoundCapture returns false and the status line
    // says recording is not possible.
    primarySource = new VSound();
    if (!primarySource->init()) {
        delete primarySource;
        primarySource = nullptr;
    }

    // The loopback source is started and stopped once: its rate is known,
    // and its stream stands by, so that the first recording has the sound
    // from its first frame whatever the players' buffering.
    if (startSoundCapture()) sampleRate = primarySource->getSampleRate();
    // This also runs when the start failed, because stopSoundCapture accepts a null source.
    stopSoundCapture();
    if (!primarySource) setStatus("No sound output to capture: recording is not possible");

    getDevices();
    readProps();

    // The "-t" target that MyApp stored is applied after readProps, so it wins over the saved
    // target.
    std::string target = getGXGlobals()->getString("target");
    if (!target.empty()) targetPicker->setValue(target);

    refill();

    // The handler is bound before the timer starts, so the first tick already has a receiver.
    Bind(wxEVT_TIMER, &MyFrame::onTimer, this, uiTimer.GetId());
    watchKeys();
    uiTimer.Start(100);
}

// The timer stops first so that no tick runs during teardown. The recording is stopped without
// boxes, and the held sound is kept before the settings are written and the sources and buffers
// are freed.
MyFrame::~MyFrame() {
    uiTimer.Stop();
    keyEvents.reset();
    // An overlay still open must not report to a window being taken apart.
    for (wxWindow* child : GetChildren()) {
        if (auto* pos = dynamic_cast<PosWindow*>(child)) pos->listener = nullptr;
    }
    stopCapture(false);
    keepHeldSoundForExit();
    if (ObjectManager* om = getObjectManager()) om->removeTypes();
    removeEffects();
    writeProps();
    delete currentFrame;
    currentFrame = nullptr;
    delete primarySource;
    primarySource = nullptr;
    delete getObjectManager();
    delete[] secondaryBuffer;
    secondaryBuffer = nullptr;
    if (g_frame == this) g_frame = nullptr;
}

// Does the recording and settings part of the destructor without destroying the window, for a
// process that ends with _Exit right after.
void MyFrame::finishForExit() {
    uiTimer.Stop();
    stopCapture(false);
    keepHeldSoundForExit();
    writeProps();
}

// The order matters. Work aside is finished first. If a held sound was written but its caller
// never cleared wavUnsaved, it is dropped. An unfinished stop then resumes at its step. A start
// that was cut short is undone rather than stopped.
void MyFrame::finishWithoutDisplay() {
    quietExit = true;
    drawWhileSaving = false;
    // Saves under way further down this thread's stack never return to
    // their callers: their work ends first, and what those callers would
    // have done after it is done here.
    finishWorkAside();
    if (wavUnsaved && heldWritten) dropHeldSound();
    // A stop cut short goes on from the step it had come to.
    if (stopStep != StopStep::kNone) runStop();
    if (capturing) {
        if (starting)
            undoStart();  // cut short before anything was recorded
        else
            stopCapture(false);
    }
    keepHeldSoundForExit();
    writeProps();
}

// Removes the dialog's OK and Cancel and builds six rows. Only the controls read later are kept in
// fields. The check box, the second-source combo and the help combo report to handleGXEvent. The
// last row stays empty until addEffects fills it.
void MyFrame::setupForm1() {
    removeBottomButton("ok");
    removeBottomButton("cancel");

    mainSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* row = newRow(mainSizer);
    put(row, new GXButton(this, "Position", "position"));
    put(row, new GXButton(this, "Full Screen", "fullscreen"));
    loc1Edit = new GXEdit(this, -1, -1, 75, 20, 0, wxDefaultValidator, "text");
    put(row, loc1Edit);
    loc2Edit = new GXEdit(this, -1, -1, 75, 20, 0, wxDefaultValidator, "text");
    put(row, loc2Edit);
    put(row, new wxStaticText(this, wxID_ANY, "Scale To:"));
    scaleCombo = new GXCombo(this, -1, -1, 120, 20);
    scaleCombo->addRow("none", "None");
    scaleCombo->addRow("fiftyP", "50%");
    scaleCombo->addRow("1280x720", "1280x720");
    scaleCombo->addRow("640x480", "640x480");
    scaleCombo->addRow("320x240", "320x240");
    scaleCombo->setKey("none");
    put(row, scaleCombo);

    row = newRow(mainSizer);
    put(row, new GXButton(this, "Start Capture (F5)", "startCapture"));
    put(row, new GXButton(this, "Stop Capture (F6)", "stopCapture"));
    showCursorBox = new GXCheckBox(this, "Show Cursor", -1, -1, 100, 20);
    showCursorBox->setListener(this);
    put(row, showCursorBox);
    put(row, new GXStatic(this, "Frame Rate:", -1, -1));
    frameRateEdit = new GXEdit(this, -1, -1, -1, -1, 0, wxDefaultValidator, "text");
    put(row, frameRateEdit);

    row = newRow(mainSizer);
    put(row, new GXStatic(this, "Target:", -1, -1));
    targetPicker = new GXFilePicker(this, -1, -1, 450, 20);
    targetPicker->wildcard = kTargetWildcard;
    put(row, targetPicker);

    row = newRow(mainSizer);
    put(row, new GXStatic(this, "Status:", -1, -1));
    statusText = new GXStatic(this, "", -1, -1, kStatusWidth, kStatusHeight, 0, "staticText");
    put(row, statusText);
    pauseButton = new GXButton(this, "Pause", "pause");
    put(row, pauseButton);

    row = newRow(mainSizer);
    put(row, new GXButton(this, "Play", "play"));
    put(row, new GXButton(this, "Open Folder", "openFolder"));
    put(row, new GXStatic(this, "Sound Source2:", -1, -1));
    sourceCombo = new GXCombo(this, -1, -1, 120, 20);
    sourceCombo->setListener(this);
    put(row, sourceCombo);

    row = newRow(mainSizer);
    put(row, new GXStatic(this, "Quality:", -1, -1));
    qualityCombo = new GXCombo(this, -1, -1, 120, 20);
    qualityCombo->addRow("1", "Low");
    qualityCombo->addRow("2", "Medium");
    qualityCombo->addRow("3", "High");
    qualityCombo->setKey("2");
    put(row, qualityCombo);
    put(row, new GXStatic(this, "Latency:", -1, -1));
    latencyEdit = new GXEdit(this, -1, -1, 60, 20, 0, wxDefaultValidator, "text");
    latencyEdit->setValue("0");
    put(row, latencyEdit);
    put(row, new GXButton(this, "Help", "help"));
    helpCombo = new GXCombo(this, -1, -1, 120, 20);
    helpCombo->addRow("index", "Index");
    helpCombo->addRow("about", "About");
    helpCombo->setListener(this);
    put(row, helpCombo);

    effectsRow = newRow(mainSizer);

    SetSizerAndFit(mainSizer);
}

// Effect buttons carry their file name as the action, so any action ending in ".wav" plays an
// effect. The capturing test comes before the fullscreen and position branches so that both are
// refused while recording. Exceptions become message boxes.
void MyFrame::onButton(wxCommandEvent& event) {
    auto* button = dynamic_cast<GXButton*>(event.GetEventObject());
    if (!button) return;
    const std::string action = button->action;
    // A failure to open a folder or start a program is shown; it never ends
    // the program.
    try {
        if (action == "pause") {
            togglePause();
        } else if (ParseHelper::endsWith(action, ".wav", true)) {
            startEffect(action);
        } else if (action == "openFolder") {
            getGXGlobals()->execApp("explorer.exe", FileHelper::dirFromPath(targetPicker->getValue()));
        } else if (action == "effectsFolder") {
            getGXGlobals()->execApp("explorer.exe", getGXAppState()->getProfileDir());
        } else if (action == "startCapture") {
            startCapture(true);
        } else if (action == "stopCapture") {
            stopCapture();
        } else if ((action == "fullscreen" || action == "position") && capturing) {
            // The capture thread reads the corners.
            GXMessage::box(kRegionLocked);
        } else if (action == "fullscreen") {
            setFullScreen();
        } else if (action == "position") {
            openPosition();
        } else if (action == "play") {
            openOrSay(targetPicker->getValue());
        } else if (action == "help") {
            doHelp();
        }
    } catch (const OMException& e) {
        GXMessage::box(e.message);
    } catch (const std::exception& e) {
        GXMessage::box(e.what());
    }
}

// "show" comes when the overlay closes. The numbers of "pos" fill the two corner edits, and a
// missing number shows as -1: "10,20,300" gives "10,20" and "300,-1". The check box and combo
// tests run for every event type, and every event is reported as handled.
bool MyFrame::handleGXEvent(void* from, const std::string& type, const std::string& what) {
    if (type == "show") {
        positionOpen = false;
        Show(true);
        return true;
    }
    if (type == "pos") {
        IntArray a;
        ParseHelper::getIntArray(a, what);
        auto num = [&a](int i) { return i < a.count ? a.data[i] : -1; };
        loc1Edit->setValue(ParseHelper::itos(num(0)) + "," + ParseHelper::itos(num(1)));
        loc2Edit->setValue(ParseHelper::itos(num(2)) + "," + ParseHelper::itos(num(3)));
    }
    if (showCursorBox && from == static_cast<void*>(showCursorBox)) showCursor = showCursorBox->isChecked();
    // Picking a row replaces any second source kept from the settings, so that saved source is no
    // longer written back.
    if (selectedIn(sourceCombo, from, what)) keptSecondSource.clear();  // the user's own choice
    if (selectedIn(helpCombo, from, what)) {
        try {
            doHelp();
        } catch (const OMException& e) {
            GXMessage::box(e.message);
        }
    }
    return true;
}

void MyFrame::doHelp() {
    const std::string key = helpCombo->getKey();
    if (key == "index") {
        openOrSay(appinfo::kWebPage);
    } else if (key == "about") {
        GXMessage::box(std::string(appinfo::kTitle) + " Version " + appinfo::kVersion + " - Build " +
                       ParseHelper::itos(appinfo::kBuild) +
                       "\nA screen recorder for the X Window System.\n"
                       "Pictures and sound are encoded with the FFmpeg libraries;\n"
                       "sound effects play through OpenAL.");
    }
}

// A failure that the opener reports at once is shown here; failures found later come through
// sayOpenFailures.
void MyFrame::openOrSay(const std::string& target) {
    std::string why;
    if (!GXPlatform::shellExecute(target, &why)) GXMessage::box("Can't open " + target + ": " + why);
}

void MyFrame::sayOpenFailures() {
    for (const std::string& text : GXPlatform::takeOpenFailures()) GXMessage::box(text);
}

// The width starts from the client width, minus twice each item's border, minus the other windows
// in the row. Example: client 600 with a 50-pixel label and an 80-pixel button gives 600 − 60 − 50
// − 80 = 410, and max(300, 410) = 410. The height follows the measured label, at least 20. The
// window grows to fit but never shrinks.
void MyFrame::setStatus(const std::string& text) {
    if (!statusText) return;
    statusText->setValue(text);
    int beside = GetClientSize().x;
    if (wxSizer* row = statusText->GetContainingSizer()) {
        for (wxSizerItem* item : row->GetChildren()) {
            beside -= 2 * item->GetBorder();
            if (item->GetWindow() && item->GetWindow() != statusText) beside -= item->GetWindow()->GetSize().x;
        }
    }
    const int width = std::max(kStatusWidth, beside);
    if (statusText->GetSize().x > width) statusText->Wrap(width);
    wxClientDC dc(statusText);
    dc.SetFont(statusText->GetFont());
    const wxSize size(width, std::max(kStatusHeight, dc.GetMultiLineTextExtent(statusText->GetLabel()).y));
    statusText->SetMinSize(size);
    statusText->SetSize(size);
    Layout();
    // A wrapped text makes the window taller.
    const int height = mainSizer->GetMinSize().y;
    if (GetClientSize().y < height) SetClientSize(GetClientSize().x, height);
}

// Only the two corner edits are set, to the screen DC's full size from 0,0.
void MyFrame::setFullScreen() {
    wxScreenDC dc;
    wxSize size = dc.GetSize();
    loc1Edit->setValue("0,0");
    loc2Edit->setValue(ParseHelper::itos(size.GetWidth()) + "," + ParseHelper::itos(size.GetHeight()));
}
