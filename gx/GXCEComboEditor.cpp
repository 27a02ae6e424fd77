/*
 * Grid cell editor over a GXCombo: it creates the combo in the owner's list, gives it a shared row
 * source and registers as its cellEditor so the combo's Tab and Return move the grid.
 */
#include "gx/GXCEComboEditor.h"

#include "gx/GXOwnerView.h"
#include "gx/GXRowSource.h"
#include "gx/ZZOwnerList.h"

GXCEComboEditor::GXCEComboEditor(GXOwnerView* owner) { create(owner->list); }

GXCEComboEditor::~GXCEComboEditor() {
    // Cleared so the combo stops calling this editor once it is gone.
    if (window) combo()->cellEditor = nullptr;  // the combo goes later, with the list
    if (rowSource) rowSource->release();
}

void GXCEComboEditor::create(ZZOwnerList* list_) {
    list = list_;
    auto* c = new GXCombo(list, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    window = c;
    if (!rowSource) {
        rowSource = new GXRowSource;
        rowSource->addRef();
    }
    c->setRowSource(rowSource);
    c->cellEditor = this;
}

void GXCEComboEditor::beginEdit(int row_, int column_) {
    combo()->setValue(loadCell(row_, column_));
    combo()->focusText();
}

void GXCEComboEditor::commit() {
    if (row == -1) return;
    // The shown text is written, not the key.
    list->setCellText(row, column, combo()->getText());
    if (combo()->IsPopupShown()) combo()->HidePopup(false);
    row = -1;
}

void GXCEComboEditor::reset() { combo()->setKey(""); }

void GXCEComboEditor::nextCell(bool backwards) { list->nextCell(backwards); }
