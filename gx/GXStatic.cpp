/*
 * Wraps a generic static text as a framework field. Each constructor places the label and binds
 * the left-button release to onLeftUp, which tells the listener and lets the event go on. getValue
 * and setValue cross between UTF-8 and the toolkit's wide text, and setValue resizes the control
 * to fit its new label.
 */
#include "gx/GXStatic.h"

#include <wx/dcclient.h>

#include "gx/GXEventListener.h"
#include "gx/GXText.h"

GXStatic::GXStatic(wxWindow* parent, const wxString& label, int x, int y, int w, int h, long style,
                   const wxString& name)
    : wxGenericStaticText(parent, wxID_ANY, label, wxPoint(x, y), wxSize(w, h), style, name) {
    Wrap(w);
    Bind(wxEVT_LEFT_UP, &GXStatic::onLeftUp, this);
}

GXStatic::GXStatic(wxWindow* parent, const wxString& label, int x, int y)
    : wxGenericStaticText(parent, wxID_ANY, label, wxPoint(x, y), wxDefaultSize, 0, "staticText") {
    Bind(wxEVT_LEFT_UP, &GXStatic::onLeftUp, this);
}

GXStatic::GXStatic(wxWindow* parent, const wxString& label, int x, int y, int* width, int h, long style,
                   const wxString& name)
    : wxGenericStaticText(parent, wxID_ANY, label, wxPoint(x, y), wxSize(*width, h), style, name) {
    // The label is measured in the control's own font on the parent's context; the width passed in
    // only sizes the control until SetSize replaces it with the text's width.
    wxClientDC dc(parent);
    dc.SetFont(GetFont());
    const wxSize extent = dc.GetTextExtent(label);
    SetSize(x, y, extent.x, h);
    *width = extent.x;
    Bind(wxEVT_LEFT_UP, &GXStatic::onLeftUp, this);
}

std::string GXStatic::getValue() { return fromWx(GetLabel()); }

void GXStatic::setValue(const std::string& value) {
    SetLabel(toWx(value));
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    // The multi-line extent covers every line, so a label with line breaks grows tall enough to
    // show them all.
    const wxSize extent = dc.GetMultiLineTextExtent(toWx(getValue()));
    SetSize(extent);
}

void GXStatic::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXStatic::onLeftUp(wxMouseEvent& event) {
    if (listener) listener->handleGXEvent(this, "leftUp", "Static");
    event.Skip();
}
