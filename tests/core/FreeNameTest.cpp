// New files at a free name beside a taken one, in a real folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/FreeName.h"
#include "core/OMException.h"
#include "core/StagedFile.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so the content checks compare the exact bytes written.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class FreeNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters with a unique suffix and creates the folder; a
        // failed assert in SetUp stops the test before any case runs with an empty dir.
        char tmpl[] = "/tmp/zorvik-free.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Runs even after a failed assert, so each test leaves nothing behind in /tmp.
    void TearDown() override { fs::remove_all(dir); }

    std::string dir;
};

}  // namespace

// However many numbered names are taken, the next one is found; nothing
// that has a name (a file, a link that leads nowhere) is touched.
TEST_F(FreeNameTest, TheNextFreeNameIsFoundPastAnyNumberTaken) {
    struct Case {
        const char* what;
        int numbered;      // "rec-1.mp4" ... "rec-<numbered>.mp4" are taken
        bool pathTaken;    // "rec.mp4" is taken
        int linkAt;        // a link that leads nowhere at this number (0: none)
        std::string expected;
    };
    const Case cases[] = {
        {"nothing there", 0, false, 0, "rec.mp4"},
        {"the name taken", 0, true, 0, "rec-1.mp4"},
        {"the name and the first number taken", 1, true, 0, "rec-2.mp4"},
        {"ninety-nine numbered names", 99, true, 0, "rec-100.mp4"},
        {"and a link at the hundredth", 99, true, 100, "rec-101.mp4"},
        {"five thousand numbered names", 5000, true, 0, "rec-5001.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir + "/case";
        fs::create_directories(folder);
        const std::string path = folder + "/rec.mp4";
        if (c.pathTaken) std::ofstream(path) << "theirs";
        // Each numbered file holds its own number as text, so the later read-back can show that
        // writeToFreeName overwrote none of them.
        for (int n = 1; n <= c.numbered; ++n) std::ofstream(freeNameCandidate(path, n)) << n;
        // The dangling link takes a name without any file behind it; the expected name skips from
        // 100 to 101, and the link's target must still be absent afterwards.
        if (c.linkAt) fs::create_symlink(folder + "/nowhere", freeNameCandidate(path, c.linkAt));
        // The entry count before the write; afterwards there must be exactly one more, so no
        // temporary or duplicate entry may stay in the folder.
        const size_t before = size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));

        const std::string content = "the recording";
        std::string written;
        try {
            written = writeToFreeName(path, int64_t(content.size()),
                                      [&](StagedFile& f) { return f.write(content.data(), content.size()); });
        } catch (const OMException& e) {
            ADD_FAILURE() << e.message;
        }
        EXPECT_EQ(written, folder + "/" + c.expected);
        EXPECT_EQ(readAll(written), content);
        if (c.pathTaken) {
            EXPECT_EQ(readAll(path), "theirs");
        }
        for (int n = 1; n <= c.numbered; ++n) ASSERT_EQ(readAll(freeNameCandidate(path, n)), std::to_string(n));
        if (c.linkAt) {
            EXPECT_FALSE(fs::exists(folder + "/nowhere"));
        }
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())), before + 1);
        // Removing the folder gives the next case an empty start.
        fs::remove_all(folder);
    }
}
