#pragma once
#include <wx/window.h>

#include <string>

#include "gx/GXField.h"

class GXEdit;
class GXButton;

// A file field: a text entry and a "..." button that opens a file dialog.
class GXFilePicker : public wxWindow, public GXField {
public:
    GXFilePicker(wxWindow* parent, int x, int y, int width, int height);

    std::string getValue() override;
    void setValue(const std::string& value) override;
    void setWindowName(const std::string& windowName) override;

    GXEdit* edit = nullptr;
    GXButton* browseButton = nullptr;
    // The file dialog's types: descriptions and patterns alternating, "|" between.
    std::string wildcard;
    // The file dialog asks before an existing file is chosen (one that a
    // write would replace).
    bool askBeforeReplacing = false;
    // The toolkit's style bits of the file dialog.
    long dialogStyle() const;

protected:
    // Shows the file dialog; on OK stores the chosen path and returns 5100.
    virtual int runFileDialog(std::string& path);

private:
    void onButton(wxCommandEvent& event);
};
