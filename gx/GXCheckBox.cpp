/*
 * A check box field that widens itself to fit its label, maps its state to key and value texts,
 * and reports user toggles to its listener.
 */
#include "gx/GXCheckBox.h"

#include <algorithm>

#include "core/ParseHelper.h"
#include "gx/GXEventListener.h"
#include "gx/GXText.h"

GXCheckBox::GXCheckBox(wxWindow* parent, const std::string& label, const wxPoint& pos, const wxSize& size)
    : wxCheckBox(parent, wxID_ANY, toWx(label), pos, size, 0, wxDefaultValidator, "check") {
    // Sizes are given for narrower fonts than GTK's: never cut the label.
    const wxSize best = GetBestSize();
    // Example: width 60 with a best width of 80 gives 80; a default or zero width is left alone.
    if (size.x > 0 && size.x < best.x) SetInitialSize(wxSize(best.x, std::max(size.y, best.y)));
    Bind(wxEVT_CHECKBOX, &GXCheckBox::onClicked, this);
}

GXCheckBox::GXCheckBox(wxWindow* parent, const std::string& label, int x, int y, int width, int height)
    : GXCheckBox(parent, label, wxPoint(x, y), wxSize(width, height)) {}

void GXCheckBox::setValue(const std::string& value) {
    if (value.empty()) return;
    // "1" or a start of trueText checks it, so "1", "T" and "TRUE" check and "FALSE" unchecks;
    // empty input changes nothing.
    setBool(value == "1" || ParseHelper::startsWith(trueText, value, true));
}

void GXCheckBox::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXCheckBox::onClicked(wxCommandEvent&) {
    if (!listener) return;
    listener->handleGXEvent(this, "onClick", "CheckBox");
    // listener is checked again since the first call may clear it.
    if (listener) listener->handleGXEvent(this, "lostFocus", fromWx(GetName()));
}
