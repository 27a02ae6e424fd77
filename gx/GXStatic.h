#pragma once
#include <wx/generic/stattextg.h>

#include <string>

#include "gx/GXField.h"

// The framework's label. A generic static text, so that it gets mouse events
// on GTK; reports "leftUp" when clicked.
class GXStatic : public wxGenericStaticText, public GXField {
public:
    // At (x, y) with size (w, h); the text is wrapped to the width w.
    GXStatic(wxWindow* parent, const wxString& label, int x, int y, int w, int h, long style = 0,
             const wxString& name = "staticText");
    GXStatic(wxWindow* parent, const wxString& label, int x, int y);
    // Sized to the width of its text; the width is handed back in width.
    GXStatic(wxWindow* parent, const wxString& label, int x, int y, int* width, int h, long style,
             const wxString& name);
    ~GXStatic() override = default;

    std::string getValue() override;
    void setValue(const std::string& value) override;
    void setWindowName(const std::string& windowName) override;

private:
    void onLeftUp(wxMouseEvent& event);
};
