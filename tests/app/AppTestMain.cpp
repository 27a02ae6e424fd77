// main() of the in-process window tests: a fresh home per process, the
// toolkit on the test display, message boxes recorded instead of shown.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "platform/MessageHook.h"
#include "tests/app/AppTestSupport.h"
#include "tests/tools/SessionNeeds.h"

namespace {
std::string g_home;
std::mutex g_boxLock;
std::vector<std::string> g_boxes;
wxGUIEventLoop* g_loop = nullptr;

// The window tests place and focus windows themselves and use the test
// sound devices: on a display or sound server that can't give them that,
// each is skipped with the reason.
class SessionNeeds : public testing::Environment {
public:
    void SetUp() override {
        for (const std::string& why : {testsession::windowManagerInTheWay(), testsession::testDevicesMissing()}) {
            if (why.empty()) continue;
            // The tests are then reported as passed: the line tells ctest.
            std::printf("[  SKIPPED ] %s\n", why.c_str());
            GTEST_SKIP() << why;
        }
    }
};
}  // namespace

const std::string& apptest::home() { return g_home; }
std::string apptest::profileDir() { return g_home + "/.config/Quendrix/Zorvik"; }
std::string apptest::profileFile() { return profileDir() + "/profile.xml"; }

void apptest::pump(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (g_loop) {
            while (g_loop->Pending()) g_loop->Dispatch();
        }
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
        wxMilliSleep(2);
    } while (std::chrono::steady_clock::now() < end);
}

std::vector<std::string> apptest::takeBoxes() {
    std::lock_guard<std::mutex> g(g_boxLock);
    std::vector<std::string> out;
    out.swap(g_boxes);
    return out;
}

apptest::FileSizeLimit::FileSizeLimit(long bytes) {
    rlimit r{};
    if (getrlimit(RLIMIT_FSIZE, &r) != 0) return;
    old_ = r.rlim_cur;
    r.rlim_cur = rlim_t(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &r) == 0;
}
void apptest::FileSizeLimit::lift() {
    if (!set_) return;
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = rlim_t(old_);
    setrlimit(RLIMIT_FSIZE, &r);
    set_ = false;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    testing::AddGlobalTestEnvironment(new SessionNeeds);

    char tmpl[] = "/tmp/zorvik-apptest-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_home = tmpl;
    setenv("HOME", tmpl, 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");

    signal(SIGXFSZ, SIG_IGN);  // a full "disk" fails the write instead
    platform::setMessageHook([](const std::string& text, const std::string&, long style) -> int {
        std::lock_guard<std::mutex> g(g_boxLock);
        g_boxes.push_back(text);
        return (style & wxYES_NO) ? wxYES : wxOK;
    });

    wxSetAssertHandler(nullptr);
    wxLog::EnableLogging(false);
    wxApp::SetInstance(new wxApp());
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        fprintf(stderr, "the toolkit did not start (no display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    int rc;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        g_loop = &loop;
        rc = RUN_ALL_TESTS();
        g_loop = nullptr;
    }
    wxEntryCleanup();
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
    return rc;
}
