/*
 * A panel holding a text entry and a browse button. Choosing a folder in GXDialogBrowseFiles
 * writes its path into the entry and tells the listener.
 */
#include "gx/GXDirPicker.h"

#include <algorithm>

#include "gx/GXButton.h"
#include "gx/GXDialogBrowseFiles.h"
#include "gx/GXEdit.h"
#include "gx/GXEventListener.h"
#include "gx/GXText.h"

GXDirPicker::GXDirPicker(wxWindow* parent, int x, int y, int width, int height)
    : wxWindow(parent, wxID_ANY, wxPoint(x, y), wxSize(width, height), 0, "panel") {
    // The entry leaves 30 pixels for the button and never gets a negative width.
    edit = new GXEdit(this, 0, 0, std::max(width - 30, 0), height, 0, wxDefaultValidator, "text");
    browseButton = newBrowseButton(this, width - 25, height);
    Bind(wxEVT_BUTTON, &GXDirPicker::onButton, this);
}

std::string GXDirPicker::getValue() { return edit->getValue(); }

void GXDirPicker::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXDirPicker::onButton(wxCommandEvent& event) {
    const std::string* action = gxButtonAction(event.GetEventObject());
    // Only the "button" action opens the dialog; other button events are ignored.
    if (!action || *action != "button") return;
    // The dialog starts at its own folder, not at the one in the field.
    GXDialogBrowseFiles dlg(this, "Browse");
    // Cancel leaves the entry as it was and reports nothing.
    if (dlg.showModal() != GXDialog::kOk) return;
    edit->setValue(dlg.getPath());
    if (listener) listener->handleGXEvent(this, "", "changed");
}
