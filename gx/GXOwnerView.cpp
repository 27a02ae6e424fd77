/*
 * Builds the list field from three children of one window: a header strip, an owner-drawn list and
 * a combo cell editor. Column titles go to the header, cell texts go to the list, and keys go to
 * rowKeys. addRow and clear keep rowKeys in step with the list's rows. onSize places the header in
 * the top 20 pixels and the list below it, and the key of the list's current row is the field's
 * key.
 */
#include "gx/GXOwnerView.h"

#include "gx/GXCEComboEditor.h"
#include "gx/ZZListHeader.h"
#include "gx/ZZOwnerList.h"

GXOwnerView::GXOwnerView(wxWindow* parent, bool multiSelect)
    : wxWindow(parent, wxID_ANY, wxPoint(0, 0), wxSize(0, 0), 0, "panel") {
    SetMinSize(wxDefaultSize);  // in a sizer the columns decide, not the starting size
    header = new ZZListHeader(this);
    list = new ZZOwnerList(this, multiSelect);
    header->font = list->font;
    comboEditor = new GXCEComboEditor(this);
    // The combo editor's window is shrunk to zero size at its current position, so it takes no
    // space until it is used.
    comboEditor->getWindow()->SetSize(wxRect(comboEditor->getWindow()->GetPosition(), wxSize(0, 0)));
    Bind(wxEVT_SIZE, &GXOwnerView::onSize, this);
    Bind(wxEVT_KEY_DOWN, &GXOwnerView::onKeyDown, this);
}

GXOwnerView::~GXOwnerView() {
    delete comboEditor;  // its window goes with the list
    comboEditor = nullptr;
}

GXCE* GXOwnerView::getCellEditor(int row, int column) {
    return isComboCell(row, column) ? comboEditor : nullptr;
}

// The base class never reports a combo cell, so getCellEditor gives null unless a subclass
// overrides this.
bool GXOwnerView::isComboCell(int, int) { return false; }

void GXOwnerView::addColumn(const std::string& name, const std::string&, int width, int alignment) {
    columnNames.push_back(name);
    header->addColumn(name, width, alignment);
}

void GXOwnerView::addRow(const std::vector<std::string>& cells, const std::string& key) {
    rowKeys.push_back(key);
    list->addRow(cells);
}

void GXOwnerView::clear() {
    rowKeys.clear();
    list->clear();
}

int GXOwnerView::columnX(int column) const {
    int x = 0;
    // Sums the widths of the columns left of column; for example, widths 100 and 50 give
    // columnX(2) = 150.
    for (int i = 0; i < column && i < header->columnCount(); ++i) x += header->getColumn(i).width;
    return x;
}

std::string GXOwnerView::rowKey(int row) const {
    if (row < 0 || row >= int(rowKeys.size())) return std::string();
    return rowKeys[size_t(row)];
}

std::string GXOwnerView::columnTitle(int column) const { return header->getColumn(column).title; }

std::string GXOwnerView::getKey() { return rowKey(list->currentRow()); }

void GXOwnerView::setListener(GXEventListener* l) {
    GXField::setListener(l);
    list->listener = l;
}

wxSize GXOwnerView::DoGetBestSize() const {
    // For example, two 100-wide columns and a row height of 20 give 202 by 122: a 20-pixel header,
    // five rows of 20 and a 2-pixel border.
    const int width = std::max(columnX(header->columnCount()), 100) + 2;
    return wxSize(width, 20 + 5 * list->rowHeight + 2);
}

void GXOwnerView::onSize(wxSizeEvent& event) {
    if (header && list) {
        const wxSize size = GetClientSize();
        header->SetSize(0, 0, size.x, 20);
        // The list height is clamped at zero when the window is shorter than the header.
        list->SetSize(0, 20, size.x, std::max(size.y - 20, 0));
    }
    event.Skip();
}

void GXOwnerView::onKeyDown(wxKeyEvent& event) {
    // Navigation keys, Tab, Enter and Escape are consumed here without Skip, so they go no
    // further; every other key is passed on.
    switch (event.GetKeyCode()) {
        case WXK_UP: case WXK_DOWN: case WXK_PAGEUP: case WXK_PAGEDOWN:
        case WXK_TAB: case WXK_RETURN: case WXK_NUMPAD_ENTER: case WXK_ESCAPE:
            return;
        default:
            event.Skip();
    }
}
