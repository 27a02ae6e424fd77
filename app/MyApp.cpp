#include "app/MyApp.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/modalhook.h>

#include "app/MyFrame.h"
#include "app/WaitAside.h"
#include "core/ParseHelper.h"
#include "gx/GXGlobals.h"
#include "net/SocketHelper.h"
#include "platform/X11Display.h"

namespace {

// Counts the modal dialogs and message boxes that are open.
class ModalCounter : public wxModalDialogHook {
public:
    int open = 0;

protected:
    int Enter(wxDialog*) override {
        ++open;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --open; }
};

ModalCounter g_modals;

// Runs on the user-interface thread (the toolkit turns the signal into an
// event): close the window the normal way, so that a recording is finished
// and the settings are saved.
void onTerminate(int) {
    // No box may hold the exit: failures go to standard error.
    if (g_frame) g_frame->quietExit = true;
    // A save under way (drawing the windows while it waits) is not cut
    // short, nor is the sound its worker writes freed: the way out comes
    // once it has returned. A second signal meanwhile changes nothing.
    if (waitingAside()) {
        afterWaitsAside([] { onTerminate(0); });
        return;
    }
    if (g_frame && g_modals.open > 0) {
        // A modal box would keep the program alive after the window has
        // gone: finish the recording and save the settings, then end.
        g_frame->finishForExit();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (g_frame) {
        g_frame->Close(true);
    } else if (wxTheApp) {
        wxTheApp->ExitMainLoop();
    }
}

// A connection to the X display broke (a logout ends the X server before
// any signal comes). On the user-interface thread, inside Xlib's handler,
// which must never return: the recording and the kept sound are written
// without the display, then the program ends.
void onDisplayLost() {
    std::fputs("zorvik: the connection to the X display was lost\n", stderr);
    if (g_frame) g_frame->finishWithoutDisplay();
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

std::string MyApp::scanTarget(int& argc, const std::vector<std::string>& args) {
    for (int i = 1; i < argc && i < int(args.size()); ++i) {
        if (ParseHelper::startsWith(args[size_t(i)], "-t", true)) {
            if (i + 1 >= argc) return "";  // "-t" with nothing after it
            argc = i + 1;
            return args[size_t(i) + 1];
        }
    }
    return "";
}

bool MyApp::Initialize(int& argc, wxChar** argv) {
    if (!wxApp::Initialize(argc, argv)) return false;
    wxInitAllImageHandlers();
    if (argc == 1) return true;
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(ParseHelper::wToStd(std::wstring(argv[i])));
    int count = argc;
    std::string target = scanTarget(count, args);
    if (count != argc) {
        getGXGlobals()->setString("target", target);
        argc = count;
    }
    return true;
}

void MyApp::onSessionEnd(wxCloseEvent& event) {
    if (g_frame) g_frame->quietExit = true;
    event.Skip();  // the toolkit's own handling closes the window
}

bool MyApp::OnInit() {
    SocketHelper::init();
    g_modals.Register();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(sig, onTerminate);
    // After the toolkit's own handler (set when it opened the display).
    platform::handleDisplayLoss(onDisplayLost);
    // The session ends: closed as on a signal, no question asked.
    Bind(wxEVT_QUERY_END_SESSION, &MyApp::onSessionEnd, this);
    Bind(wxEVT_END_SESSION, &MyApp::onSessionEnd, this);
    g_frame = new MyFrame();
    g_frame->Show(true);
    SetTopWindow(g_frame);
    getGXGlobals()->mainWindow = g_frame;
    return true;
}
