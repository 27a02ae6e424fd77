/*
 * Tests FileHelper's static file operations, each test in a fresh temporary folder: existence
 * checks, case-insensitive sorted listings, wildcard matching, copying, writability probes with
 * their reasons, link following and path text. The fixture makes the folder in SetUp and removes
 * it with everything in it in TearDown, and path() and make() build and fill files inside it. Some
 * tests fork a child, either to impose a file-size limit or to mount a read-only file system in
 * new namespaces, and report back through the exit status or a pipe. Tests that need root or
 * namespaces skip when these are not available.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/FileHelper.h"
#include "core/OMException.h"
#include "core/UniqueFd.h"
#include "tests/tools/SpecialFiles.h"

namespace fs = std::filesystem;

class FileHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zorvik-files.XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place, and dir copies the result before tmpl goes
        // out of scope.
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void make(const std::string& name, const std::string& content = "x") const {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the test goes on.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir;
};

TEST_F(FileHelperTest, ExistsTreatsWildcardsAsOrdinaryCharacters) {
    make("a[1].wav");
    EXPECT_TRUE(FileHelper::fileExists(path("a[1].wav")));
    // A folder counts as existing. "*.wav" is false although a .wav file exists, because the
    // characters are taken literally.
    EXPECT_TRUE(FileHelper::fileExists(dir));
    EXPECT_FALSE(FileHelper::fileExists(path("*.wav")));
    EXPECT_FALSE(FileHelper::fileExists(path("a?1].wav")));
    EXPECT_FALSE(FileHelper::fileExists(""));
}

TEST_F(FileHelperTest, ListingsMatchWithoutCaseAndAreSorted) {
    make("b.wav");
    make("A.WAV");
    make("c.Wav");
    make("notes.txt");
    fs::create_directory(path("dir.wav"));
    fs::create_directory(path("sub"));
    fs::create_directory(path(".hidden"));
    // Only regular files match, so the folder "dir.wav" is left out, and case is ignored.
    // getDirList leaves out the hidden folder.
    EXPECT_EQ(FileHelper::getFileList(dir, "*.wav"), (std::vector<std::string>{"A.WAV", "b.wav", "c.Wav"}));
    EXPECT_EQ(FileHelper::getDirList(dir, "*"), (std::vector<std::string>{"dir.wav", "sub"}));
    // A missing folder gives an empty list, not an exception.
    EXPECT_TRUE(FileHelper::getFileList(path("missing"), "*").empty());
    EXPECT_TRUE(FileHelper::getFileList(dir, "*.mp4").empty());
}

TEST_F(FileHelperTest, PatternMatching) {
    EXPECT_TRUE(FileHelper::matchPattern("Clip.WAV", "*.wav"));
    EXPECT_TRUE(FileHelper::matchPattern("a.b.wav", "*.wav"));
    EXPECT_TRUE(FileHelper::matchPattern("ab", "a?"));
    // "?" stands for exactly one character, so "a" has too few.
    EXPECT_FALSE(FileHelper::matchPattern("a", "a?"));
    EXPECT_TRUE(FileHelper::matchPattern("", "*"));
    EXPECT_FALSE(FileHelper::matchPattern("x.wavx", "*.wav"));
}

TEST_F(FileHelperTest, CopyFile) {
    std::string content(200000, '\0');
    // char(i * 7) runs through every byte value, zeros included, so only a byte-exact binary copy
    // compares equal.
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
    make("src.bin", content);
    EXPECT_EQ(FileHelper::copyFile(path("src.bin"), path("dst.bin")), int(content.size()));
    EXPECT_EQ(read(path("dst.bin")), content);

    try {
        FileHelper::copyFile(path("missing"), path("x"));
        FAIL() << "no exception";
    } catch (const OMException& e) {
        // A source that cannot be opened and a destination that cannot be opened give the same
        // text, differing only in the path.
        EXPECT_EQ(e.message, "can't open " + path("missing"));
    }
    try {
        FileHelper::copyFile(path("src.bin"), path("no/such/dir/x"));
        FAIL() << "no exception";
    } catch (const OMException& e) {
        EXPECT_EQ(e.message, "can't open " + path("no/such/dir/x"));
    }
}

TEST_F(FileHelperTest, CopyOntoItselfKeepsTheFileAndOntoAnotherReplacesIt) {
    make("self.bin", "contents");
    // A hard link shares the inode, so copying self.bin onto other-name.bin is a copy onto itself
    // under another name. It must keep the 8 bytes instead of truncating them away.
    ASSERT_EQ(::link(path("self.bin").c_str(), path("other-name.bin").c_str()), 0);
    for (const std::string& dst : {path("self.bin"), dir + "/./self.bin", path("other-name.bin")}) {
        EXPECT_EQ(FileHelper::copyFile(path("self.bin"), dst), 8) << dst;
        EXPECT_EQ(read(path("self.bin")), "contents") << dst;
    }
    // Another, longer file is replaced whole.
    make("longer.bin", "a much longer earlier content");
    // The longer earlier content must not survive past the 8 new bytes.
    EXPECT_EQ(FileHelper::copyFile(path("self.bin"), path("longer.bin")), 8);
    EXPECT_EQ(read(path("longer.bin")), "contents");
}

TEST_F(FileHelperTest, FailedWriteRemovesThePartialFile) {
    make("src.bin", std::string(100000, 'a'));
    const std::string dst = path("dst.bin");
    // A child with a tiny file-size limit stands in for a full disk.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child. The 1000-byte limit is far below the 100000-byte source.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        int code = 1;
        try {
            FileHelper::copyFile(path("src.bin"), dst);
        } catch (const OMException& e) {
            // Exit codes: 0 for the expected text, 1 when no exception was thrown, 2 for any other
            // text.
            code = e.message == "can't open " + dst ? 0 : 2;
        }
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no exception, 2: wrong text";
    // The partial file the child's failed copy began must have been removed.
    EXPECT_FALSE(FileHelper::fileExists(dst));
}

TEST_F(FileHelperTest, FailedCopyToADeviceLeavesTheDevice) {
    make("src.bin", std::string(100000, 'a'));
    // Writes to /dev/full fail with no space. The cleanup after that failure must not remove the
    // device itself.
    EXPECT_THROW(FileHelper::copyFile(path("src.bin"), "/dev/full"), OMException);
    EXPECT_TRUE(FileHelper::fileExists("/dev/full"));
}

TEST_F(FileHelperTest, CanWriteNeitherTruncatesNorLeavesFiles) {
    make("keep.txt", "precious");
    // The probe opens an existing file without truncating it and does not leave a new file behind.
    EXPECT_TRUE(FileHelper::canWrite(path("keep.txt")));
    EXPECT_EQ(read(path("keep.txt")), "precious");
    EXPECT_TRUE(FileHelper::canWrite(path("new.txt")));
    EXPECT_FALSE(FileHelper::fileExists(path("new.txt")));
    EXPECT_FALSE(FileHelper::canWrite(path("no/such/dir/x")));
    EXPECT_FALSE(FileHelper::canWrite(dir));
}

TEST_F(FileHelperTest, CanWriteRefusesWhatIsNoPlainFileAtOnce) {
    make("plain.bin", "kept");
    fs::create_symlink(path("plain.bin"), path("to-plain"));
    fs::create_symlink("/dev/null", path("to-null"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(path("read-fifo").c_str(), 0600), 0);
    // A FIFO that has a reader opens for writing without blocking.
    UniqueFd reader(::open(path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    const UniqueFd sock = bindUnixSocket(path("sock"));
    ASSERT_TRUE(sock);

    struct Case {
        std::string name;
        bool writable, special;
    };
    const Case cases[] = {
        {"plain.bin", true, false}, {"to-plain", true, false}, {"fifo", false, true},
        {"read-fifo", false, true}, {"sock", false, true},     {"to-null", false, true},
    };
    for (const Case& c : cases) {
        // Starts at the opposite of the expected value, so a probe that never returns cannot pass
        // the check below.
        bool writable = !c.writable;
        EXPECT_TRUE(endsWithin([&] { writable = FileHelper::canWrite(path(c.name)); }, 1000, path(c.name)))
            << c.name << " blocked the probe";
        EXPECT_EQ(writable, c.writable) << c.name;
        // A link to a plain file is followed and counts as plain, while the link to /dev/null
        // counts as special.
        EXPECT_EQ(FileHelper::whyNotWritable(path(c.name)), c.special ? "not a regular file" : "") << c.name;
    }
    EXPECT_EQ(read(path("plain.bin")), "kept");
}

TEST_F(FileHelperTest, WhyNotWritableSaysWhatIsWrong) {
    make("file.txt", "precious");
    fs::create_directory(path("folder"));
    // Links to a file not made yet: the folder it would be made in counts.
    fs::create_symlink("folder/new.mp4", path("dangling.mp4"));
    fs::create_symlink(path("gone/new.mp4"), path("nowhere.mp4"));
    // Following the two links that point at each other ends in ELOOP, whose message is expected
    // below.
    fs::create_symlink("loop-b", path("loop-a"));
    fs::create_symlink("loop-a", path("loop-b"));
    struct Case {
        std::string path, why;
    } cases[] = {
        {path("dangling.mp4"), ""},
        {path("nowhere.mp4"), "the folder " + path("gone") + " does not exist"},
        {path("loop-a"), "Too many levels of symbolic links"},
        {path("file.txt"), ""},
        {path("new.txt"), ""},
        {"", "the name is empty"},
        {path("no/such/x.mp4"), "the folder " + path("no/such") + " does not exist"},
        {path("folder"), "it is a folder"},
        {path("folder") + "/", "it is a folder"},
        {path("file.txt") + "/x.mp4", "a part of the path is not a folder"},
    };
    for (const Case& c : cases) {
        // Each reason is empty exactly when canWrite is true.
        EXPECT_EQ(FileHelper::whyNotWritable(c.path), c.why) << c.path;
        EXPECT_EQ(FileHelper::canWrite(c.path), c.why.empty()) << c.path;
    }
    // None of the probes above may create or change a file, not even through a dangling link.
    EXPECT_EQ(read(path("file.txt")), "precious");
    EXPECT_FALSE(FileHelper::fileExists(path("new.txt")));
    EXPECT_FALSE(FileHelper::fileExists(path("folder/new.mp4")));
    EXPECT_EQ(FileHelper::getFileList(dir, "*"), std::vector<std::string>{"file.txt"});
    EXPECT_TRUE(fs::is_empty(path("folder")));
}

// A link is followed only when it belongs to the user or to the owner of
// its folder, as the kernel's link protection has it, also in a folder that
// protection does not cover (anyone may write it, no sticky bit).
TEST_F(FileHelperTest, ALinkOfAnotherUserIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a link that belongs to another user";
    make("secret", "secret");
    fs::create_directory(path("shared"));
    // 0777 without the sticky bit is a folder the kernel's link protection leaves out, but the
    // rule is still applied here.
    fs::permissions(path("shared"), fs::perms(0777));
    fs::create_symlink(path("secret"), path("shared/rec.mp4"));
    ASSERT_EQ(lchown(path("shared/rec.mp4").c_str(), 65534, 65534), 0);
    std::string resolved = "unchanged";
    EXPECT_EQ(FileHelper::followLinks(path("shared/rec.mp4"), resolved),
              "it is a symbolic link that belongs to another user");
    // On refusal the output parameter is left as it was.
    EXPECT_EQ(resolved, "unchanged");
    EXPECT_EQ(FileHelper::whyNotWritable(path("shared/rec.mp4")), "it is a symbolic link that belongs to another user");
    // The folder's owner may make links in it that others follow.
    ASSERT_EQ(chown(path("shared").c_str(), 65534, 65534), 0);
    EXPECT_EQ(FileHelper::followLinks(path("shared/rec.mp4"), resolved), "");
    EXPECT_EQ(resolved, path("secret"));
    EXPECT_EQ(read(path("secret")), "secret");
}

TEST_F(FileHelperTest, WhyNotWritableOnAReadOnlyFileSystem) {
    // A read-only mount of the test's own, in a child with its own user and
    // mount namespaces; the child writes the answer into a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string answer;
        // A new user namespace lets an unprivileged child mount. Making / recursively private
        // keeps the tmpfs mount from reaching the parent's namespace.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0)
            answer = std::string("no namespace: ") + std::strerror(errno);
        else
            answer = FileHelper::whyNotWritable(path("x.mp4"));
        if (write(fds[1], answer.data(), answer.size()) < 0) _exit(2);
        _exit(0);
    }
    // The parent closes its own write end, so the read loop ends at EOF once the child exits.
    close(fds[1]);
    std::string answer;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    // rfind at position 0 tests whether the answer starts with the prefix.
    if (answer.rfind("no namespace", 0) == 0) GTEST_SKIP() << "cannot mount a read-only file system here: " << answer;
    EXPECT_EQ(answer, "the file system is read-only");
}

TEST_F(FileHelperTest, WriteFileKeepsExistingWhenAsked) {
    make("a.txt", "old");
    // With true, an existing file is kept: the call fails and the content stays "old".
    EXPECT_FALSE(FileHelper::writeFile(path("a.txt"), "new", true));
    EXPECT_EQ(read(path("a.txt")), "old");
    EXPECT_TRUE(FileHelper::writeFile(path("a.txt"), "new", false));
    EXPECT_EQ(read(path("a.txt")), "new");
    // A missing folder makes the write fail, even when replacing is allowed.
    EXPECT_FALSE(FileHelper::writeFile(path("no/dir/a.txt"), "x", false));
}

TEST(FileHelperText, PathText) {
    EXPECT_EQ(FileHelper::replaceAll("a//b", "/", "\\"), "a\\\\b");
    // Replaced text is not searched again, so "aaa" becomes six a's instead of growing without
    // end. An empty search string changes nothing.
    EXPECT_EQ(FileHelper::replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(FileHelper::replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(FileHelper::replaceAll("abc", "z", "x"), "abc");
    EXPECT_EQ(FileHelper::normalizePath("a//b\\\\c", ""), "a\\b\\c");
    EXPECT_EQ(FileHelper::normalizePath("a//b\\\\c", "/"), "a/b/c");
    EXPECT_EQ(FileHelper::normalizePath("/\\x/", "/"), "/x/");
    EXPECT_EQ(FileHelper::dirUp("file.txt"), "");
    EXPECT_EQ(FileHelper::dirUp("C:\\a\\b"), "C:\\a");
    // A trailing separator is dropped, so "C:\a\" gives "C:\a". A name with no separator gives an
    // empty string.
    EXPECT_EQ(FileHelper::dirUp("C:\\a\\"), "C:\\a");
    EXPECT_EQ(FileHelper::dirUp(""), "");
    EXPECT_EQ(FileHelper::dirFromPath("/a/b.wav"), "/a");
}
