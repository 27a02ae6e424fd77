#include "gx/GXListCtrl.h"

#include "gx/GXEventListener.h"
#include "gx/GXText.h"

GXListCtrl::GXListCtrl(wxWindow* parent, long style)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator, "listCtrl") {
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &GXListCtrl::onActivated, this);
    Bind(wxEVT_LIST_ITEM_SELECTED, &GXListCtrl::onSelected, this);
}

std::string GXListCtrl::getSelectedText() const {
    const long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    return i < 0 ? std::string() : fromWx(GetItemText(i));
}

void GXListCtrl::onActivated(wxListEvent&) {
    if (listener) listener->handleGXEvent(this, "GXListCtrl", "onActivated");
}

void GXListCtrl::onSelected(wxListEvent&) {
    if (listener) listener->handleGXEvent(this, "GXListCtrl", "onSelectItem");
}
