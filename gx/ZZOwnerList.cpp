/*
 * Shows a GXOwnerView's rows as a virtual list box, draws their cells in the header's column
 * widths, and places a cell editor over the current cell. rows holds one text vector per row.
 * owner->getCellEditor picks the editor, with defaultEditor as the fallback. startEdit and
 * commitEdit bracket an edit, with editing holding the shown editor in between, and nextCell moves
 * along the row between them. Selection, double clicks, Delete and drags of one row onto another
 * reach the listener as GX events.
 */
#include "gx/ZZOwnerList.h"

#include <wx/dcclient.h>
#include <wx/utils.h>

#include "gx/GXCE.h"
#include "gx/GXCEComboEditor.h"
#include "gx/GXEdit.h"
#include "gx/GXEventListener.h"
#include "gx/GXOwnerView.h"
#include "gx/GXTextPainter.h"
#include "gx/ZZListHeader.h"

namespace {

// An off-screen point that stands for no drop line being shown.
const wxPoint kNoDropLine(-1000, -1000);

}  // namespace

ZZOwnerList::ZZOwnerList(GXOwnerView* owner_, bool multiSelect_)
    : wxVListBox(owner_, wxID_ANY, wxPoint(0, 0), wxSize(0, 0),
                 wxBORDER_SIMPLE | (multiSelect_ ? wxLB_MULTIPLE : wxLB_SINGLE), "wxVListBox"),
      owner(owner_),
      multiSelect(multiSelect_) {
    {
        // A throwaway GXEdit, made only to read its font, so the list rows use that same font.
        auto* probe = new GXEdit(this, wxDefaultPosition, wxDefaultSize);
        font = probe->GetFont();
        probe->Destroy();
    }
    // A 13-pixel font gives 18-pixel rows.
    rowHeight = font.GetPixelSize().y + 5;
    defaultEditor = new GXCEText;
    defaultEditor->create(this);
    // The default editor starts with no size, so it shows nothing until startEdit places it.
    defaultEditor->getWindow()->SetSize(0, 0, 0, 0);
    SetDropTarget(new GXOVDropTarget(this));

    Bind(wxEVT_LISTBOX, &ZZOwnerList::onSelect, this);
    Bind(wxEVT_LISTBOX_DCLICK, &ZZOwnerList::onDoubleClick, this);
    Bind(wxEVT_LEFT_DOWN, &ZZOwnerList::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &ZZOwnerList::onLeftUp, this);
    Bind(wxEVT_PAINT, &ZZOwnerList::onPaint, this);
    Bind(wxEVT_MOTION, &ZZOwnerList::onMotion, this);
    Bind(wxEVT_KEY_DOWN, &ZZOwnerList::onKeyDown, this);
}

ZZOwnerList::~ZZOwnerList() {
    delete defaultEditor;  // its window goes with the list's children
    defaultEditor = nullptr;
}

void ZZOwnerList::addRow(std::vector<std::string> cells) {
    const size_t columns = owner->columnNames.size();
    // Short rows are padded with empty cells. Extra cells are kept but never drawn.
    if (cells.size() < columns) cells.resize(columns);
    rows.push_back(std::move(cells));
    SetItemCount(rows.size());
}

void ZZOwnerList::collapse(GXCE* editor) {
    if (!editor || !editor->getWindow()) return;
    editor->reset();
    editor->row = -1;  // an edit of a row that is gone writes nowhere
    editor->getWindow()->SetSize(0, 0, 0, 0);
    editor->getWindow()->Hide();
}

void ZZOwnerList::clear() {
    editing = nullptr;
    collapse(defaultEditor);
    // Both editors are collapsed so that neither stays over a row that is about to go.
    collapse(owner->comboEditor);
    // No editor is shown now: the list takes the keyboard itself (a shown
    // editor still gets it first).
    SetCanFocus(true);
    clearSelection();
    SetItemCount(0);
    rows.clear();
    clearSelection();
    Refresh();
}

void ZZOwnerList::clearSelection() {
    if (multiSelect) {
        if (!wxGetKeyState(WXK_SHIFT)) DeselectAll();
    } else {
        SetSelection(wxNOT_FOUND);
    }
}

std::string ZZOwnerList::getCellText(int row, int column) const {
    if (row < 0 || row >= int(rows.size())) return std::string();
    const auto& cells = rows[size_t(row)];
    if (column < 0 || column >= int(cells.size())) return std::string();
    return cells[size_t(column)];
}

void ZZOwnerList::setCellText(int row, int column, const std::string& text) {
    if (row < 0 || row >= int(rows.size())) return;
    auto& cells = rows[size_t(row)];
    if (column < 0 || column >= int(cells.size())) return;
    cells[size_t(column)] = text;
    RefreshRow(size_t(row));
}

int ZZOwnerList::currentRow() const {
    if (multiSelect) {
        unsigned long cookie = 0;
        return GetFirstSelected(cookie);
    }
    return GetSelection();
}

void ZZOwnerList::selectRow(int row) {
    // A row past the end is ignored entirely and leaves the selection as it was.
    if (row >= int(rows.size())) return;
    if (row < 0) row = wxNOT_FOUND;  // any row before the first clears the selection
    if (multiSelect) {
        if (!wxGetKeyState(WXK_SHIFT)) DeselectAll();
        if (row >= 0) Select(size_t(row), true);
        return;
    }
    SetSelection(row);
}

void ZZOwnerList::moveSelection(int delta) {
    // With no selection, currentRow is -1, so a step of 1 lands on row 0. In an empty list the
    // clamps give -1 and the selection is cleared.
    int r = currentRow() + delta;
    if (r < 0) r = 0;
    if (r >= int(rows.size())) r = int(rows.size()) - 1;
    selectRow(r);
    if (listener) listener->handleGXEvent(this, "select", "select");
}

GXCE* ZZOwnerList::currentEditor() const {
    GXCE* editor = owner->getCellEditor(currentRow(), currentColumn);
    return editor ? editor : defaultEditor;
}

void ZZOwnerList::startEdit() {
    GXCE* editor = currentEditor();
    wxWindow* w = editor->getWindow();
    // y counts from the first visible row: row 12, with row 10 at the top and 18-pixel rows, gives
    // y 36. With no selection, row 0 is used for the placement only.
    const int row = std::max(currentRow(), 0);
    const int y = (row - int(GetVisibleRowsBegin())) * rowHeight;
    const int width = std::max({owner->header->getColumn(currentColumn).width, editor->minWidth, 0});
    w->Show();
    w->SetSize(owner->columnX(currentColumn), y, width, 20);
    // editing is set before beginEdit, so commitEdit finds this editor even if the current cell
    // changes in the meantime.
    editing = editor;
    editor->beginEdit(currentRow(), currentColumn);
}

void ZZOwnerList::commitEdit() {
    GXCE* editor = editing ? editing : currentEditor();
    editing = nullptr;
    wxWindow* w = editor->getWindow();
    w->SetSize(0, 0, 0, 0);
    editor->commit();
    if (listener) {
        listener->handleGXEvent(owner, "leavingCell", std::to_string(currentColumn));
        w->Hide();
        SetFocus();
    }
    editor->reset();
}

void ZZOwnerList::nextCell(bool backwards) {
    // The commit comes first, so leavingCell reports the column being left.
    commitEdit();
    const int columns = int(owner->columnNames.size());
    // The column wraps around: with 3 columns, going forward from 2 gives 0 and going backwards
    // from 0 gives 2.
    if (columns <= 0)
        currentColumn = 0;
    else if (backwards)
        currentColumn = currentColumn <= 0 ? columns - 1 : currentColumn - 1;
    else
        currentColumn = currentColumn + 1 >= columns ? 0 : currentColumn + 1;
    startEdit();
}

// The result can lie past the last row.
int ZZOwnerList::rowAt(int y) const { return int(GetVisibleRowsBegin()) + (rowHeight > 0 ? y / rowHeight : 0); }

wxCoord ZZOwnerList::OnMeasureItem(size_t) const { return rowHeight; }

void ZZOwnerList::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
    if (n >= rows.size()) return;
    dc.SetFont(font);
    if (IsSelected(n)) {
        dc.SetTextForeground(*wxWHITE);
        dc.SetTextBackground(wxColour(0, 0, 255));
        dc.SetBrush(wxBrush(wxColour(0, 50, 200)));
        dc.DrawRectangle(rect);
    } else {
        dc.SetTextForeground(*wxBLACK);
        dc.SetTextBackground(*wxWHITE);
    }
    GXTextPainter painter(&dc);
    const auto& cells = rows[n];
    // A row draws no more cells than there are columns.
    const size_t count = std::min(cells.size(), owner->columnNames.size());
    int x = rect.x + 3;
    for (size_t i = 0; i < count; ++i) {
        const ZZListHeader::Column column = owner->header->getColumn(int(i));
        // Each cell keeps 3 pixels free on each side. Widths 50 and 80 draw cell 0 at x+3, 44
        // wide, and cell 1 at x+53, 74 wide. A cell 6 or fewer pixels wide is skipped but still
        // moves x on.
        const int w = column.width - 6;
        if (w > 0) {
            dc.SetClippingRegion(x, rect.y, w, rowHeight);
            painter.drawCellText(cells[i], wxRect(x, rect.y, w, rect.height), column.alignment);
            dc.DestroyClippingRegion();
        }
        x += w + 6;
    }
}

void ZZOwnerList::drawOverlay(wxDC& dc) const {
    const wxSize size = GetClientSize();
    dc.SetPen(*wxBLACK_PEN);
    const int columns = int(owner->columnNames.size());
    int edge = 0;
    for (int i = 0; i + 1 < columns; ++i) {
        edge += owner->header->getColumn(i).width;
        dc.DrawLine(edge, 0, edge, size.y);
    }
    if (dropAt != kNoDropLine) {
        dc.SetPen(wxPen(wxColour(0, 255, 0), 1, wxPENSTYLE_SOLID));
        dc.DrawLine(dropAt.x, dropAt.y, dropAt.x + 10, dropAt.y);
    }
}

void ZZOwnerList::onPaint(wxPaintEvent& event) {
    // The base class paints the rows first, so the separators and the drop line are drawn over
    // them.
    wxVListBox::OnPaint(event);
    wxPaintDC dc(this);
    drawOverlay(dc);
}

// Covers the 10-pixel drop line with one pixel to spare on every side.
wxRect ZZOwnerList::dropLineRect(const wxPoint& at) const { return wxRect(at.x - 1, at.y - 1, 13, 3); }

void ZZOwnerList::setDropLine(const wxPoint& at) {
    if (at == dropAt) return;
    if (dropAt != kNoDropLine) RefreshRect(dropLineRect(dropAt));
    dropAt = at;
    if (dropAt != kNoDropLine) RefreshRect(dropLineRect(dropAt));
}

void ZZOwnerList::onSelect(wxCommandEvent& event) {
    if (listener && event.GetEventObject() == this) listener->handleGXEvent(owner, "select", "select");
}

void ZZOwnerList::onDoubleClick(wxCommandEvent& event) {
    if (!listener) return;  // consumed
    listener->handleGXEvent(owner, "dbl", "onActivated");
    event.Skip();
}

void ZZOwnerList::onLeftDown(wxMouseEvent& event) {
    // A press on an already selected row is not skipped, which stops the base class from replacing
    // a multiple selection with that one row.
    if (multiSelect && GetSelectedCount() > 1) {
        const int row = rowAt(event.GetY());
        if (row >= 0 && row < int(rows.size()) && IsSelected(size_t(row))) return;  // keeps the selection to drag
    }
    event.Skip();
}

void ZZOwnerList::onLeftUp(wxMouseEvent&) {
    // The release is not skipped, and every release goes to the listener with an empty event type.
    if (listener) listener->handleGXEvent(owner, "", "onActivated");
}

void ZZOwnerList::onMotion(wxMouseEvent& event) {
    event.Skip();
    // Moving with any button held starts a drag that carries the number of the row under the
    // pointer as text. DoDragDrop returns only when the drag is over.
    if (!event.ButtonIsDown(wxMOUSE_BTN_ANY)) return;
    wxTextDataObject data(std::to_string(rowAt(event.GetY())));
    wxDropSource source(data, this);
    source.DoDragDrop(wxDrag_AllowMove);
    setDropLine(kNoDropLine);  // the drag is over, wherever it ended
}

void ZZOwnerList::onKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE && listener) listener->handleGXEvent(this, "key", "delete");
    event.Skip();
}

wxDragResult GXOVDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) {
    list->setDropLine(wxPoint(x, y));
    return suggested;
}

bool GXOVDropTarget::OnDropText(wxCoord, wxCoord y, const wxString& text) {
    list->setDropLine(kNoDropLine);
    // A drop on the row it came from sends nothing. Any other drop sends the target row, which can
    // lie past the last row.
    const std::string target = std::to_string(list->rowAt(y));
    if (text.ToStdString() != target && list->listener) list->listener->handleGXEvent(list->owner, "drop", target);
    return true;
}

void GXOVDropTarget::OnLeave() { list->setDropLine(kNoDropLine); }
