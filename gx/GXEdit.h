#pragma once
#include <wx/textctrl.h>

#include <string>

#include "gx/GXField.h"

// A text entry; reports ("kb", "return") on Return and ("lostFocus", window
// name) when it loses the keyboard focus.
class GXEdit : public wxTextCtrl, public GXField {
public:
    // The validator and name are not used: the window name is always "text".
    GXEdit(wxWindow* parent, const wxPoint& pos, const wxSize& size, long style = 0,
           const wxValidator& validator = wxDefaultValidator, const wxString& name = "text");
    // As above; a parent that is a GXEventListener becomes the listener.
    GXEdit(wxWindow* parent, int x, int y, int width, int height, long style = 0,
           const wxValidator& validator = wxDefaultValidator, const wxString& name = "text");

    std::string getKey() override { return getValue(); }
    void setKey(const std::string& key) override { setValue(key); }
    std::string getValue() override;
    void setValue(const std::string& value) override;
    std::string getText() override { return getValue(); }
    void setWindowName(const std::string& windowName) override;

private:
    void onKeyDown(wxKeyEvent& event);
    void onKillFocus(wxFocusEvent& event);
};
