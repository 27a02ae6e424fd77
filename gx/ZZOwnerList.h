#pragma once
#include <wx/dnd.h>
#include <wx/font.h>
#include <wx/vlbox.h>

#include <string>
#include <vector>

class GXCE;
class GXCEText;
class GXEventListener;
class GXOwnerView;

// The rows of a GXOwnerView: an owner-drawn list of rows of cell texts that
// edits a cell in place, drags a row onto another and sends the grid's
// events to its listener.
class ZZOwnerList : public wxVListBox, public wxTextDropTarget {
public:
    ZZOwnerList(GXOwnerView* owner, bool multiSelect);
    ~ZZOwnerList() override;

    // Pads the row with empty texts up to the column count.
    void addRow(std::vector<std::string> cells);
    // Removes all rows; both editors are left hidden and idle, and the list
    // has the keys.
    void clear();
    int rowCount() const { return int(rows.size()); }
    // The empty text outside the rows or the row's cells.
    std::string getCellText(int row, int column) const;
    // Nothing outside the rows or the row's cells.
    void setCellText(int row, int column, const std::string& text);
    // The (first) selected row; -1 when none.
    int currentRow() const;
    // A row below 0 clears the selection; a row past the end changes nothing.
    void selectRow(int row);
    // Moves the selection by delta within the rows and reports "select".
    void moveSelection(int delta);
    void startEdit();
    void commitEdit();
    void nextCell(bool backwards);
    // The editor of the current cell.
    GXCE* currentEditor() const;
    // The editor of the open edit; null when none is open.
    GXCE* openEditor() const { return editing; }
    // The row under a point of the client area.
    int rowAt(int y) const;
    // Where the drop line of a drag is drawn; (-1000, -1000) for none. The
    // old and the new line are repainted.
    void setDropLine(const wxPoint& at);
    wxPoint dropLine() const { return dropAt; }
    // Draws row n as the list does.
    void drawRow(wxDC& dc, const wxRect& rect, size_t n) const { OnDrawItem(dc, rect, n); }
    // Draws the column lines and the drop line over the rows.
    void drawOverlay(wxDC& dc) const;

    // A drop does nothing here: the registered target is a GXOVDropTarget.
    bool OnDropText(wxCoord, wxCoord, const wxString&) override { return true; }

    wxFont font;
    int rowHeight = 0;
    std::vector<std::vector<std::string>> rows;
    GXOwnerView* owner;
    GXCEText* defaultEditor = nullptr;
    int currentColumn = 0;
    GXEventListener* listener = nullptr;
    bool multiSelect = false;

protected:
    wxCoord OnMeasureItem(size_t n) const override;
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;

private:
    void onSelect(wxCommandEvent& event);
    void onDoubleClick(wxCommandEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onPaint(wxPaintEvent& event);
    void onMotion(wxMouseEvent& event);
    void onKeyDown(wxKeyEvent& event);
    void clearSelection();
    void collapse(GXCE* editor);
    wxRect dropLineRect(const wxPoint& at) const;

    wxPoint dropAt{-1000, -1000};
    // The editor startEdit opened: the commit goes through it even when the
    // selection has moved onto a row with another editor.
    GXCE* editing = nullptr;
};

// The drop target of a grid's rows: shows where a dragged row would land and
// reports the row it was dropped on.
class GXOVDropTarget : public wxTextDropTarget {
public:
    explicit GXOVDropTarget(ZZOwnerList* list) : list(list) {}

    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override;
    bool OnDropText(wxCoord x, wxCoord y, const wxString& text) override;
    void OnLeave() override;

    ZZOwnerList* list;
};
