// The lock a recording holds on its target against other recordings of the
// program: one lock for every spelling of a target, gone with the process
// that held it however it ended, and nothing left in the user's folders.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TargetLock.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;
using Result = TargetLock::Result;

namespace {

class TargetLocks : public testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/zorvik-lock-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        fs::create_directories(dir + "/rec");
        ASSERT_NE(platform::runtimeFolder(), "");
    }
    void TearDown() override {
        std::error_code ec;
        fs::current_path(start, ec);
        fs::remove_all(dir, ec);
    }

    std::vector<std::string> listing(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether the lock file of path is there.
    static bool lockFileOf(const std::string& path) {
        return fs::exists(platform::runtimeFolder() + "/zorvik/" + TargetLock::lockName(path));
    }

    std::string dir;
    fs::path start = fs::current_path();
};

}  // namespace

// A relative path, a path through a linked folder or with ".." in it, and
// a link at another name that leads to the target are all the target.
TEST_F(TargetLocks, EverySpellingOfATargetIsOneLock) {
    const std::string target = dir + "/rec/take.mp4";
    fs::create_directory_symlink(dir + "/rec", dir + "/alias");
    fs::create_symlink("take.mp4", dir + "/rec/link.mp4");
    fs::create_symlink(dir + "/rec/take.mp4", dir + "/rec/dangling-or-not.mp4");
    const std::vector<std::string> before = listing(dir + "/rec");

    TargetLock first;
    ASSERT_EQ(first.lock(target), Result::kHeld);
    fs::current_path(dir);
    const std::string spellings[] = {
        target, "rec/take.mp4", "./rec/../rec/take.mp4", dir + "/alias/take.mp4", "alias/link.mp4",
        dir + "/rec/dangling-or-not.mp4", dir + "//rec///take.mp4",
    };
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        TargetLock second;
        EXPECT_EQ(second.lock(spelling), Result::kTaken);
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(first.covers(spelling));
    }
    // Other names are other targets.
    for (const std::string& other : {std::string("rec/take.mkv"), std::string("rec/Take.mp4"), dir + "/take.mp4"}) {
        SCOPED_TRACE(other);
        TargetLock second;
        EXPECT_EQ(second.lock(other), Result::kHeld);
        EXPECT_FALSE(first.covers(other));
    }
    // Once it is let go, the next one takes it; nothing was made beside the target.
    first.unlock();
    TargetLock next;
    EXPECT_EQ(next.lock("alias/take.mp4"), Result::kHeld);
    EXPECT_EQ(listing(dir + "/rec"), before);
    // Without a folder there is nothing to lock (the writer says why).
    TargetLock none;
    EXPECT_EQ(none.lock(dir + "/missing/take.mp4"), Result::kUnlockable);
}

// A process that dies holding the lock (killed, crashed) leaves no lock
// behind, and a lock let go leaves no file.
TEST_F(TargetLocks, ALockEndsWithItsProcess) {
    const std::string target = dir + "/rec/take.mp4";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TargetLock held;
        const char got = held.lock(target) == Result::kHeld ? 'y' : 'n';
        if (write(ready[1], &got, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    ASSERT_EQ(got, 'y');

    TargetLock mine;
    EXPECT_EQ(mine.lock(target), Result::kTaken);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(mine.lock(target), Result::kHeld);
    EXPECT_TRUE(lockFileOf(target));
    mine.unlock();
    EXPECT_FALSE(lockFileOf(target));
}
