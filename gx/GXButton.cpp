/*
 * Defines push buttons that carry an action name and tell their listener about it when the left
 * button is released inside them, plus the narrow browse button. Both classes bind the same
 * release handler, which goes through one template, and gxButtonAction recovers the action from an
 * event's sender by trying each class in turn.
 */
#include "gx/GXButton.h"

#include <wx/image.h>
#include <wx/settings.h>

#include "gx/GXEventListener.h"
#include "gx/GXText.h"
#include "gx/GXTightButton.h"

namespace {

// Reports the button's action when the left button is released over it.
// GTK hands the release to the pressed widget even when the pointer has left it.
template <class Button>
void reportRelease(Button* b, wxMouseEvent& event) {
    // The position is in client coordinates, so a release after dragging off the button is not
    // reported.
    if (b->listener && wxRect(b->GetClientSize()).Contains(event.GetPosition()))
        b->listener->handleGXEvent(b, "button", b->action);
    // Skipping lets the toolkit's own release handling run too.
    event.Skip();
}

// Three dots of 2 x 2 pixels, 3 apart, on a clear background.
wxBitmap dots(const wxColour& colour) {
    // kWidth is 3 * 2 + 2 * 3 = 12 pixels.
    constexpr int kDot = 2, kGap = 3, kWidth = 3 * kDot + 2 * kGap;
    wxImage image(kWidth, kDot);
    image.InitAlpha();
    for (int x = 0; x < kWidth; ++x) {
        // x % 5 < 2 puts the dots at x 0-1, 5-6 and 10-11.
        const bool dot = x % (kDot + kGap) < kDot;
        for (int y = 0; y < kDot; ++y) {
            image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
            // Every pixel gets the colour; only the alpha hides the gaps.
            image.SetAlpha(x, y, dot ? 255 : 0);
        }
    }
    return wxBitmap(image);
}
}  // namespace

GXButton::GXButton(wxWindow* parent, const std::string& label, const std::string& action_)
    : GXButton(parent, label, action_, wxDefaultCoord, wxDefaultCoord, wxDefaultCoord, wxDefaultCoord) {}

GXButton::GXButton(wxWindow* parent, const std::string& label, const std::string& action_, int x, int y, int width,
                   int height, long style)
    : wxButton(parent, kId, toWx(label), wxPoint(x, y), wxSize(width, height), style, wxDefaultValidator, "button"),
      action(action_) {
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
    // The returned pointer points into the button and is valid only while the button lives.
    if (auto* b = dynamic_cast<GXButton*>(source)) return &b->action;
    if (auto* b = dynamic_cast<GXBitmapButton*>(source)) return &b->action;
    return nullptr;
}

GXButton* newBrowseButton(wxWindow* parent, int x, int height) {
    auto* b = new GXTightButton<GXButton>(parent, "...", "button", x, 0, 20, height, wxBU_NOTEXT);
    b->SetLabel("...");  // kept, though not shown
    // The dots take the system's button text colour, so they follow the theme.
    b->SetBitmap(dots(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)));
    return b;
}
