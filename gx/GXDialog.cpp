/*
 * Base dialog for GX windows. It adds a resize border to every style, creates the OK and Cancel
 * bottom buttons, and routes button, size and close events to virtual handlers. showModal calls
 * prepare before the modal loop, and subclasses build their controls there and in layout. The
 * bottom buttons are placed right to left along the lower edge.
 */
#include "gx/GXDialog.h"

#include <algorithm>

#include "gx/GXButton.h"
#include "gx/GXField.h"
#include "gx/GXText.h"

GXDialog::GXDialog(wxWindow* parent, const std::string& title, const wxPoint& pos, const wxSize& size, long style,
                   const wxString& name)
    : wxDialog(parent, wxID_ANY, toWx(title), pos, size, style | wxRESIZE_BORDER, name) {
    Bind(wxEVT_BUTTON, &GXDialog::onButtonEvent, this);
    Bind(wxEVT_SIZE, &GXDialog::onSizeEvent, this);
    Bind(wxEVT_CLOSE_WINDOW, &GXDialog::onClose, this);
    addBottomButton("OK", "ok");
    addBottomButton("Cancel", "cancel");
}

GXDialog::~GXDialog() {
    // No control may report to this listener while the windows are taken apart.
    for (wxWindow* child : GetChildren()) {
        // Fields lose their listener first, so none calls back into this dialog while it is being
        // taken apart.
        if (auto* field = dynamic_cast<GXField*>(child)) field->setListener(nullptr);
    }
    bottomButtons.clear();
}

void GXDialog::addBottomButton(const std::string& label, const std::string& action) {
    for (GXButton* b : bottomButtons)
        if (b->action == action) return;
    // The button is created at a provisional place; layout moves it.
    bottomButtons.push_back(new GXButton(this, label, action, 50, 50, 60, 20));
}

void GXDialog::removeBottomButton(const std::string& action) {
    // Walking backwards keeps the indices valid after an erase, so every match is removed.
    for (size_t i = bottomButtons.size(); i-- > 0;) {
        if (bottomButtons[i]->action == action) {
            bottomButtons[i]->Destroy();
            bottomButtons.erase(bottomButtons.begin() + long(i));
        }
    }
}

int GXDialog::showModal() {
    modal = true;
    // prepare runs before the loop, so the controls exist when the dialog appears.
    prepare();
    return ShowModal();
}

void GXDialog::finish(int code) {
    if (IsModal())
        EndModal(code);
    else
        Destroy();
}

void GXDialog::onButton(wxCommandEvent& event) {
    const std::string* action = gxButtonAction(event.GetEventObject());
    if (!action) return;  // not one of ours
    if (*action == "ok") {
        if (canFinish()) finish(kOk);
    } else if (*action == "cancel") {
        finish(kCancel);
    }
}

void GXDialog::onSize(wxSizeEvent& event) {
    layout();
    event.Skip();  // the toolkit's own sizer handling follows
}

bool GXDialog::prepare() {
    layout();
    return true;
}

void GXDialog::layout() {
    const wxSize client = GetClientSize();
    int off = 10;
    for (size_t i = bottomButtons.size(); i-- > 0;) {
        GXButton* b = bottomButtons[i];
        const wxSize s = b->GetSize();
        // Buttons go right to left from the right edge. In a 300-wide client, two 60-wide buttons
        // go to x 230 and x 165, both at the client height minus 30.
        b->Move(client.x - s.x - off, client.y - 30);
        off += 5 + s.x;
    }
}

bool GXDialog::canFinish() { return true; }

bool GXDialog::handleGXEvent(void*, const std::string&, const std::string&) { return true; }

void GXDialog::onClose(wxCloseEvent& event) {
    if (!canFinish()) {
        // A refused close is vetoed when the toolkit allows it.
        if (event.CanVeto()) event.Veto();
        return;
    }
    finish(kCancel);
}
