#pragma once
#include <wx/checkbox.h>

#include <string>

#include "gx/GXField.h"

// A check box whose key is "true" or "false"; reports "onClick" then
// "lostFocus" when the user toggles it.
class GXCheckBox : public wxCheckBox, public GXField {
public:
    GXCheckBox(wxWindow* parent, const std::string& label, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize);
    GXCheckBox(wxWindow* parent, const std::string& label, int x, int y, int width, int height);

    bool isChecked() const { return GetValue(); }
    void setBool(bool on) { SetValue(on); }

    std::string getKey() override { return isChecked() ? "true" : "false"; }
    std::string getValue() override { return isChecked() ? trueText : falseText; }
    void setValue(const std::string& value) override;
    void setWindowName(const std::string& windowName) override;

    std::string trueText = "TRUE";
    std::string falseText = "FALSE";

private:
    void onClicked(wxCommandEvent& event);
};
