/*
 * Shows a full-screen frozen picture of the screen on which the user drags a rectangle, then
 * reports its corners to the listener. captureScreen fills the snapshot and setPoints gives the
 * first corners. Each paint draws the rectangle and recomputes its four edge handles, which mouse
 * moves then hit-test. state is 0 until the first paint or press, 1 while dragging a new corner
 * and 2 while over or dragging a handle. A right click sends "pos" and then a single "show" before
 * closing.
 */
#include "app/PosWindow.h"

#include <utility>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

#include "core/ParseHelper.h"
#include "gx/GXEventListener.h"

wxBEGIN_EVENT_TABLE(PosWindow, wxFrame)
    EVT_LEFT_DOWN(PosWindow::onLButtonDown)
    EVT_RIGHT_UP(PosWindow::onRightClick)
    EVT_PAINT(PosWindow::onPaint)
    EVT_LEFT_UP(PosWindow::onLButtonUp)
    EVT_MOTION(PosWindow::onMouseMove)
    EVT_CLOSE(PosWindow::onClose)
wxEND_EVENT_TABLE()

PosWindow::PosWindow() = default;

PosWindow::~PosWindow() {
    // Closed some other way than the right click: the main window still
    // comes back.
    reportShow();
}

void PosWindow::reportShow() {
    // The shown_ flag makes "show" go out at most once, whether the right click, the close event
    // or the destructor comes first; with no listener nothing is sent and the flag stays false.
    if (shown_ || !listener) return;
    shown_ = true;
    listener->handleGXEvent(this, "show", "");
}

void PosWindow::setPoints(int ax1, int ay1, int ax2, int ay2) {
    x1 = ax1;
    y1 = ay1;
    x2 = ax2;
    y2 = ay2;
}

void PosWindow::captureScreen() {
    wxScreenDC screen;
    wxSize size = screen.GetSize();
    wxBitmap bitmap(size.GetWidth(), size.GetHeight(), screen.GetDepth());
    wxMemoryDC mem(bitmap);
    mem.Blit(0, 0, size.GetWidth(), size.GetHeight(), &screen, 0, 0, wxCOPY, false);
    mem.SelectObject(wxNullBitmap);
    snapshot = bitmap;
}

void PosWindow::onPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (snapshot.IsOk()) dc.DrawBitmap(snapshot, 0, 0, false);
    if (state == 0) state = 1;
    dc.DrawLine(x1, y1, x1, y2);
    dc.DrawLine(x1, y2, x2, y2);
    dc.DrawLine(x2, y2, x2, y1);
    dc.DrawLine(x2, y1, x1, y1);
    const int w = x2 - x1;
    const int h = y2 - y1;
    // Each handle is a 10x10 square centred on an edge's midpoint: x1=100, y1=50, x2=300, y2=150
    // puts the left handle's corner at (95,95).
    handles[0] = wxRect(x1 - 5, y1 + h / 2 - 5, 10, 10);
    handles[1] = wxRect(x1 + w - 5, y1 + h / 2 - 5, 10, 10);
    handles[2] = wxRect(x1 + w / 2 - 5, y1 - 5, 10, 10);
    handles[3] = wxRect(x1 + w / 2 - 5, y1 + h - 5, 10, 10);
    for (const wxRect& r : handles) dc.DrawRectangle(r);
    dc.SetTextForeground(wxColour(255, 0, 0, 255));
    dc.DrawText("Position capture area with mouse.  Right click to finish", x1 + 5, y1 + 5);
}

void PosWindow::onMouseMove(wxMouseEvent& event) {
    if (state == 0) {
        Refresh(false);
        return;
    }
    const wxPoint p = event.GetPosition();
    // state changes only on moves without a button, so a drag that leaves its handle keeps moving
    // the same edge.
    if (!event.Dragging()) {
        for (int i = 0; i < 4; ++i) {
            if (handles[i].Contains(p)) {
                SetCursor(wxCursor(wxCURSOR_HAND));
                state = 2;
                handleIndex = i;
                return;
            }
        }
        SetCursor(wxNullCursor);
        state = 1;
        return;
    }
    if (state == 2) {
        // The offset from the press keeps the edge from jumping to the cursor: pressing at x=103
        // with x1=100 gives offset 3, and dragging to 150 sets x1 to 147.
        switch (handleIndex) {
            case 0: x1 = p.x - grabOffset[0]; break;
            case 1: x2 = p.x - grabOffset[0]; break;
            case 2: y1 = p.y - grabOffset[1]; break;
            default: y2 = p.y - grabOffset[1]; break;
        }
    } else if (state == 1) {
        x2 = p.x;
        y2 = p.y;
    }
    Refresh(false);
}

void PosWindow::onLButtonDown(wxMouseEvent& event) {
    if (state == 0) state = 1;
    const wxPoint p = event.GetPosition();
    if (state == 2) {
        // Only the offset on the handle's own axis is replaced; the other keeps p and is not read
        // for that handle.
        grabOffset[0] = p.x;
        grabOffset[1] = p.y;
        switch (handleIndex) {
            case 0: grabOffset[0] = p.x - x1; break;
            case 1: grabOffset[0] = p.x - x2; break;
            case 2: grabOffset[1] = p.y - y1; break;
            default: grabOffset[1] = p.y - y2; break;
        }
    } else if (state == 1) {
        x1 = p.x;
        y1 = p.y;
    }
    event.Skip();
}

void PosWindow::onLButtonUp(wxMouseEvent& event) {
    if (state == 2) state = 1;
    event.Skip();
}

void PosWindow::onRightClick(wxMouseEvent&) {
    // Whichever way the rectangle was dragged, the corners go out as top-left then bottom-right.
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    if (listener) {
        listener->handleGXEvent(this, "pos",
                                ParseHelper::itos(x1) + "," + ParseHelper::itos(y1) + "," +
                                    ParseHelper::itos(x2) + "," + ParseHelper::itos(y2));
    }
    reportShow();
    // The close event calls reportShow again, which does nothing because shown_ is already set.
    Close(false);
}

void PosWindow::onClose(wxCloseEvent& event) {
    reportShow();
    event.Skip();  // the toolkit destroys the frame
}
