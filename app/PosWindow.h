#pragma once
#include <wx/bitmap.h>
#include <wx/frame.h>

class GXEventListener;

// The full-screen overlay on a frozen snapshot of the screen, on which the
// capture rectangle is dragged; a right click reports it and closes.
class PosWindow : public wxFrame {
public:
    PosWindow();
    ~PosWindow() override;

    void setPoints(int ax1, int ay1, int ax2, int ay2);
    void captureScreen();

    void onLButtonDown(wxMouseEvent& event);
    void onRightClick(wxMouseEvent& event);
    void onPaint(wxPaintEvent& event);
    void onLButtonUp(wxMouseEvent& event);
    void onMouseMove(wxMouseEvent& event);
    void onClose(wxCloseEvent& event);

    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    wxBitmap snapshot;
    GXEventListener* listener = nullptr;
    wxRect handles[4];  // left, right, top, bottom
    int state = 0;      // 0 new, 1 drawing, 2 over a handle
    int grabOffset[2] = {0, 0};
    int handleIndex = 0;

private:
    void reportShow();
    bool shown_ = false;  // the main window was asked to show itself again

    wxDECLARE_EVENT_TABLE();
};
