#include "gx/GXButton.h"

#include "gx/GXEventListener.h"
#include "gx/GXText.h"

namespace {

// Reports the button's action when the left button is released over it.
// GTK hands the release to the pressed widget even when the pointer has left it.
template <class Button>
void reportRelease(Button* b, wxMouseEvent& event) {
    if (b->listener && wxRect(b->GetClientSize()).Contains(event.GetPosition()))
        b->listener->handleGXEvent(b, "button", b->action);
    event.Skip();
}

}  // namespace

GXButton::GXButton(wxWindow* parent, const std::string& label, const std::string& action_)
    : GXButton(parent, label, action_, wxDefaultCoord, wxDefaultCoord, wxDefaultCoord, wxDefaultCoord) {}

GXButton::GXButton(wxWindow* parent, const std::string& label, const std::string& action_, int x, int y, int width,
                   int height, long style)
    : wxButton(parent, kId, toWx(label), wxPoint(x, y), wxSize(width, height), style, wxDefaultValidator, "button"),
      action(action_) {
#ifdef __WXGTK3__
    // The theme's padding and least size would leave a small button no room
    // for its content.
    if (style & wxBU_EXACTFIT) GTKApplyCssStyle("* { padding: 0; min-width: 0; min-height: 0; }");
#endif
    Bind(wxEVT_LEFT_UP, &GXButton::onLeftUp, this);
}

void GXButton::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXButton::onLeftUp(wxMouseEvent& event) { reportRelease(this, event); }

GXBitmapButton::GXBitmapButton(wxWindow* parent, const std::string& action_, const wxBitmap& picture, int x, int y,
                               int width, int height)
    : wxBitmapButton(parent, wxID_ANY, picture, wxPoint(x, y), wxSize(width, height), wxBU_AUTODRAW,
                     wxDefaultValidator, "button"),
      action(action_) {
    Bind(wxEVT_LEFT_UP, &GXBitmapButton::onLeftUp, this);
}

void GXBitmapButton::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXBitmapButton::onLeftUp(wxMouseEvent& event) { reportRelease(this, event); }

const std::string* gxButtonAction(wxObject* source) {
    if (auto* b = dynamic_cast<GXButton*>(source)) return &b->action;
    if (auto* b = dynamic_cast<GXBitmapButton*>(source)) return &b->action;
    return nullptr;
}
