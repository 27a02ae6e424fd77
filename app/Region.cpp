// The capture region: the corner fields, their texts and the overlay.
#include <vector>

#include <wx/utils.h>

#include "app/MyFrame.h"
#include "app/PosWindow.h"
#include "core/IntArray.h"
#include "core/ParseHelper.h"
#include "gx/GXEdit.h"

namespace {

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

void MyFrame::openPosition() {
    Hide();
    wxMilliSleep(500);  // so that the snapshot does not show the window
    auto* pos = new PosWindow();
    pos->listener = this;
    editToPoints();
    pos->setPoints(x1, y1, x2, y2);
    pos->captureScreen();
    pos->Create(this, wxID_ANY, "test", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame");
    pos->ShowFullScreen(true, wxFULLSCREEN_ALL);
}
