/*
 * Tests how GXAppState saves its values map to an XML profile file and reads it back, plus the
 * helpers around it: GXProfile's name checks and folder choices, and GXGlobals' message flags,
 * strings and listeners. Every fixture test runs under a fresh TempHome, so HOME points at an
 * empty temporary folder and the config folder starts missing. getGXGlobals and getGXAppState
 * return objects shared across tests, which SetUp empties. Across the tests, read never throws and
 * keeps existing values on a bad file, write reports failure through its return value and
 * lastError, and GXProfile throws SQLException for unsafe names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gx/GXAppState.h"
#include "gx/GXEventListener.h"
#include "gx/GXGlobals.h"
#include "gx/GXProfile.h"
#include "core/StagedFile.h"
#include "gx/SQLException.h"
#include "tests/tools/SmallDisk.h"
#include "TempHome.h"

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Emptying here means each test starts clean even when an earlier one stopped with entries
    // still set.
    void SetUp() override {
        getGXGlobals()->messages.clear();
        getGXAppState()->values.clear();
    }
    std::string profileFile() const { return home.dir + "/.config/Quendrix/Zorvik/profile.xml"; }

    TempHome home;
};

// Keeps only the permission bits; if stat fails, st stays zeroed and the result is 0, which no
// expected mode matches.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

// A first read makes both folders private (0700), adds no values and writes no file.
TEST_F(SettingsTest, FirstRunCreatesPrivateFoldersAndKeepsDefaults) {
    GXAppState state;
    state.read("Quendrix", "Zorvik");
    EXPECT_TRUE(fs::is_directory(home.dir + "/.config/Quendrix/Zorvik"));
    EXPECT_EQ(modeOf(home.dir + "/.config/Quendrix"), 0700u);
    EXPECT_EQ(modeOf(home.dir + "/.config/Quendrix/Zorvik"), 0700u);
    EXPECT_TRUE(state.values.empty());
    EXPECT_EQ(state.getString("frameRate", "10"), "10");
    EXPECT_FALSE(fs::exists(profileFile()));
}

TEST_F(SettingsTest, WriteThenReadInFreshStoreReturnsEveryValue) {
    const std::map<std::string, std::string> values = {
        {"plain", "hello"},
        {"markup", "<a href=\"x\">&amp; 'q'</a>"},
        {"entityLike", "&#x41; stays"},
        {"breaks", "line1\nline2\ttab\rcr"},
        {"utf8", "Grüße/日本/ñ"},
        {"path", "/home/u/Vidéos/clip one.mp4"},
    };
    GXAppState out;
    out.values = values;
    // Reading first stores the app and profile names, so write with empty arguments saves to them;
    // the round trip must give back every value byte for byte, in a file private to its owner
    // (0600).
    out.read("Quendrix", "Zorvik");
    ASSERT_TRUE(out.write("", ""));
    EXPECT_EQ(modeOf(profileFile()), 0600u);

    GXAppState in;
    in.read("Quendrix", "Zorvik");
    EXPECT_EQ(in.values, values);
}

TEST_F(SettingsTest, BytesThatAreNotUtf8DoNotSpoilTheFile) {
    GXAppState out;
    // A lone 0xE9 byte is not valid UTF-8; the test expects it back as the two bytes C3 A9 and the
    // next key unharmed, so one bad value cannot spoil the file.
    out.values["latin1"] = "caf\xe9";
    out.values["after"] = "still here";
    ASSERT_TRUE(out.write("Quendrix", "Zorvik"));
    GXAppState in;
    in.read("Quendrix", "Zorvik");
    EXPECT_EQ(in.getString("latin1", ""), "caf\xc3\xa9");
    EXPECT_EQ(in.getString("after", ""), "still here");
}

TEST_F(SettingsTest, WhiteSpaceRules) {
    // Values are trimmed and runs of spaces collapse to one, while tabs and newlines inside are
    // kept; a value that is empty or only white space is not stored, so getString falls back to
    // "def".
    struct Case {
        std::string stored;
        bool present;
        std::string readBack;
    } cases[] = {
        {"", false, ""},
        {"   ", false, ""},
        {"  a   b  ", true, "a b"},
        {"a\tb", true, "a\tb"},
        {"a\nb", true, "a\nb"},
        {"\n\t", false, ""},
    };
    GXAppState out;
    for (size_t i = 0; i < std::size(cases); ++i) out.values["k" + std::to_string(i)] = cases[i].stored;
    ASSERT_TRUE(out.write("Quendrix", "Zorvik"));
    GXAppState in;
    in.read("Quendrix", "Zorvik");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(in.values.count(key) == 1, cases[i].present);
        EXPECT_EQ(in.getString(key, "def"), cases[i].present ? cases[i].readBack : "def");
    }
}

TEST_F(SettingsTest, FileFormatAndByteWiseKeyOrder) {
    GXAppState out;
    out.values = {{"frame", "2"}, {"Frame", "1"}, {"a.b", "4"}, {"a", "3"}, {"x", "<&>\"'"}};
    ASSERT_TRUE(out.write("Quendrix", "Zorvik"));
    // Byte order puts uppercase before lowercase and "a" before "a.b", giving Frame, a, a.b,
    // frame; all five XML special characters become entities.
    EXPECT_EQ(TempHome::read(profileFile()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
              "<!--OM1 File Version 0.02-->\n"
              "<Properties>\n"
              "    <Property name=\"Frame\">1</Property>\n"
              "    <Property name=\"a\">3</Property>\n"
              "    <Property name=\"a.b\">4</Property>\n"
              "    <Property name=\"frame\">2</Property>\n"
              "    <Property name=\"x\">&lt;&amp;&gt;&quot;&apos;</Property>\n"
              "</Properties>\n");
    // No temporary file is left beside it.
    int files = 0;
    // Only profile.xml may remain, so the temporary file of the save must have been renamed over
    // it.
    for (auto& e : fs::directory_iterator(fs::path(profileFile()).parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, ReadMergesAndLaterValuesWin) {
    TempHome::write(profileFile(),
                    "<Properties><Property name=\"a\">1</Property><Property name=\"a\">2</Property>"
                    "<Property name=\"b\">x</Property></Properties>");
    GXAppState state;
    state.values = {{"a", "0"}, {"keep", "k"}};
    state.read("Quendrix", "Zorvik");
    // File values merge into the map: of the two "a" entries the later wins, and "keep", absent
    // from the file, stays.
    EXPECT_EQ(state.values, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x"}, {"keep", "k"}}));
}

TEST_F(SettingsTest, DamagedFilesLeaveTheDefaults) {
    // Empty, unclosed, wrong root, binary, and nameless or nested entries: none may throw, "def"
    // stays and "a" is never taken, so a file that fails to parse adds nothing.
    const std::string docs[] = {
        "",
        "<Properties><Property name=\"a\">1</Property>",  // not closed
        "<?xml version=\"1.0\"?><Other><Property name=\"a\">1</Property></Other>",
        "\x01\x02 binary \xff\xfe",
        "<Properties><Property>no name</Property><Property name=\"b\">2</Property>"
        "<Properties name=\"g\"><Property name=\"c\">3</Property></Properties></Properties>",
    };
    for (size_t i = 0; i < std::size(docs); ++i) {
        SCOPED_TRACE(i);
        TempHome::write(profileFile(), docs[i]);
        GXAppState state;
        state.values["def"] = "d";
        EXPECT_NO_THROW(state.read("Quendrix", "Zorvik"));
        EXPECT_EQ(state.getString("def", ""), "d");
        EXPECT_EQ(state.values.count("a"), 0u);
        // In the last document the nameless Property is skipped and b is read, leaving def, b and
        // g.
        if (i == 4) {
            EXPECT_EQ(state.getString("b", ""), "2");
            EXPECT_EQ(state.getString("g", ""), "Property");  // a group reads as its first tag
            EXPECT_EQ(state.values.size(), 3u);
        }
    }
}

TEST_F(SettingsTest, AProfileThatIsNoFileLeavesTheDefaults) {
    std::filesystem::remove(profileFile());
    // A folder at the profile's path is not a file, so read leaves the one default alone.
    std::filesystem::create_directories(profileFile());
    GXAppState state;
    state.values["def"] = "d";
    EXPECT_NO_THROW(state.read("Quendrix", "Zorvik"));
    EXPECT_EQ(state.values.size(), 1u);
    std::filesystem::remove(profileFile());
}

TEST_F(SettingsTest, ConfigFolderFollowsXdgConfigHome) {
    const std::string xdg = home.dir + "/xdg";
    // An absolute XDG_CONFIG_HOME replaces $HOME/.config for both write and read, and
    // getProfileDir reports the folder used.
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    GXAppState out;
    out.values["k"] = "v";
    ASSERT_TRUE(out.write("Quendrix", "Zorvik"));
    EXPECT_TRUE(fs::exists(xdg + "/Quendrix/Zorvik/profile.xml"));
    EXPECT_FALSE(fs::exists(profileFile()));
    GXAppState in;
    in.read("Quendrix", "Zorvik");
    EXPECT_EQ(in.getString("k", ""), "v");
    EXPECT_EQ(in.getProfileDir(), xdg + "/Quendrix/Zorvik");

    setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
    EXPECT_EQ(GXProfile::appDataFolder(), home.dir + "/.config");
}

TEST_F(SettingsTest, UnsafeNamesAreRefused) {
    // Refused: empty names, "." and "..", any slash or backslash, and ".." anywhere inside a name.
    const std::pair<std::string, std::string> names[] = {
        {"", "Zorvik"}, {"Quendrix", ""}, {"..", "Zorvik"}, {"Quendrix", "../x"},
        {"a/b", "Zorvik"}, {"Quendrix", "a\\b"}, {".", "Zorvik"}, {"x..y", "Zorvik"},
    };
    for (const auto& [app, profile] : names) {
        SCOPED_TRACE(app + "|" + profile);
        GXProfile p;
        EXPECT_THROW(p.save(app, profile), SQLException);
        EXPECT_THROW(p.load(app, profile), SQLException);
        GXAppState state;
        state.values["k"] = "v";
        // Refusal differs by class: GXProfile throws, while write returns false and read returns
        // quietly; not even the config root is created.
        EXPECT_FALSE(state.write(app, profile));
        EXPECT_NO_THROW(state.read(app, profile));
    }
    EXPECT_FALSE(fs::exists(home.dir + "/.config"));
}

TEST_F(SettingsTest, WriteFailureIsReportedNotThrown) {
    GXAppState state;
    state.values["k"] = "v";
    ASSERT_TRUE(state.write("Quendrix", "Zorvik"));
    // A folder where the file should be: the rename cannot replace it.
    fs::remove(profileFile());
    // A non-empty folder at the file's path: write must fail and fill lastError.
    fs::create_directory(profileFile());
    fs::create_directory(profileFile() + "/inside");
    EXPECT_FALSE(state.write("Quendrix", "Zorvik"));
    EXPECT_FALSE(state.lastError.empty());
}

// A profile that is a link (a managed dotfiles folder) stays a link, and
// the file it leads to gets the settings; a save leaves nothing beside it.
TEST_F(SettingsTest, AProfileThatIsALinkIsSavedThroughIt) {
    GXAppState state;
    state.values["k"] = "first";
    ASSERT_TRUE(state.write("Quendrix", "Zorvik"));
    const std::string dotfiles = home.dir + "/dotfiles";
    fs::create_directory(dotfiles);
    // The real file moves into dotfiles and a symlink takes its place.
    fs::rename(profileFile(), dotfiles + "/profile.xml");
    fs::create_symlink(dotfiles + "/profile.xml", profileFile());
    const std::string folder = fs::path(profileFile()).parent_path().string();

    state.values["k"] = "second";
    ASSERT_TRUE(state.write("Quendrix", "Zorvik")) << state.lastError;
    EXPECT_TRUE(fs::is_symlink(profileFile()));
    GXAppState back;
    back.read("Quendrix", "Zorvik");
    EXPECT_EQ(back.values["k"], "second");
    // Neither the link's folder nor the target's may hold anything but profile.xml afterwards, and
    // the target keeps mode 0600.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"profile.xml"});
    names.clear();
    for (const auto& e : fs::directory_iterator(dotfiles)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"profile.xml"});
    EXPECT_EQ(modeOf(dotfiles + "/profile.xml"), 0600u);
}

// The user's own files beside the settings (a backup by hand, an earlier
// program's temporary name) are never removed; a temporary file of a save
// cut short, named as only this program names them, is once stale.
TEST_F(SettingsTest, TheUsersOwnFilesBesideTheSettingsAreKept) {
    GXAppState state;
    state.values["k"] = "first";
    ASSERT_TRUE(state.write("Quendrix", "Zorvik"));
    const std::string folder = fs::path(profileFile()).parent_path().string();
    const std::vector<std::string> own = {"profile.xml.240115", "profile.xml.Ab3xYz", "profile.xml.backup",
                                          "profile.xml.bak", ".profile.xml.0123456789abcdef.part"};
    // stageName gives the temporary name this program's saves use; this one holds only the start
    // of an XML file, as a save cut short would leave.
    const std::string left = folder + "/" + StagedFile::stageName("profile.xml");
    TempHome::write(left, "<?xml version=");
    for (const std::string& name : own) TempHome::write(folder + "/" + name, "the user's " + name);
    // Every file is backdated two minutes; after the next save only the user's files and
    // profile.xml remain, each of the user's files with its content.
    for (const auto& e : fs::directory_iterator(folder))
        fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::minutes(2));

    state.values["k"] = "second";
    ASSERT_TRUE(state.write("Quendrix", "Zorvik")) << state.lastError;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = own;
    want.push_back("profile.xml");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    for (const std::string& name : own) EXPECT_EQ(TempHome::read(folder + "/" + name), "the user's " + name);
}

// A profile with a second hard link (a dotfiles folder that links its files)
// is written into, so both names keep the settings, and cut to the new
// length: no tail of a longer earlier file. A save that does not fit on the
// disk leaves it whole under both names.
TEST_F(SettingsTest, AProfileWithASecondNameIsSavedWholeUnderBoth) {
    const std::string folder = fs::path(profileFile()).parent_path().string();
    fs::create_directories(folder);
    // SmallDisk puts a 64 KiB file system on the folder so that it can be filled; where none can
    // be made, the test is skipped.
    SmallDisk disk(folder, 64 * 1024);
    if (!disk.isMounted()) GTEST_SKIP() << "no small file system can be made here: " << disk.why();
    GXAppState state;
    // 100 keys of 60 characters make a file of several kilobytes, so a later short save would
    // leave a tail if the file were not cut.
    for (int i = 0; i < 100; ++i) state.values["key" + std::to_string(i)] = std::string(60, char('a' + i % 26));
    ASSERT_TRUE(state.write("Quendrix", "Zorvik"));
    const std::string second = folder + "/dotfiles/profile.xml";
    fs::create_directory(folder + "/dotfiles");
    fs::create_hard_link(profileFile(), second);
    const auto savedUnderBoth = [&](const std::string& value) {
        for (const std::string& path : {profileFile(), second}) {
            SCOPED_TRACE(path);
            GXProfile p;
            ASSERT_NO_THROW(p.readFile(path));
            ASSERT_EQ(p.getCount(), 1);
            EXPECT_EQ(p.getProperty(0).name, "k");
            EXPECT_EQ(p.getProperty(0).value, value);
        }
        // A link count of 2 shows the file was written in place rather than replaced by a new one.
        EXPECT_EQ(fs::hard_link_count(second), 2u);
        EXPECT_EQ(modeOf(second), 0600u);
    };

    // With the map cut to one key, a count of 1 under both names proves the long earlier content
    // left no tail.
    state.values.clear();
    state.values["k"] = "short";
    ASSERT_TRUE(state.write("Quendrix", "Zorvik")) << state.lastError;
    savedUnderBoth("short");
    const std::string saved = TempHome::read(second);

    // The disk full: the longer settings do not fit.
    {
        // Up to 64 blocks of 4096 bytes, 256 KiB, is more than the disk holds; the loop stops once
        // the stream fails, leaving no free space.
        std::ofstream fill(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && fill; ++i) fill << block;
    }
    for (int i = 0; i < 100; ++i) state.values["key" + std::to_string(i)] = std::string(60, 'z');
    // The failed save must report the ENOSPC text, leave the second name byte for byte as before
    // and leave no temporary file behind.
    EXPECT_FALSE(state.write("Quendrix", "Zorvik"));
    EXPECT_NE(state.lastError.find("No space left on device"), std::string::npos) << state.lastError;
    EXPECT_EQ(TempHome::read(second), saved);
    savedUnderBoth("short");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dotfiles", "filler", "profile.xml"}));
}

TEST_F(SettingsTest, StoredNamesAreUsedForEmptyArguments) {
    GXAppState state;
    state.read("Quendrix", "Zorvik");
    state.values["k"] = "v";
    // Empty arguments use the names stored by the earlier read.
    ASSERT_TRUE(state.write("", ""));
    EXPECT_TRUE(fs::exists(profileFile()));
    EXPECT_EQ(state.getProfileDir(), home.dir + "/.config/Quendrix/Zorvik");
}

TEST_F(SettingsTest, IntegerGetters) {
    GXAppState state;
    state.values = {{"abc", "abc"}, {"mixed", "12abc"}, {"neg", "-7"}, {"empty", ""}, {"big", "99999999999"}};
    // getInt reads leading digits ("12abc" gives 12) but returns -1, not the default, for text
    // with no number, an empty value or one beyond int range; only an absent key gives 42, and
    // asking does not add it.
    const std::pair<std::string, int> cases[] = {
        {"abc", -1}, {"mixed", 12}, {"neg", -7}, {"empty", -1}, {"big", -1}, {"absent", 42},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(state.getInt(key, 42), expected) << key;
    state.setInt("n", -15);
    EXPECT_EQ(state.getString("n", ""), "-15");
    EXPECT_EQ(state.values.count("absent"), 0u);
}

TEST_F(SettingsTest, MessageFlags) {
    GXGlobals* g = getGXGlobals();
    GXAppState& state = *getGXAppState();
    g->messages = {GXMessElement("one"), GXMessElement("two"), GXMessElement("three")};
    g->messages[1].show = false;
    // One digit per message, each followed by a comma.
    EXPECT_EQ(g->getMessageShows(), "1,0,1,");
    g->messages.erase(g->messages.begin() + 1, g->messages.end());
    g->messages[0].show = false;
    state.setMessageStates("messages");
    EXPECT_EQ(state.getString("messages", ""), "0,");

    // Each text sets message 0: the test expects "0", "0, 1" and ",0" to hide it, and "1" and "00"
    // to show it.
    const std::pair<std::string, bool> reads[] = {
        {"0", false}, {"0, 1", false}, {",0", false}, {"1", true}, {"00", true},
    };
    for (const auto& [text, shown] : reads) {
        g->messages[0].show = !shown;
        state.values["messages"] = text;
        state.getMessageStates("messages");
        EXPECT_EQ(g->messages[0].show, shown) << text;
    }
    g->messages[0].show = false;
    // An empty text leaves the flag as it was.
    state.values["messages"] = "";
    state.getMessageStates("messages");
    EXPECT_FALSE(g->messages[0].show);
    state.values.erase("messages");
    state.getMessageStates("messages");  // adds the key
    EXPECT_EQ(state.values.count("messages"), 1u);
    g->clearMessageShows();
    EXPECT_TRUE(g->messages[0].show);
    g->messages.clear();
    EXPECT_EQ(g->getMessageShows(), "");
}

TEST_F(SettingsTest, GlobalStringsAndFormKey) {
    GXGlobals* g = getGXGlobals();
    // getString on an unknown name returns empty and adds the name to strings.
    EXPECT_EQ(g->getString("never-set"), "");
    EXPECT_EQ(g->strings.count("never-set"), 1u);
    g->setString("target", "/tmp/x.mp4");
    EXPECT_EQ(g->getString("target"), "/tmp/x.mp4");

    struct Listener : GXEventListener {
        bool handleGXEvent(void*, const std::string&, const std::string&) override { return true; }
    } plain;
    EXPECT_EQ(plain.getTitle(), "");
    // A listener with an empty title still gets a key, stored as "..key".
    getGXAppState()->saveFormKey(&plain);
    EXPECT_EQ(getGXAppState()->values.count("..key"), 1u);
}

TEST_F(SettingsTest, FireEventReachesGlobalListenersInOrder) {
    struct Recorder : GXEventListener {
        std::vector<std::string>* log;
        std::string id;
        bool handleGXEvent(void* source, const std::string& event, const std::string& data) override {
            log->push_back(id + ":" + event + ":" + data + (source ? ":src" : ""));
            return true;
        }
    };
    std::vector<std::string> log;
    Recorder a, b;
    a.log = b.log = &log;
    a.id = "a";
    b.id = "b";
    // The listeners are locals, so the list is cleared before they go out of scope; fireEvent
    // calls them in list order and passes a null source, hence no ":src".
    getGXGlobals()->listeners = {&a, &b};
    getGXGlobals()->fireEvent("fieldChange", "", nullptr);
    getGXGlobals()->listeners.clear();
    EXPECT_EQ(log, (std::vector<std::string>{"a::fieldChange", "b::fieldChange"}));
}

TEST_F(SettingsTest, DocumentsFolderChoices) {
    // With no Documents folder the home folder is used; a Documents folder is used once it exists,
    // and a user-dirs.dirs entry, with $HOME expanded, wins over it.
    EXPECT_EQ(GXProfile::documentsFolder(), home.dir);  // nothing else exists
    fs::create_directory(home.dir + "/Documents");
    EXPECT_EQ(GXProfile::documentsFolder(), home.dir + "/Documents");
    fs::create_directory(home.dir + "/Dokumente");
    TempHome::write(home.dir + "/.config/user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(GXProfile::documentsFolder(), home.dir + "/Dokumente");

    // checkDir with "docs" creates and returns the app and profile folders under the chosen
    // documents folder; any other kind, even "Docs", gives "error" and creates nothing, and an
    // unsafe name throws.
    EXPECT_EQ(GXProfile::checkDir("docs", "Quendrix", "Zorvik"), home.dir + "/Dokumente/Quendrix/Zorvik");
    EXPECT_TRUE(fs::is_directory(home.dir + "/Dokumente/Quendrix/Zorvik"));
    EXPECT_EQ(GXProfile::checkDir("Docs", "A", "B"), "error");
    EXPECT_EQ(GXProfile::checkDir("docs2", "A", "B"), "error");
    EXPECT_FALSE(fs::exists(home.dir + "/Dokumente/A"));
    EXPECT_THROW(GXProfile::checkDir("docs", "..", "B"), SQLException);
}

TEST(SettingsFolders, ProgramFolderIsThisTestsFolder) {
    GXAppState state;
    // Not a fixture test: the expected folder comes from the running executable through
    // /proc/self/exe.
    EXPECT_EQ(state.getBinDir(), fs::canonical("/proc/self/exe").parent_path().string());
}
