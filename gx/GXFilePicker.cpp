/*
 * A panel with a text entry and a browse button that opens a file dialog. The chosen path goes
 * into the entry; then the listener hears "filePicked" and the globals get "fieldChange".
 */
#include "gx/GXFilePicker.h"

#include <wx/filedlg.h>

#include "gx/GXButton.h"
#include "gx/GXEdit.h"
#include "gx/GXEventListener.h"
#include "gx/GXGlobals.h"
#include "gx/GXText.h"

namespace {
// GTK's open dialog only picks existing files; the save form takes a new name
// as well as an existing one.
constexpr long kDialogStyle = wxFD_SAVE;
}  // namespace

GXFilePicker::GXFilePicker(wxWindow* parent, int x, int y, int width, int height)
    : wxWindow(parent, wxID_ANY, wxPoint(x, y), wxSize(width, height), 0, "panel") {
    edit = new GXEdit(this, 0, 0, width - 30, height, 0, wxDefaultValidator, "text");
    browseButton = newBrowseButton(this, width - 25, height);
    Bind(wxEVT_BUTTON, &GXFilePicker::onButton, this);
}

std::string GXFilePicker::getValue() { return edit->getValue(); }

void GXFilePicker::setValue(const std::string& value) { edit->setValue(value); }

void GXFilePicker::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

// askBeforeReplacing adds the toolkit's overwrite prompt to the save style.
long GXFilePicker::dialogStyle() const { return askBeforeReplacing ? kDialogStyle | wxFD_OVERWRITE_PROMPT : kDialogStyle; }

int GXFilePicker::runFileDialog(std::string& path) {
    wxFileDialog dlg(this, "Testing open file dialog", wxEmptyString, wxEmptyString, toWx(wildcard), dialogStyle(),
                     wxDefaultPosition, wxDefaultSize, "filedlg");
    dlg.Centre(wxBOTH);
    int rc = dlg.ShowModal();
    // The path is written only on OK; otherwise it keeps whatever the caller passed in.
    if (rc == wxID_OK) path = fromWx(dlg.GetPath());
    return rc;
}

void GXFilePicker::onButton(wxCommandEvent& event) {
    const std::string* action = gxButtonAction(event.GetEventObject());
    if (!action || *action != "button") return;
    std::string path;
    // A cancelled dialog changes nothing and fires no event.
    if (runFileDialog(path) != wxID_OK) return;
    edit->setValue(path);
    // The listener hears first, then the global "fieldChange" event follows.
    if (listener) listener->handleGXEvent(this, "filePicked", "FilePicker");
    getGXGlobals()->fireEvent("fieldChange", "", nullptr);
}
