#pragma once
#include <wx/bmpbuttn.h>
#include <wx/button.h>

#include <string>

#include "gx/GXField.h"

// A push button carrying an action name; reports "button" with the action
// when the left mouse button is released over it.
class GXButton : public wxButton, public GXField {
public:
    static constexpr int kId = 150;

    GXButton(wxWindow* parent, const std::string& label, const std::string& action);
    // style: the toolkit's button style bits (e.g. a picture without text).
    GXButton(wxWindow* parent, const std::string& label, const std::string& action, int x, int y, int width,
             int height, long style = 0);

    void setWindowName(const std::string& windowName) override;

    const std::string action;

private:
    void onLeftUp(wxMouseEvent& event);
};

// The same for a button that shows a picture.
class GXBitmapButton : public wxBitmapButton, public GXField {
public:
    GXBitmapButton(wxWindow* parent, const std::string& action, const wxBitmap& picture, int x, int y, int width,
                   int height);

    void setWindowName(const std::string& windowName) override;

    const std::string action;

private:
    void onLeftUp(wxMouseEvent& event);
};

// The "..." button of a file or folder field, 20 pixels across at (x, 0):
// there is no room for the text, so the dots are a picture.
GXButton* newBrowseButton(wxWindow* parent, int x, int height);

// The action of a GX push button that sent an event, or nullptr when the
// sender is some other window.
const std::string* gxButtonAction(wxObject* source);
