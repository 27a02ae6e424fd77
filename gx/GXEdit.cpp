/*
 * A text entry that reports Return and loss of focus to its listener as named GX events, and reads
 * and writes its contents as std::string.
 */
#include "gx/GXEdit.h"

#include "gx/GXEventListener.h"
#include "gx/GXText.h"

GXEdit::GXEdit(wxWindow* parent, const wxPoint& pos, const wxSize& size, long style, const wxValidator&,
               const wxString&)
    : wxTextCtrl(parent, wxID_ANY, wxEmptyString, pos, size, style, wxDefaultValidator, "text") {
    Bind(wxEVT_KEY_DOWN, &GXEdit::onKeyDown, this);
    Bind(wxEVT_KILL_FOCUS, &GXEdit::onKillFocus, this);
}

GXEdit::GXEdit(wxWindow* parent, int x, int y, int width, int height, long style, const wxValidator& validator,
               const wxString& name)
    : GXEdit(parent, wxPoint(x, y), wxSize(width, height), style, validator, name) {
    // Only the x/y constructor takes its parent as listener; a parent that is no GXEventListener
    // leaves the listener null.
    listener = dynamic_cast<GXEventListener*>(parent);
}

std::string GXEdit::getValue() { return fromWx(GetValue()); }

void GXEdit::setValue(const std::string& value) { SetValue(toWx(value)); }

void GXEdit::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXEdit::onKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_RETURN && listener) listener->handleGXEvent(this, "kb", "return");
    // Skip lets the text control still handle the key, so Return keeps its normal effect.
    event.Skip();
}

void GXEdit::onKillFocus(wxFocusEvent& event) {
    if (listener) listener->handleGXEvent(this, "lostFocus", fromWx(GetName()));
    // Skip lets the toolkit finish its own focus handling.
    event.Skip();
}
