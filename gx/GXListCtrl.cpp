/*
 * Wraps the toolkit list control, forwarding activation and selection as named events to one
 * optional listener and reading entry texts by index with range checks.
 */
#include "gx/GXListCtrl.h"

#include "gx/GXEventListener.h"
#include "gx/GXText.h"

GXListCtrl::GXListCtrl(wxWindow* parent, long style)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator, "listCtrl") {
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &GXListCtrl::onActivated, this);
    Bind(wxEVT_LIST_ITEM_SELECTED, &GXListCtrl::onSelected, this);
}

std::string GXListCtrl::getSelectedText() const {
    // GetNextItem from -1 finds the first selected entry, or -1 when none is selected, and
    // itemText turns that into "".
    return itemText(GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

std::string GXListCtrl::itemText(long item) const {
    return item < 0 || item >= GetItemCount() ? std::string() : fromWx(GetItemText(item));
}

void GXListCtrl::onActivated(wxListEvent& event) {
    activatedItem = event.GetIndex();
    if (listener) listener->handleGXEvent(this, "GXListCtrl", "onActivated");
}

void GXListCtrl::onSelected(wxListEvent&) {
    if (listener) listener->handleGXEvent(this, "GXListCtrl", "onSelectItem");
}
