/*
 * Presents a combo's rows as a virtual list box inside the combo's drop-down and passes choices
 * back to the combo. The rows belong to the combo, so the item count is re-synced on creation,
 * popup and dismiss. Until Create has run, the selection is not read and the combo's own text
 * stands in. Keys and characters typed in the list go to the combo, and a click dismisses the list
 * and reports the selection.
 */
#include "gx/GXOwnerPopup.h"

#include <wx/dc.h>

#include "gx/GXCZ.h"
#include "gx/GXRowSource.h"
#include "gx/GXText.h"
#include "gx/GXTextPainter.h"

bool GXOwnerPopup::Create(wxWindow* parent) {
    if (!wxVListBox::Create(parent, wxID_ANY, wxPoint(0, 0), wxDefaultSize,
                            wxBORDER_SIMPLE | wxLB_SINGLE | wxWANTS_CHARS, "wxVListBox"))
        return false;
    // created is set before syncCount, which does nothing until then.
    created = true;
    Bind(wxEVT_KEY_DOWN, &GXOwnerPopup::onKeyDown, this);
    Bind(wxEVT_CHAR, &GXOwnerPopup::onChar, this);
    Bind(wxEVT_LEFT_UP, &GXOwnerPopup::onLeftUp, this);
    syncCount();
    return true;
}

int GXOwnerPopup::rowCount() const {
    const std::vector<std::string>* r = combo ? combo->rows() : nullptr;
    return r ? int(r->size()) : 0;
}

void GXOwnerPopup::syncCount() {
    if (!created) return;
    const int n = rowCount();
    const int sel = GetSelection();
    SetItemCount(size_t(n));
    // A selection beyond the new end is cleared; for example, selection 7 is cleared when the rows
    // shrink to 5.
    if (sel >= n) SetSelection(wxNOT_FOUND);
    Refresh();
}

void GXOwnerPopup::OnPopup() {
    shown = true;
    syncCount();
}

void GXOwnerPopup::OnDismiss() {
    shown = false;
    syncCount();
    if (!combo) return;
    // On escape the combo reverts; otherwise the current row's key and text are applied through
    // rowText(-1). afterDismiss runs in both cases.
    if (combo->isEscaped())
        combo->revert();
    else
        rowText(-1);
    combo->afterDismiss();
}

wxString GXOwnerPopup::GetStringValue() const {
    if (!combo) return wxString();
    const std::vector<std::string>* r = combo->rows();
    const int n = created ? GetSelection() : wxNOT_FOUND;
    // Without a valid selection the combo's edit text is the value; with one, it is the row's key,
    // not its text.
    if (!r || n < 0 || n >= int(r->size())) return toWx(combo->editText());
    return toWx(GXRowSource::lineKey((*r)[size_t(n)]));
}

std::string GXOwnerPopup::rowText(int n) {
    if (!combo) return "";
    const std::vector<std::string>* r = combo->rows();
    if (!r) return "";
    if (n == -1) n = created ? GetSelection() : wxNOT_FOUND;
    // rowHook hears of the row before the range check, so it also sees -1 or an out-of-range row.
    combo->rowHook(n);
    if (n < 0 || n >= int(r->size())) {
        combo->setKeyChosen(false);
        return combo->editText();
    }
    const std::string line = (*r)[size_t(n)];  // a copy: setKey may change the rows
    const std::string text = GXRowSource::lineText(line);
    combo->setKey(GXRowSource::lineKey(line));
    combo->setValue(text);
    return text;
}

wxCoord GXOwnerPopup::OnMeasureItem(size_t) const { return rowHeight; }

void GXOwnerPopup::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
    const std::vector<std::string>* r = combo ? combo->rows() : nullptr;
    // Rows beyond the combo's rows are not drawn.
    if (!r || n >= r->size()) return;
    dc.SetFont(font);
    if (int(n) == GetSelection()) {
        dc.SetTextForeground(*wxWHITE);
        dc.SetBrush(wxBrush(wxColour(0, 50, 200)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(rect);
    } else {
        dc.SetTextForeground(*wxBLACK);
    }
    const std::string& line = (*r)[n];
    // A line without a tab gets only the selection background, if it is selected, and no text.
    if (line.find('\t') == std::string::npos) return;
    GXTextPainter painter(&dc);
    painter.drawText(GXRowSource::lineText(line), rect, GXStyleRecord());
}

void GXOwnerPopup::onKeyDown(wxKeyEvent& event) {
    if (combo)
        combo->keyFromList(event);
    else
        event.Skip();
}

void GXOwnerPopup::onChar(wxKeyEvent& event) {
    if (combo)
        combo->charFromList(event);
    else
        event.Skip();
}

void GXOwnerPopup::onLeftUp(wxMouseEvent& event) {
    if (!combo) {
        event.Skip();
        return;
    }
    // combo is copied first because Dismiss runs OnDismiss and the combo's dismiss handling;
    // onSelected is then reached through the copy.
    GXCZ* owner = combo;
    Dismiss();
    owner->onSelected();
}
