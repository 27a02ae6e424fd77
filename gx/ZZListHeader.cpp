/*
 * Draws the header strip of a GXOwnerView and turns mouse input on it into column resizing or
 * title clicks. A press captures the mouse and picks a mode: on a right border it starts sizing,
 * and on a title it marks that column as pressed. Motion then resizes the column, or drops the
 * press when the pointer leaves the title. The release ends the mode and notifies the list's
 * listener. sizing, sizingColumn and pressedColumn carry the mode between handlers, and losing the
 * capture clears it.
 */
#include "gx/ZZListHeader.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "gx/GXEventListener.h"
#include "gx/GXOwnerView.h"
#include "gx/GXText.h"
#include "gx/ZZOwnerList.h"

ZZListHeader::ZZListHeader(GXOwnerView* owner_)
    : wxWindow(owner_, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "panel"),
      owner(owner_),
      highlightPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT), 1, wxPENSTYLE_SOLID),
      lightPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT), 1, wxPENSTYLE_SOLID),
      savedCursor(GetCursor()) {
    Bind(wxEVT_PAINT, &ZZListHeader::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &ZZListHeader::onLeftDown, this);
    // The second press of a double click comes only as a double click.
    Bind(wxEVT_LEFT_DCLICK, &ZZListHeader::onLeftDown, this);
    Bind(wxEVT_MOTION, &ZZListHeader::onMotion, this);
    Bind(wxEVT_LEFT_UP, &ZZListHeader::onLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ZZListHeader::onCaptureLost, this);
}

ZZListHeader::~ZZListHeader() {
    // Releases a capture left by a press that never got its release.
    if (HasCapture()) ReleaseMouse();
}

void ZZListHeader::addColumn(const std::string& title, int width, int alignment) {
    columns.push_back({width, title, alignment});
}

ZZListHeader::Column ZZListHeader::getColumn(int index) const {
    if (index < 0 || index >= int(columns.size())) return Column();
    return columns[size_t(index)];
}

int ZZListHeader::hitColumn(int x, int y) const {
    if (y < 0 || y > height || columns.empty()) return -1;
    int left = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Both ends of a column are excluded. With widths 50 and 80, x 50 hits no column and x 51
        // hits column 1.
        if (left < x && x < left + columns[i].width) return int(i);
        left += columns[i].width;
    }
    return -1;
}

int ZZListHeader::hitBorder(int x) const {
    int edge = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        edge += columns[i].width;
        // With widths 50 and 80, x 49 to 51 hits border 0 and x 129 to 131 hits border 1. When
        // borders lie this close together, the first match wins.
        if (edge - 2 < x && x < edge + 2) return int(i);
    }
    return -1;
}

void ZZListHeader::setColumnWidth(int index, int width) {
    if (index < 0 || index >= int(columns.size())) return;
    // There is no lower bound, so dragging left of a column's start gives a width of zero or less,
    // which drawColumn then skips.
    columns[size_t(index)].width = width;
}

bool ZZListHeader::hasListener() const { return owner->list && owner->list->listener; }

void ZZListHeader::drawColumn(const std::string& title, int x, int width, int h, wxDC& dc, bool pressed) {
    if (width <= 0 || h <= 0) return;  // no room, and clipping takes no negative size
    const int right = x + width - 1;
    const int bottom = h - 1;
    dc.SetClippingRegion(x, 0, width, h);
    // A pressed title swaps the light and dark lines, so it looks sunk instead of raised.
    dc.SetPen(pressed ? highlightPen : lightPen);
    dc.DrawLine(x, 0, x + width, 0);
    dc.DrawLine(x, 0, x, h);
    dc.SetPen(pressed ? *wxBLACK_PEN : highlightPen);
    dc.DrawLine(x, 1, right, 1);
    dc.DrawLine(x, 1, x, h);
    dc.SetPen(pressed ? highlightPen : *wxBLACK_PEN);
    dc.DrawLine(x, bottom, right, bottom);
    dc.DrawLine(right, 1, right, h);
    // The title is centred whatever the column's alignment.
    dc.DrawLabel(toWx(title), wxRect(x, 0, width, h), wxALIGN_CENTRE);
    dc.DestroyClippingRegion();
}

void ZZListHeader::onPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // The background spans the owner's client width, not only the columns.
    const int width = owner->GetClientSize().x;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.DrawRectangle(0, 0, width, height);
    if (font.IsOk()) dc.SetFont(font);
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    // The column count comes from the owner's names. A name with no column record gets width 0 and
    // is not drawn.
    for (int i = 0; i < int(owner->columnNames.size()); ++i)
        drawColumn(owner->columnTitle(i), owner->columnX(i), getColumn(i).width, height, dc, i == pressedColumn);
}

void ZZListHeader::onLeftDown(wxMouseEvent& event) {
    if (!HasCapture()) CaptureMouse();
    // A border is tested before a title, so the pixels around an edge always start sizing.
    const int border = hitBorder(event.GetX());
    if (border >= 0) {
        sizing = true;
        sizingColumn = border;
        event.Skip();
        return;
    }
    const int column = hitColumn(event.GetX(), event.GetY());
    // Without a listener a title never shows as pressed, so no click can follow.
    if (column >= 0 && hasListener()) {
        pressedColumn = column;
        Refresh();
    }
    event.Skip();
}

void ZZListHeader::onMotion(wxMouseEvent& event) {
    if (pressedColumn < 0 && !sizing) {
        SetCursor(hitBorder(event.GetX()) >= 0 ? wxCursor(wxCURSOR_SIZEWE) : savedCursor);
        event.Skip();
        return;
    }
    if (pressedColumn < 0) {
        // The width follows the pointer from the column's left edge, so a column starting at 120
        // and dragged to 200 becomes 80 wide. The list is repainted too, because its cells take
        // their widths from the header.
        setColumnWidth(sizingColumn, event.GetX() - owner->columnX(sizingColumn));
        owner->Refresh();
        Refresh();
        if (owner->list) owner->list->Refresh();
        event.Skip();
        return;
    }
    // Leaving the pressed title cancels the click, and moving back onto it does not restore the
    // press.
    if (hitColumn(event.GetX(), event.GetY()) != pressedColumn) {
        pressedColumn = -1;
        Refresh();
    }
}

void ZZListHeader::release() {
    if (HasCapture()) ReleaseMouse();
}

void ZZListHeader::onLeftUp(wxMouseEvent& event) {
    release();
    if (sizing) {
        sizing = false;
    } else if (pressedColumn >= 0 && hasListener()) {
        // The click is reported only when the pointer is still on the pressed title at release.
        owner->list->listener->handleGXEvent(owner, "columnClick", std::to_string(pressedColumn));
        pressedColumn = -1;
        Refresh();
    }
    // This is sent after every release when a listener exists, whether or not a column was sized.
    if (hasListener()) owner->list->listener->handleGXEvent(this, "sizecol", "");
    event.Skip();
}

void ZZListHeader::onCaptureLost(wxMouseCaptureLostEvent&) {
    // Another window took the pointer: the press or the drag ends here,
    // without a click.
    sizing = false;
    if (pressedColumn >= 0) {
        pressedColumn = -1;
        Refresh();
    }
}
