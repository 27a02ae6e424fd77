#pragma once
#include <wx/cursor.h>
#include <wx/font.h>
#include <wx/pen.h>
#include <wx/window.h>

#include <string>
#include <vector>

class GXOwnerView;
class wxDC;

// The column header of a GXOwnerView: keeps the column records, draws a
// raised title button per column, resizes a column when its right border is
// dragged and reports clicks on a title.
class ZZListHeader : public wxWindow {
public:
    struct Column {
        int width = 0;
        std::string title;
        int alignment = 0;  // 0 left, 1 right, 2 centred
    };

    explicit ZZListHeader(GXOwnerView* owner);
    ~ZZListHeader() override;

    void addColumn(const std::string& title, int width, int alignment);
    // A copy of column index; an empty record for an index out of range.
    Column getColumn(int index) const;
    int columnCount() const { return int(columns.size()); }
    // The column whose title holds (x, y), edges excluded; -1 when none.
    int hitColumn(int x, int y) const;
    // The column whose right edge is within one pixel of x; -1 when none.
    int hitBorder(int x) const;
    void setColumnWidth(int index, int width);
    void drawColumn(const std::string& title, int x, int width, int height, wxDC& dc, bool pressed);

    std::vector<Column> columns;
    GXOwnerView* owner;
    wxPen highlightPen;
    wxPen lightPen;
    wxFont font;
    wxCursor savedCursor;
    bool sizing = false;
    int sizingColumn = 0;
    int pressedColumn = -1;
    int height = 20;

private:
    bool hasListener() const;
    void onPaint(wxPaintEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onMotion(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);
    void onCaptureLost(wxMouseCaptureLostEvent& event);
    void release();
};
