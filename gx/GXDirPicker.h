#pragma once
#include <wx/window.h>

#include <string>

#include "gx/GXField.h"

class GXButton;
class GXEdit;

// A folder field: a text entry and a "..." button that opens the browse
// dialog. Reports ("", "changed") when a folder was chosen there.
class GXDirPicker : public wxWindow, public GXField {
public:
    GXDirPicker(wxWindow* parent, int x, int y, int width, int height);

    std::string getValue() override;
    void setWindowName(const std::string& windowName) override;

    GXEdit* edit = nullptr;
    GXButton* browseButton = nullptr;

private:
    void onButton(wxCommandEvent& event);
};
