/*
 * Checks how programs are started. Arguments must reach the program as single, unchanged words,
 * and relative targets must become absolute before xdg-open sees them. Only some URL schemes may
 * pass, a missing program must yield a message box and an OMException, and finished children must
 * be reaped. The fixture puts scripts first on PATH that record their arguments, and the message
 * hook records boxes instead of showing them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/defs.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/OMException.h"
#include "gx/GXGlobals.h"
#include "gx/GXPlatform.h"
#include "platform/MessageHook.h"
#include "platform/Process.h"
#include "TempHome.h"

namespace fs = std::filesystem;

namespace {

// A folder with a stand-in "xdg-open" and "record" first on PATH; each writes
// its arguments, NUL-terminated, to <name>.args in the folder.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = home.dir + "/bin";
        fs::create_directory(bin);
        for (const char* name : {"xdg-open", "record"}) {
            const std::string path = bin + "/" + name;
            // Each script writes to a .tmp file and then renames it, so the .args file appears
            // only once complete and argsOf never reads half an output.
            TempHome::write(path, std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"") +
                                      path + ".tmp\"\nmv \"" + path + ".tmp\" \"" + path + ".args\"\n");
            chmod(path.c_str(), 0755);
        }
        const char* old = getenv("PATH");
        oldPath = old ? old : "";
        // Prepending bin makes these scripts win over any system programs of the same names.
        setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        platform::setMessageHook([this](const std::string& text, const std::string& caption, long) {
            boxes.push_back(caption + "|" + text);
            return wxOK;
        });
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        platform::setMessageHook(nullptr);
    }

    // The arguments the stand-in received, waiting for it to finish.
    std::vector<std::string> argsOf(const std::string& name) {
        const std::string path = bin + "/" + name + ".args";
        // This waits up to 500 × 10 ms, five seconds, for the script to finish.
        for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string all = TempHome::read(path);
        // Removing the file makes the next call wait for fresh output.
        fs::remove(path);
        std::vector<std::string> args;
        size_t start = 0;
        // Every argument ends in a NUL, so an empty file gives no arguments and an empty argument
        // still counts.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\0') {
                args.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        return args;
    }

    TempHome home;
    std::string bin, oldPath;
    std::vector<std::string> boxes;
};

const std::string kAwkward[] = {
    "name with spaces.mp4", "a;b", "$(touch pwned)", "-rf", "`id`", "x' \"y", "--help", "back\\slash//double",
};

// A finished child stays in /proc as a zombie until it is reaped, so its entry vanishing within
// five seconds means it was reaped.
bool gone(int pid) {
    for (int i = 0; i < 500; ++i) {
        if (!fs::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST_F(ProcessTest, ExecAppPassesOneUntouchedArgument) {
    for (const auto& arg : kAwkward) {
        SCOPED_TRACE(arg);
        getGXGlobals()->execApp("record", arg);
        EXPECT_EQ(argsOf("record"), std::vector<std::string>{arg});
    }
    // An empty argument means no argument at all.
    getGXGlobals()->execApp(bin + "/record", "");
    EXPECT_TRUE(argsOf("record").empty());
    // The $(touch ...) text created no file in either folder, so nothing expanded it.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(home.dir + "/pwned"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ProcessTest, ShellExecuteGivesXdgOpenOneAbsoluteArgument) {
    const std::string cwd = fs::current_path().string();
    for (const auto& name : kAwkward) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(GXPlatform::shellExecute(name));
        // Relative names, even ones starting with a dash, are made absolute against the working
        // folder, so xdg-open cannot take them as options.
        EXPECT_EQ(argsOf("xdg-open"), std::vector<std::string>{cwd + "/" + name});
    }
    // Absolute paths and http or https URLs, in any letter case, pass as given.
    const std::string kept[] = {"/abs/path with space/-x.mp4", "http://example.org/a?b=c;d", "HTTPS://x/y"};
    for (const auto& target : kept) {
        ASSERT_TRUE(GXPlatform::shellExecute(target));
        EXPECT_EQ(argsOf("xdg-open"), std::vector<std::string>{target});
    }
    for (const std::string bad : {"", "file:///etc/passwd", "javascript://x", "smb://host/share"})
        EXPECT_FALSE(GXPlatform::shellExecute(bad)) << bad;
}

TEST_F(ProcessTest, ExplorerOpensTheFolderThroughXdgOpen) {
    // The explorer name is matched without regard to case. The folder goes to xdg-open and is made
    // absolute when relative.
    getGXGlobals()->execApp("explorer.exe", "/some folder/-n;x");
    EXPECT_EQ(argsOf("xdg-open"), std::vector<std::string>{"/some folder/-n;x"});
    getGXGlobals()->execApp("Explorer.EXE", "rel");
    EXPECT_EQ(argsOf("xdg-open"), std::vector<std::string>{fs::current_path().string() + "/rel"});
}

TEST_F(ProcessTest, MissingProgramShowsErrorAndThrows) {
    try {
        getGXGlobals()->execApp("zorvik-no-such-program", "a b");
        FAIL() << "no exception";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message, "Can't run command zorvik-no-such-program a b. Try checking your ssap variable in your profile");
    }
    ASSERT_EQ(boxes.size(), 1u);
    // The caption is "Error" and the text is the system's description of the failure.
    EXPECT_EQ(boxes[0], "Error|No such file or directory");
}

TEST_F(ProcessTest, FinishedProgramsLeaveNoZombie) {
    std::string error;
    for (const char* prog : {"true", "false"}) {
        // Both a zero and a non-zero exit status must be reaped.
        int pid = platform::spawnDetached({prog}, &error);
        ASSERT_GT(pid, 0) << error;
        EXPECT_TRUE(gone(pid)) << prog << " still in the process table";
    }
    // A program that can't be found gives -1 and an error text instead of a pid.
    int pid = platform::spawnDetached({"zorvik-no-such-program"}, &error);
    EXPECT_EQ(pid, -1);
    EXPECT_FALSE(error.empty());
}
