// The OpenAL sound object: object model, effects and capture, through the
// private PulseAudio server of scripts/test.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/MPData.h"
#include "core/Method.h"
#include "core/OMException.h"
#include "core/ObjectManager.h"
#include "core/Type.h"
#include "sound/DsSound.h"
#include "sound/Sound.h"
#include "sound/SoundRecorder.h"
#include "sound/VSound.h"
#include "sound/WaveFile.h"
#include "tests/sound/SoundTestTimer.h"
#include "tests/sound/SoundTestUtil.h"
#include "tests/tools/SessionNeeds.h"

using namespace soundtest;

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A WAV file of a stereo tone.
std::string toneFile(const TempDir& dir, const std::string& name, double freq, double seconds,
                     int rate = 48000) {
    const std::vector<short> t = tone(rate, 2, freq, 16000, seconds);
    WaveFile::write(dir.file(name), t.data(), int(t.size() / 2), rate, 2);
    return dir.file(name);
}

// The key the device list gives a description; empty when it is not listed.
std::string keyOf(const std::string& description) {
    const std::vector<std::string> list = SoundRecorder::getSoundDevices();
    for (size_t i = 0; i + 1 < list.size(); i += 2)
        if (list[i + 1] == description) return list[i];
    return std::string();
}

// OpenAL objects alive in the process (OpenAL hands out small names and
// reuses them, so a leak shows as a growing count).
int liveSources() {
    int n = 0;
    for (ALuint id = 1; id < 4096; ++id) n += alIsSource(id) ? 1 : 0;
    return n;
}
int liveBuffers() {
    int n = 0;
    for (ALuint id = 1; id < 4096; ++id) n += alIsBuffer(id) ? 1 : 0;
    return n;
}

class SoundObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        om.setAsGlobalOm();
        om.documentPath = dir.file("doc.xml");
        auto* t = new Type();
        Sound::seedType(t);
        om.types[t->getName()] = t;
        type = t;
        obj.reset(static_cast<Sound*>(t->factory(t, "snd")));
    }

    ManualTimers timers;
    TempDir dir;
    ObjectManager om;
    Type* type = nullptr;
    std::unique_ptr<Sound> obj;
};

}  // namespace

TEST_F(SoundObjectTest, TypeDeclaresPropertiesAndMethods) {
    EXPECT_EQ(type->getName(), "Sound");
    EXPECT_EQ(type->parent, om.getType("Object"));
    const std::pair<const char*, int> kinds[] = {
        {"recordFile", MP_FILE}, {"playFile", MP_FILE}, {"filename", MP_FILE}, {"playing", MP_BOOL},
        {"pitch", MP_FLOAT},     {"volume", MP_FLOAT},  {"loop", MP_BOOL},     {"name", MP_TEXT},
    };
    for (const auto& [name, kind] : kinds) EXPECT_EQ(type->getPropertyType(name), kind) << name;
    for (const char* m : {"play", "record", "stop", "getProperty"}) EXPECT_NE(type->getMethod(m), nullptr) << m;
    EXPECT_EQ(obj->getName(), "snd");
    EXPECT_EQ(obj->getType(), type);
    EXPECT_TRUE(obj->isTypeOf("Object"));
}

TEST_F(SoundObjectTest, FreshObject) {
    EXPECT_EQ(obj->getSampleRate(), 44100);
    EXPECT_EQ(obj->getChannels(), 1);
    EXPECT_EQ(obj->getSource(), 0u);
    const std::pair<const char*, const char*> texts[] = {
        {"volume", "1"}, {"loop", "False"}, {"playing", "False"}, {"pitch", "1"},
        {"filename", ""}, {"playFile", ""},  {"recordFile", ""},
    };
    for (const auto& [name, text] : texts) EXPECT_EQ(obj->getString(name), text) << name;
}

TEST_F(SoundObjectTest, PropertyRules) {
    struct Case {
        const char* name;
        const char* set;
        const char* get;
    };
    const Case cases[] = {
        {"volume", "-1", "0.5"},    {"volume", "0", "0"},         {"volume", "0.25", "0.25"},
        {"pitch", "1.5", "1.5"},    {"loop", "True", "True"},     {"loop", "false", "False"},
        {"playing", "True", "False"}, {"recordFile", "a.wav", "a.wav"},
    };
    for (const Case& c : cases) {
        obj->setModified(false);
        EXPECT_TRUE(obj->setProperty(c.name, c.set, nullptr)) << c.name;
        EXPECT_EQ(obj->getString(c.name), c.get) << c.name << " = " << c.set;
        EXPECT_TRUE(obj->getModified());
    }
    // A flag handed over as text follows the text rule, whatever the kind.
    const std::pair<const char*, const char*> flags[] = {
        {"True", "True"}, {"False", "False"}, {"t", "True"}, {"0", "False"}, {"", "False"}, {"yes", "False"},
    };
    for (const auto& [text, want] : flags) {
        obj->setString("loop", text);
        EXPECT_EQ(obj->getString("loop"), want) << "setString loop = " << text;
    }
    // Names the object does not know go to Object and still mark it modified.
    obj->setModified(false);
    obj->setString("name", "renamed");
    EXPECT_EQ(obj->getName(), "renamed");
    EXPECT_TRUE(obj->getModified());
    MPData unknown("nothing", MP_TEXT);
    EXPECT_FALSE(obj->getProperty(&unknown));
}

TEST_F(SoundObjectTest, GetPropertyMethodIsAnsweredByObject) {
    obj->setProperty("volume", "0.75", nullptr);
    Method m("getProperty");
    m.setArgCount(1);
    m.args[0].setString("volume");
    EXPECT_TRUE(obj->callMethod(&m));
    EXPECT_EQ(m.result.getString(), "0.75");
    Method other("rewind");
    EXPECT_FALSE(obj->callMethod(&other));
}

TEST_F(SoundObjectTest, LoadingFiles) {
    toneFile(dir, "a.wav", 440, 0.1);
    // A relative name is found in the document's folder.
    obj->setProperty("filename", "a.wav", nullptr);
    const ALuint first = obj->getSource();
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(alIsSource(first));
    ALint queued = 0;
    alGetSourcei(first, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 1);
    EXPECT_EQ(obj->getString("filename"), "a.wav");
    // The same name again changes nothing.
    obj->setProperty("filename", "a.wav", nullptr);
    EXPECT_EQ(obj->getSource(), first);
    EXPECT_EQ(liveSources(), 1);
    EXPECT_EQ(liveBuffers(), 1);
    // "playFile" reloads even the same file; the old source and buffer go.
    obj->setProperty("volume", "0.5", nullptr);
    obj->setProperty("playFile", "a.wav", nullptr);
    EXPECT_TRUE(alIsSource(obj->getSource()));
    EXPECT_EQ(liveSources(), 1);
    EXPECT_EQ(liveBuffers(), 1);
    EXPECT_EQ(obj->getString("playFile"), "a.wav");

    // A new source keeps the volume; setting it reaches the source.
    ALfloat gain = 0;
    alGetSourcef(obj->getSource(), AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    for (const auto& [text, want] : {std::pair{"0.25", 0.25f}, {"-1", 0.5f}, {"0", 0.0f}, {"-0.1", 0.5f}}) {
        obj->setProperty("volume", text, nullptr);
        alGetSourcef(obj->getSource(), AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, want) << "volume " << text;
    }

    // "play" applies the loop flag; "stop" stops.
    obj->setProperty("loop", "True", nullptr);
    EXPECT_TRUE(obj->callMethod("play"));
    ALint looping = 0, state = 0;
    alGetSourcei(obj->getSource(), AL_LOOPING, &looping);
    alGetSourcei(obj->getSource(), AL_SOURCE_STATE, &state);
    EXPECT_EQ(looping, 1);
    EXPECT_EQ(state, AL_PLAYING);
    obj->setModified(false);
    EXPECT_TRUE(obj->callMethod("stop"));
    alGetSourcei(obj->getSource(), AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    EXPECT_TRUE(obj->getModified());
    // A flag set as text reaches the source as that flag.
    obj->setString("loop", "False");
    obj->callMethod("play");
    alGetSourcei(obj->getSource(), AL_LOOPING, &looping);
    EXPECT_EQ(looping, 0);
    obj->callMethod("stop");

    try {
        obj->setProperty("filename", "missing.wav", nullptr);
        FAIL() << "no exception";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message, "can't open file" + dir.file("missing.wav"));
    }
}

TEST_F(SoundObjectTest, InitTakesTheRateFromTheFile) {
    EXPECT_TRUE(obj->init());
    EXPECT_EQ(obj->getSampleRate(), 44100);
    toneFile(dir, "slow.wav", 440, 0.05, 22050);
    obj->setProperty("filename", "slow.wav", nullptr);
    EXPECT_TRUE(obj->init());
    EXPECT_EQ(obj->getSampleRate(), 22050);
    // A LIST chunk before "fmt ": the rate is the format's, not the bytes at 24.
    {
        std::string wav = readFile(dir.file("slow.wav"));
        const std::string list = std::string("LIST\x0e\0\0\0INFOIART\x02\0\0\0ab", 22);
        wav.insert(12, list);
        const uint32_t riff = uint32_t(wav.size() - 8);
        std::memcpy(&wav[4], &riff, 4);
        writeFile(dir.file("listed.wav"), wav);
    }
    obj->setSampleRate(8000);
    obj->setProperty("filename", "listed.wav", nullptr);
    EXPECT_TRUE(obj->init());
    EXPECT_EQ(obj->getSampleRate(), 22050);
    std::filesystem::remove(dir.file("listed.wav"));
    EXPECT_THROW(obj->init(), OMException);
}

TEST_F(SoundObjectTest, RecordStartsTheTimerAndStopEndsIt) {
    auto& timer = static_cast<ManualTimer&>(obj->getTimer());
    obj->setChannels(2);
    EXPECT_TRUE(obj->callMethod("record"));
    EXPECT_TRUE(obj->isRecording());
    EXPECT_TRUE(timer.running);
    // Polled every few milliseconds: a piece of sound waits that long at
    // most before it is queued and timed.
    EXPECT_LE(timer.interval, 10);
    EXPECT_TRUE(obj->hasCaptureDevice());
    EXPECT_TRUE(obj->callMethod("stop"));
    EXPECT_FALSE(obj->isRecording());
    EXPECT_FALSE(timer.running);
    EXPECT_FALSE(obj->hasCaptureDevice());
    // A tick without a device adds nothing.
    obj->Notify();
    EXPECT_EQ(obj->getZorvikBytes(), 0);
}

// The effect reaches the output: the loopback source hears it.
TEST(SoundEffects, PlayWaveIsHeardAndReplacesTheEffectBefore) {
    PulseSetup pulse;
    ASSERT_TRUE(pulse.ok());
    TempDir dir;
    WaveFile first, second;
    first.readData(toneFile(dir, "a.wav", 700, 2.0));
    second.readData(toneFile(dir, "b.wav", 1000, 0.5));

    VSound loopback;
    ASSERT_TRUE(loopback.init());
    loopback.record("internal");
    for (int i = 0; i < 1000 && loopback.getZorvikBytes() == 0; ++i) sleepMs(5);
    Sound::playWave(&first);
    Sound* effects = Sound::getWaveSound();
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(liveSources(), 1);
    sleepMs(300);
    loopback.resetZorviker();
    // The second effect cuts the first off, and nothing is left behind.
    Sound::playWave(&second);
    EXPECT_EQ(liveSources(), 1);
    EXPECT_EQ(liveBuffers(), 1);
    EXPECT_TRUE(alIsSource(effects->getSource()));
    EXPECT_EQ(Sound::getWaveSound(), effects);
    sleepMs(900);
    loopback.stop();

    std::vector<char> pcm(size_t(loopback.getZorvikBytes()));
    loopback.zorvikFromBeginning(pcm.data(), int(pcm.size()));
    const std::vector<double> x = channel(pcm, 2, 0);
    const auto [from, to] = loudSpan(x, 48000, 3000);
    ASSERT_GE(from, 0) << "the effect was not heard";
    const size_t mid = size_t(from + (to - from) / 2 - 4800);
    EXPECT_GT(blockAmplitudeAt(x, mid, 9600, 1000, 48000), 12000);
    EXPECT_LT(blockAmplitudeAt(x, mid, 9600, 700, 48000), 500);
    // Only the short second effect: the first does not play on.
    EXPECT_NEAR(double(to - from) / 48000, 0.5, 0.1);
}

namespace {

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/test.sh";
        ASSERT_TRUE(pulse.ok()) << "no sound server";
        if (const std::string why = testsession::testDevicesMissing(); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override { Sound::setRecordDevice(""); }

    // Starts a 48 kHz stereo second source the way the recorder does.
    std::unique_ptr<DsSound> start(const std::string& key) {
        auto ds = std::make_unique<DsSound>();
        ds->setNumChannels(2);
        ds->setSampleRate(48000);
        EXPECT_TRUE(ds->init());
        ds->setDataSize(48000 * 600);
        ds->record(key);
        return ds;
    }
    // Ticks until sound arrives (a fresh null output can take two seconds),
    // then empties the queue.
    static bool waitForSound(DsSound& ds) {
        for (int i = 0; i < 100 && ds.getZorvikBytes() == 0; ++i) {
            sleepMs(50);
            ds.getSound().Notify();
        }
        const bool flowing = ds.getZorvikBytes() > 0;
        std::vector<char> drop(size_t(ds.getZorvikBytes()));
        ds.zorvikFromBeginning(drop.data(), int(drop.size()));
        return flowing;
    }
    static std::vector<char> takeAll(DsSound& ds) {
        std::vector<char> pcm(size_t(ds.getZorvikBytes()));
        ds.zorvikFromBeginning(pcm.data(), int(pcm.size()));
        return pcm;
    }

    struct Case {
        const char* name;
        std::string key;
        double heard, notHeard;
    };
    // Records from c.key while a 1000 Hz tone plays into highOut and a 600 Hz
    // one into lowOut; the tone c.heard must be there, c.notHeard not.
    void expectTones(const Case& c, const std::string& highOut, const std::string& lowOut) {
        SCOPED_TRACE(c.name);
        const std::string high = toneFile(dir, "high.wav", 1000, 1.0);
        const std::string low = toneFile(dir, "low.wav", 600, 1.0);
        std::unique_ptr<DsSound> ds = start(c.key);
        EXPECT_EQ(ds->getZorvikBytes(), 0);
        ASSERT_TRUE(waitForSound(*ds));
        Player a(high, highOut), b(low, lowOut);
        sleepMs(200);
        ds->getSound().Notify();
        takeAll(*ds);
        const int ticks = 10;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ticks; ++i) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(50 * (i + 1)));
            ds->getSound().Notify();
        }
        const std::vector<char> pcm = takeAll(*ds);
        EXPECT_NEAR(double(pcm.size()) / ticks, 48000 * 4 / 20, 48000 * 4 / 20 * 0.25);
        const std::vector<double> x = channel(pcm, 2, 1);
        ASSERT_GT(x.size(), 9600u);
        EXPECT_NEAR(amplitudeAt(x, 0, 9600, c.heard, 48000), 16000, 1600);
        EXPECT_LT(amplitudeAt(x, 0, 9600, c.notHeard, 48000), 300);
        ds->stop();
        EXPECT_FALSE(ds->getSound().hasCaptureDevice());
    }

    ManualTimers timers;
    PulseSetup pulse;
    TempDir dir;
};

}  // namespace

TEST_F(CaptureTest, DeviceList) {
    pulse.addInput("zorvik_second", "Second_Microphone");
    const std::vector<std::string> list = SoundRecorder::getSoundDevices();
    ASSERT_EQ(list.size() % 2, 0u);
    std::vector<std::string> descriptions;
    for (size_t i = 0; i < list.size(); i += 2) {
        EXPECT_EQ(list[i].size(), 32u);
        EXPECT_EQ(list[i].find_first_not_of("0123456789ABCDEF"), std::string::npos) << list[i];
        descriptions.push_back(list[i + 1]);
        EXPECT_EQ(list[i + 1].find("Monitor of"), std::string::npos) << list[i + 1];
    }
    EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), "Test_Microphone"), descriptions.end());
    EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), "Second_Microphone"), descriptions.end());
    // Keys are a fixed function of the device's name.
    EXPECT_EQ(SoundRecorder::getSoundDevices(), list);
    EXPECT_EQ(keyOf("Test_Microphone"), SoundRecorder::deviceKey("zorvik_mic"));
    EXPECT_NE(keyOf("Test_Microphone"), keyOf("Second_Microphone"));
    EXPECT_EQ(SoundRecorder::deviceKey(""), "6C62272E07BB014262B821756295C58D");
}

// A tone played into the chosen input arrives at rate × 4 / 20 bytes a tick.
TEST_F(CaptureTest, ChosenDeviceIsRecorded) {
    pulse.addInput("zorvik_second", "Second_Microphone");
    const Case cases[] = {
        {"chosen second microphone", keyOf("Second_Microphone"), 1000, 600},
        {"chosen by description", "Test_Microphone", 600, 1000},
    };
    // Listeners on both inputs keep their outputs' latency low from case to
    // case, so that sound starts flowing at once.
    std::unique_ptr<DsSound> keepers[] = {start(cases[0].key), start("")};
    for (const Case& c : cases) expectTones(c, "zorvik_second_in", "zorvik_mic_in");
}

// Of two inputs with one description each is recorded by its key, also when
// the second is the default input.
TEST_F(CaptureTest, SameDescriptionEachIsRecorded) {
    pulse.addInput("zorvik_twin_a", "Twin_Microphone");
    pulse.addInput("zorvik_twin_b", "Twin_Microphone");
    const std::string keyA = SoundRecorder::deviceKey("zorvik_twin_a");
    const std::string keyB = SoundRecorder::deviceKey("zorvik_twin_b");
    const std::vector<std::string> list = SoundRecorder::getSoundDevices();
    std::vector<std::string> twins;
    for (size_t i = 0; i + 1 < list.size(); i += 2)
        if (list[i + 1] == "Twin_Microphone") twins.push_back(list[i]);
    EXPECT_EQ(twins, (std::vector<std::string>{keyA, keyB}));
    std::unique_ptr<DsSound> keepers[] = {start(keyA), start(keyB)};
    for (bool secondIsDefault : {false, true}) {
        SCOPED_TRACE(secondIsDefault ? "second is the default" : "first comes first");
        if (secondIsDefault) run("pactl set-default-source zorvik_twin_b");
        const Case cases[] = {{"second", keyB, 1000, 600}, {"first", keyA, 600, 1000}};
        for (const Case& c : cases) expectTones(c, "zorvik_twin_b_in", "zorvik_twin_a_in");
    }
}

// A chosen device that is not there (unplugged, or never known) is not
// replaced by another: record fails and opens nothing.
TEST_F(CaptureTest, AChosenDeviceThatIsGoneIsNotReplaced) {
    pulse.addInput("zorvik_unplugged", "Unplugged_Microphone");
    const std::string unplugged = keyOf("Unplugged_Microphone");
    ASSERT_FALSE(unplugged.empty());
    pulse.unloadLast();
    pulse.unloadLast();
    const std::string outputs = "pactl list short source-outputs | wc -l";
    const int before = std::stoi(run(outputs));
    for (const std::string& key : {unplugged, std::string(32, '0'), std::string("Unplugged_Microphone")}) {
        SCOPED_TRACE(key);
        DsSound ds;
        ds.setNumChannels(2);
        ds.setSampleRate(48000);
        EXPECT_THROW(ds.record(key), OMException);
        EXPECT_FALSE(ds.getSound().hasCaptureDevice());
        EXPECT_FALSE(ds.getSound().isRecording());
        EXPECT_EQ(std::stoi(run(outputs)), before);
        ds.stop();
    }
}

TEST_F(CaptureTest, RecordTwiceOpensOneDevice) {
    const std::string outputs = "pactl list short source-outputs | wc -l";
    const int before = std::stoi(run(outputs));
    std::unique_ptr<DsSound> ds = start("");
    ds->record("");
    EXPECT_EQ(std::stoi(run(outputs)), before + 1);
    ds->stop();
    EXPECT_EQ(std::stoi(run(outputs)), before);
    // setDataSize drops what is queued.
    ds->record("");
    ASSERT_TRUE(waitForSound(*ds));
    sleepMs(60);
    ds->getSound().Notify();
    EXPECT_GT(ds->getZorvikBytes(), 0);
    ds->setDataSize(1000);
    EXPECT_EQ(ds->getZorvikBytes(), 0);
    ds->stop();
}

TEST(CaptureNoServer, EmptyListAndNoCrash) {
    ManualTimers timers;
    TempDir dir;
    ScopedEnv noServer("PULSE_SERVER", "unix:" + dir.file("none"));
    EXPECT_TRUE(SoundRecorder::getSoundDevices().empty());
    EXPECT_EQ(SoundRecorder::findCaptureDevice("Test_Microphone"), "");
    // Neither the chosen device nor the default one opens: record fails.
    DsSound ds;
    ds.setNumChannels(2);
    EXPECT_THROW(ds.record("Test_Microphone"), OMException);
    EXPECT_THROW(ds.record(""), OMException);
    EXPECT_FALSE(ds.getSound().isRecording());
    ds.getSound().Notify();
    EXPECT_EQ(ds.getZorvikBytes(), 0);
    ds.stop();
    // Without a playback device an effect is dropped: the effects object is
    // there, but no OpenAL context, source or buffer was made for it.
    WaveFile w;
    w.setSamples(std::vector<short>(200).data(), 100, 8000, 2);
    Sound::playWave(&w);
    Sound::playWave(&w);
    Sound* effects = Sound::getWaveSound();
    ASSERT_NE(effects, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    EXPECT_EQ(effects->getSource(), 0u);
    EXPECT_EQ(effects->getBuffer(), 0u);
    EXPECT_EQ(liveSources(), 0);
}
