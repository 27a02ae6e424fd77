// main() of the in-process window tests: a fresh home per process, the
// toolkit on the test display, message boxes recorded instead of shown.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "gx/GXProfile.h"
#include "platform/MessageHook.h"
#include "tests/app/AppTestSupport.h"

namespace {
std::string g_home;
std::mutex g_boxLock;
std::vector<std::string> g_boxes;
wxGUIEventLoop* g_loop = nullptr;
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

void apptest::writeProfile(const std::vector<std::pair<std::string, std::string>>& values) {
    std::filesystem::create_directories(profileDir());
    std::ofstream f(profileFile(), std::ios::trunc);
    f << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<Properties>\n";
    for (auto& [k, v] : values)
        f << "  <Property name=\"" << GXProfile::escape(k) << "\">" << GXProfile::escape(v) << "</Property>\n";
    f << "</Properties>\n";
}

std::string apptest::readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    char tmpl[] = "/tmp/zorvik-apptest-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_home = tmpl;
    setenv("HOME", tmpl, 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");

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
