/*
 * Builds a dialog from a list of GXFormField items added before it is shown. addItem and its
 * helpers only record names, prompts, keys and geometry; prepare turns the list into toolkit
 * controls through buildControls, lays them out and fetches any report. Items before the first row
 * break keep fixed positions, while later ones go into horizontal row sizers stacked in one
 * vertical sizer, with room kept for the bottom buttons that GXDialog places. Values are read back
 * by item name through each item's control. setValues, the "refresh" event and the "refresh"
 * button reload the report and show any failure in a message box.
 */
#include "gx/GXCustomForm.h"

#include <unistd.h>
#include <wx/sizer.h>

#include <algorithm>

#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXAppState.h"
#include "gx/GXButton.h"
#include "gx/GXField.h"
#include "gx/GXGlobals.h"
#include "gx/GXMessage.h"
#include "gx/GXOwnerView.h"
#include "gx/GXStatic.h"
#include "gx/ReportFetcher.h"

GXCustomForm::GXCustomForm(wxWindow* parent, const std::string& title, const std::string&)
    : GXDialog(parent, title, wxDefaultPosition, wxSize(300, 400), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "dialog") {}

GXCustomForm::~GXCustomForm() {
    // The form's key is saved first; the report file is removed only when a report was fetched.
    getGXAppState()->saveFormKey(this);
    if (!reportFile.empty()) ::unlink(reportFile.c_str());
}

void GXCustomForm::addItem(const std::string& name, const std::string& prompt, const std::string& key, int type,
                           int, int y, int w, int h, const std::map<std::string, std::string>* events) {
    GXFormField f;
    f.name = name;
    f.prompt = prompt;
    f.key = key;
    f.type = type;
    // Every item starts at x 10; the x argument does not reach the field.
    f.x = 10;
    f.y = y;
    f.w = w;
    f.h = h;
    if (events) f.events = *events;
    items.push_back(f);
}

void GXCustomForm::addButton(const std::string& action, const std::string& label) {
    // The label becomes the item name and the action becomes its prompt; a button gets no
    // geometry.
    addItem(label, action, "", GXFT_BUTTON, 0, 0, 0, 0);
}

void GXCustomForm::addCheckBox(const std::string& name, const std::string& prompt, int x, int y, int w, int h) {
    addItem(name, prompt, "", GXFT_CHECKBOX, x, y, w, h);
}

void GXCustomForm::addTextBox(const std::string& name, const std::string& text, int x, int y, int w, int h) {
    addItem(name, "", "", GXFT_TEXTBOX, x, y, w, h);
    // The text is set after addItem so that it lands on the item just pushed; buildControls later
    // hands it to the control as its value.
    items.back().text = text;
}

void GXCustomForm::addRowBreak() {
    GXFormField f;
    f.type = GXFT_ROWBREAK;
    items.push_back(f);
}

std::string GXCustomForm::getValue(const std::string& name) const {
    for (const auto& f : items) {
        if (f.name != name) continue;
        // A hidden item answers with its stored text rather than through a control; only the first
        // item with the name is looked at.
        if (f.type == GXFT_HIDDEN) return f.text;
        return f.control ? f.control->getKey() : "error!";
    }
    return "error!";
}

void GXCustomForm::setValues(const std::string& text, int) {
    if (text.empty()) return;
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(text, pieces, "\t");
    // Tab-separated pieces go to items by position, row breaks included: "a\tb" sets the keys of
    // items 0 and 1. Extra pieces and items without a control are skipped.
    for (size_t i = 0; i < pieces.size() && i < items.size(); ++i)
        if (items[i].control) items[i].control->setKey(pieces[i]);
    refreshShowingErrors();
}

bool GXCustomForm::handleGXEvent(void*, const std::string& event, const std::string&) {
    if (event == "refresh") refreshShowingErrors();
    return true;
}

void GXCustomForm::onButton(wxCommandEvent& event) {
    GXDialog::onButton(event);
    // When the base handler leaves the event marked skipped, nothing more is done here.
    if (event.GetSkipped()) return;
    const std::string* action = gxButtonAction(event.GetEventObject());
    if (action && *action == "refresh") refreshShowingErrors();
}

void GXCustomForm::refreshShowingErrors() {
    try {
        refreshReport();
    } catch (const OMException& e) {
        GXMessage::box(e.message);
    }
}

bool GXCustomForm::prepare() {
    GXDialog::prepare();
    buildControls();
    layout();
    refreshReport();
    // A form that fits to under 100 pixels wide is set to 300 x 200 and laid out again, so the
    // bottom buttons follow the new edge.
    if (GetSize().x < 100) {
        SetSize(300, 200);
        layout();
    }
    return true;
}

void GXCustomForm::dropControls() {
    for (auto& f : items) {
        // Controls are destroyed through their toolkit window. Clearing the pointers makes
        // getValue answer "error!" until buildControls runs again.
        if (auto* w = dynamic_cast<wxWindow*>(f.control)) w->Destroy();
        if (f.label) f.label->Destroy();
        f.control = nullptr;
        f.label = nullptr;
        f.window = nullptr;
    }
}

void GXCustomForm::buildControls() {
    dropControls();  // a second showing makes them anew
    mainSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* row = nullptr;
    bool focused = false;
    wxSize fixedExtent(0, 0);  // how far the controls at fixed positions reach
    for (size_t i = 0; i < items.size(); ++i) {
        GXFormField& f = items[i];
        if (f.type == GXFT_ROWBREAK) {
            // Each row break closes the open row and starts a new one; items before the first
            // break have no row and keep their own positions.
            if (row) mainSizer->Add(row, 0, 0, 0);
            row = new wxBoxSizer(wxHORIZONTAL);
            continue;
        }
        // A list in the row layout is a row of its own, between the rows.
        const bool listRow = f.type == GXFT_LISTBOX && row;
        if (listRow) mainSizer->Add(row, 0, 0, 0);
        wxWindow* made = f.createControl(this, row);
        if (!row) {
            // Only fixed-position controls and their labels raise the extent, to their right and
            // bottom edges plus one.
            for (wxWindow* w : {made, static_cast<wxWindow*>(f.label)}) {
                if (!w) continue;
                const wxRect r = w->GetRect();
                fixedExtent.IncTo(wxSize(r.GetRight() + 1, r.GetBottom() + 1));
            }
        }
        if (listRow) {
            if (made) mainSizer->Add(made, 1, wxEXPAND | wxALL, 5);
            // A new row follows the list only when more items come after it.
            row = i + 1 < items.size() ? new wxBoxSizer(wxHORIZONTAL) : nullptr;
        }
        if (f.control) {
            f.control->setKey(f.key);
            f.control->setValue(f.text);
        }
        // The first item that has a window gets the keyboard focus.
        if (!focused && f.window) {
            f.window->SetFocus();
            focused = true;
        }
    }
    if (row) mainSizer->Add(row, 0, 0, 0);
    // Below the content, room for the bottom buttons, which layout places as
    // the dialog base does.
    const wxSize buttons = bottomButtonRoom();
    if (buttons.y > 0) mainSizer->Add(buttons.x, buttons.y);
    // With fixed items, the minimum size is their extent plus a 10-pixel margin, with the
    // bottom-button height added below.
    if (fixedExtent.x > 0) mainSizer->SetMinSize(fixedExtent + wxSize(10, 10 + buttons.y));
    SetSizer(mainSizer);
    Fit();
}

wxSize GXCustomForm::bottomButtonRoom() const {
    if (bottomButtons.empty()) return wxSize(0, 0);
    // With two 60 x 20 buttons: 15 + 65 + 65 = 145 wide (10 + 60 + 5 + 60 + 10), and 20 + 20 = 40
    // high.
    int width = 20 - 5;  // margins of 10, 5 between buttons
    int height = 0;
    for (const GXButton* b : bottomButtons) {
        width += b->GetSize().x + 5;
        height = std::max(height, b->GetSize().y);
    }
    return wxSize(width, height + 20);  // 10 above and 10 below the row
}

void GXCustomForm::layout() {
    GXDialog::layout();
    // Once the sizer exists it places the labels; only before that are they moved by their items.
    if (!mainSizer)
        for (auto& f : items) f.moveLabel();
}

void GXCustomForm::refreshReport() {
    // Every report item shows the same report: one fetch serves them all.
    if (std::none_of(items.begin(), items.end(), [](const GXFormField& f) { return f.type == GXFT_REPORT; }))
        return;
    // Report views are cleared before the fetch, so a failed fetch leaves them empty.
    for (auto& f : items)
        if (f.type == GXFT_REPORT)
            if (auto* view = dynamic_cast<GXOwnerView*>(f.window)) view->clear();
    const std::string previous = reportFile;
    // If the fetch throws, reportFile still names the previous file, which then stays; it is
    // removed only after the new one has arrived.
    reportFile = ReportFetcher::fetchReport(reportPath);
    if (!previous.empty()) ::unlink(previous.c_str());
}

bool GXGlobals::showMessage(int n) {
    // Any index outside the message list throws.
    if (n < 0 || n >= int(messages.size())) throw OMException("Message doesn't exist");
    const GXMessElement entry = messages[size_t(n)];
    // A silenced message counts as accepted without being shown.
    if (!entry.show) return true;
    GXCustomForm form(mainWindow, "Form", "GXCustomForm");
    // The default OK and Cancel bottom buttons are removed; the form carries its own OK and Cancel
    // items instead.
    form.removeBottomButton("ok");
    form.removeBottomButton("cancel");
    form.SetTitle("Warning");
    form.addRowBreak();
    form.addTextBox("m", entry.text, 10, 10, 350, 100);
    form.addRowBreak();
    form.addCheckBox("c", "Don't display this again.", 10, 120, 400, 20);
    form.addRowBreak();
    form.addButton("ok", "OK");
    form.addButton("cancel", "Cancel");
    // Cancel, or closing the window, answers false and leaves the message to be shown next time.
    if (form.showModal() != GXDialog::kOk) return false;
    // Ticking the box silences the entry in the global list, not in the local copy.
    if (form.isTrue("c")) messages[size_t(n)].show = false;
    return true;
}
