// The sound sources and the sound-effects board of the main window.
#include <exception>

#include "app/MyFrame.h"
#include "core/FileHelper.h"
#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXAppState.h"
#include "gx/GXButton.h"
#include "gx/GXCombo.h"
#include "gx/GXGlobals.h"
#include "gx/GXStatic.h"
#include "sound/CSound.h"
#include "sound/DsSound.h"
#include "sound/Sound.h"
#include "sound/SoundRecorder.h"
#include "sound/WaveFile.h"

namespace {
// Format of the effects when there is no loopback source to match.
constexpr int kFallbackRate = 48000;
constexpr int kFallbackChannels = 2;
}  // namespace

// Sets the loopback rate and starts it; if that throws, false is returned and the second source is
// left as it was. Otherwise the old second source is freed, so a restart opens a fresh one.
bool MyFrame::startSoundCapture(int rate) {
    if (!primarySource) return false;
    try {
        primarySource->setSampleRate(rate);
        primarySource->record("internal");
    } catch (const OMException&) {
        return false;
    }
    // An empty key (the list not filled yet) chooses no device either.
    const std::string second = sourceCombo->getKey();
    delete secondarySource;
    secondarySource = nullptr;
    const bool chosen = !second.empty() && second != "none";
    // A resume (the recording runs) of a recording that mixes no second
    // source: one picked while paused would only be waited for.
    const bool leftOut = chosen && capturing.load() && !mixSecond;
    secondLeftOut = leftOut;
    // Example: a resume (capturing true) of a recording started with "none" (mixSecond false) and
    // a device picked now gives leftOut true and secondWanted false, and true is returned with
    // nothing opened.
    secondWanted = chosen && !leftOut;
    if (!secondWanted) return true;
    auto* mic = new DsSound();
    // The rate is read back after record, so the second source matches what the loopback delivers,
    // also when rate was 0.
    const int micRate = primarySource->getSampleRate();
    mic->setNumChannels(primarySource->getNumChannels());
    mic->setSampleRate(micRate);
    mic->init();
    mic->setDataSize(micRate * 600);
    try {
        mic->record(second);
        secondarySource = mic;
        secondOpened = true;
    } catch (const OMException&) {
        // Not there (unplugged): the recording goes on with the loopback
        // sound alone, and says so.
        delete mic;
        // secondWanted stays true while secondarySource is null, so the missing device shows.
        secondLostSeen = true;
    }
    return true;
}

// The loopback source is only stopped and kept; the second source is freed, so every start opens
// it anew.
void MyFrame::stopSoundCapture() {
    if (primarySource) primarySource->stop();
    if (secondarySource) {
        secondarySource->stop();
        delete secondarySource;
        secondarySource = nullptr;
    }
}

void MyFrame::getDevices() {
    std::vector<std::string> devices = SoundRecorder::getSoundDevices();
    sourceCombo->addRow("none", "None");
    // Devices come as key and label pairs; an unpaired last entry is dropped, so five entries give
    // two rows.
    for (size_t i = 0; i + 1 < devices.size(); i += 2) sourceCombo->addRow(devices[i], devices[i + 1]);
    sourceCombo->setKey("none");
}

void MyFrame::checkEffects() {
    std::string media = getGXAppState()->getBinDir();
    if (ParseHelper::endsWith(media, "release", true) || ParseHelper::endsWith(media, "debug", true)) {
        media = FileHelper::dirUp(media);
    }
    media += "/media";
    const std::string profileDir = getGXAppState()->getProfileDir();
    for (const std::string& name : FileHelper::getFileList(media, "*.wav")) {
        const std::string target = profileDir + "/" + name;
        // A sample already in the profile folder is never overwritten.
        if (FileHelper::fileExists(target)) continue;
        try {
            FileHelper::copyFile(media + "/" + name, target);
        } catch (const OMException&) {
            // An unreadable sample is left out.
        }
    }
}

void MyFrame::addEffects(const std::string& dir) {
    effectsRow->Clear(true);
    effectsRow->Add(new GXStatic(this, "Sound Effects:", -1, -1), 0, wxALL, 10);
    effectsRow->Add(new GXButton(this, "Effects Folder", "effectsFolder"), 0, wxALL, 10);
    removeEffects();
    // The label and the folder button take places 0 and 1. count only rises for effects actually
    // added, so skipped files leave no gap.
    int count = 2;
    for (const std::string& name : FileHelper::getFileList(dir, "*.wav")) {
        if (effects.count(name)) continue;
        const size_t before = effects.size();
        addEffect(dir, name, count);
        if (effects.size() > before) ++count;
    }
    SetSizerAndFit(mainSizer);
}

void MyFrame::addEffect(const std::string& dir, const std::string& filename, int count) {
    // Unreadable or malformed files are skipped: no button, no effect.
    auto* wave = new WaveFile();
    try {
        wave->readData(dir + "/" + filename);
    } catch (const OMException&) {
        delete wave;
        return;
    } catch (const std::exception&) {
        delete wave;
        return;
    }
    if (wave->getSize() <= 0 || wave->getData() == nullptr || wave->getFormat() == 0) {
        delete wave;
        return;
    }
    const int rate = primarySource ? primarySource->getSampleRate() : kFallbackRate;
    const int channels = primarySource ? primarySource->getNumChannels() : kFallbackChannels;
    // Effects match the loopback format. Without a source, or with a nonpositive value, 48000 Hz
    // stereo is used.
    wave->resample(rate > 0 ? rate : kFallbackRate, channels > 0 ? channels : kFallbackChannels, false);

    // With count starting at 2, the first row holds the two fixed controls and effects 2 to 4, and
    // each later row holds five (5 to 9, 10 to 14).
    if (count % 5 == 0) {
        effectsRow = new wxBoxSizer(wxHORIZONTAL);
        mainSizer->Add(effectsRow, 0, 0, 0);
    }
    effectsRow->Add(new GXButton(this, filename, filename), 0, wxALL, 10);
    // The map owns the wave until removeEffects, and its key is also the button's action.
    effects[filename] = wave;
}

void MyFrame::startEffect(const std::string& name) {
    auto it = effects.find(name);
    if (it != effects.end()) Sound::playWave(it->second);
}

void MyFrame::removeEffects() {
    // The buttons are not removed here.
    for (auto& [name, wave] : effects) delete wave;
    effects.clear();
}
