#include <wx/app.h>
#include <wx/log.h>

#include "app/MyApp.h"
#include "platform/X11Display.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

// The process entry: the toolkit's assertions off, its log level
// informational, then the toolkit runs the application.
int main(int argc, char** argv) {
    // The capture thread and the toolkit both use Xlib.
    platform::initX11Threads();
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
