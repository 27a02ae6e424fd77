// The capture region: the corner fields, their texts and the overlay.
#include <vector>

#include <wx/utils.h>

#include "app/MyFrame.h"
#include "app/PosWindow.h"
#include "core/IntArray.h"
#include "core/ParseHelper.h"
#include "gx/GXEdit.h"
// X11 last: its macros clash with the toolkit's names.
#include "platform/KeyState.h"
#include "platform/X11Display.h"

namespace {

constexpr int kUnmapWaitMs = 2000;

void pointFromField(const std::string& text, int& x, int& y) {
    IntArray a;
    ParseHelper::getIntArray(a, text);
    x = a.count > 0 ? a.data[0] : -1;
    y = a.count > 1 ? a.data[1] : -1;
}

}  // namespace

void MyFrame::editToPoints() {
    pointFromField(loc1Edit->getValue(), x1, y1);
    pointFromField(loc2Edit->getValue(), x2, y2);
}

void MyFrame::stoPoint(const std::string& s, int& x, int& y) {
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(s, pieces, ", ");
    x = pieces.size() > 0 ? ParseHelper::stoi(pieces[0], -1) : -1;
    y = pieces.size() > 1 ? ParseHelper::stoi(pieces[1], -1) : -1;
}

void MyFrame::refill() {
    loc1Edit->setValue(ParseHelper::itos(x1) + ", " + ParseHelper::itos(y1));
    loc2Edit->setValue(ParseHelper::itos(x2) + ", " + ParseHelper::itos(y2));
}

void MyFrame::waitUntilOffScreen() {
    // The toolkit's connection sends the unmap; a window manager then takes
    // its frame away too, which is watched on a connection of our own.
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (info.type != wxDisplayX11) return;
    platform::syncDisplay(static_cast<Display*>(info.dpy));
    platform::DisplayPtr own = platform::openDisplay();
    if (!own) return;
    for (int waited = 0; waited < kUnmapWaitMs && platform::ownProcessWindowShown(own.get()); waited += 10)
        wxMilliSleep(10);
}

void MyFrame::openPosition() {
    Hide();
    waitUntilOffScreen();  // so that the snapshot does not show the window
    auto* pos = new PosWindow();
    pos->listener = this;  // its "show" ends positionOpen
    positionOpen = true;
    editToPoints();
    pos->setPoints(x1, y1, x2, y2);
    pos->captureScreen();
    pos->Create(this, wxID_ANY, "test", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame");
    pos->ShowFullScreen(true, wxFULLSCREEN_ALL);
}
