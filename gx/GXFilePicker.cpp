#include "gx/GXFilePicker.h"

#include <wx/bitmap.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "gx/GXButton.h"
#include "gx/GXEdit.h"
#include "gx/GXEventListener.h"
#include "gx/GXGlobals.h"
#include "gx/GXText.h"

namespace {
// GTK's open dialog only picks existing files; the save form takes a new name
// as well as an existing one.
constexpr long kDialogStyle = wxFD_SAVE;

// Three dots of 2 x 2 pixels, 3 apart, on a clear background.
wxBitmap dots(const wxColour& colour) {
    constexpr int kDot = 2, kGap = 3, kWidth = 3 * kDot + 2 * kGap;
    wxImage image(kWidth, kDot);
    image.InitAlpha();
    for (int x = 0; x < kWidth; ++x) {
        const bool dot = x % (kDot + kGap) < kDot;
        for (int y = 0; y < kDot; ++y) {
            image.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
            image.SetAlpha(x, y, dot ? 255 : 0);
        }
    }
    return wxBitmap(image);
}
}  // namespace

GXFilePicker::GXFilePicker(wxWindow* parent, int x, int y, int width, int height)
    : wxWindow(parent, wxID_ANY, wxPoint(x, y), wxSize(width, height), 0, "panel") {
    edit = new GXEdit(this, 0, 0, width - 30, height, 0, wxDefaultValidator, "text");
    // A 20-pixel button has no room for the text: the dots are a picture,
    // on a button without padding.
    browseButton = new GXButton(this, "...", "button", width - 25, 0, 20, height, wxBU_NOTEXT | wxBU_EXACTFIT);
    browseButton->SetLabel("...");  // kept, though not shown
    browseButton->SetBitmap(dots(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)));
    Bind(wxEVT_BUTTON, &GXFilePicker::onButton, this);
}

std::string GXFilePicker::getValue() { return edit->getValue(); }

void GXFilePicker::setValue(const std::string& value) { edit->setValue(value); }

void GXFilePicker::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

int GXFilePicker::runFileDialog(std::string& path) {
    wxFileDialog dlg(this, "Testing open file dialog", wxEmptyString, wxEmptyString, toWx(wildcard), kDialogStyle,
                     wxDefaultPosition, wxDefaultSize, "filedlg");
    dlg.Centre(wxBOTH);
    int rc = dlg.ShowModal();
    if (rc == wxID_OK) path = fromWx(dlg.GetPath());
    return rc;
}

void GXFilePicker::onButton(wxCommandEvent& event) {
    const std::string* action = gxButtonAction(event.GetEventObject());
    if (!action || *action != "button") return;
    std::string path;
    if (runFileDialog(path) != wxID_OK) return;
    edit->setValue(path);
    if (listener) listener->handleGXEvent(this, "filePicked", "FilePicker");
    getGXGlobals()->fireEvent("fieldChange", "", nullptr);
}
