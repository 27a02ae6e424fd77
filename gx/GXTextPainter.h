#pragma once
#include <wx/gdicmn.h>

#include <string>
#include <vector>

#include "gx/GXStyleRecord.h"

class wxDC;

// Draws possibly multi-line cell texts into rectangles of a device context.
class GXTextPainter {
public:
    struct Line {
        std::string text;
        wxPoint at;
    };

    GXTextPainter(wxDC* dc, int originX = 0, int originY = 0) : dc(dc), originX(originX), originY(originY) {}

    void drawText(const std::string& text, const wxRect& rect, const GXStyleRecord& style);
    void drawCellText(const std::string& text, const wxRect& rect, int alignment);

    // Where each line of text goes, for a whole-text width and a line height.
    static std::vector<Line> placeLines(const std::string& text, const wxRect& rect, int width, int height,
                                        int alignment, int originX, int originY);

    wxDC* dc;
    int originX;
    int originY;
};
