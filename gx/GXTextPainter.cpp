/*
 * drawText measures the whole text's width and one line's height, placeLines turns rectangle,
 * alignment and painter origin into a start point per line, and the lines are drawn in the style's
 * bold and underline, with the context's font put back afterwards. drawCellText draws in the
 * default style with only an alignment.
 */
#include "gx/GXTextPainter.h"

#include <wx/dc.h>

#include "core/ParseHelper.h"
#include "gx/GXText.h"

std::vector<GXTextPainter::Line> GXTextPainter::placeLines(const std::string& text, const wxRect& rect, int width,
                                                           int height, int alignment, int originX, int originY) {
    int x = originX + rect.x;
    const int y = originY + rect.y;
    // Example: rect.x 10, rect.width 100, text width 40, origin 0: right gives x 70, centred gives
    // 10 + 50 - 20 = 40.
    if (alignment == 1)
        x += rect.width - width;
    else if (alignment == 2)
        x += rect.width / 2 - width / 2;
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(text, pieces, "\n\r");
    std::vector<Line> lines;
    // All lines share one x, so each is aligned by the whole text's width, not its own, and they
    // step down by height from the rectangle's top.
    for (size_t i = 0; i < pieces.size(); ++i) lines.push_back({pieces[i], wxPoint(x, y + int(i) * height)});
    return lines;
}

void GXTextPainter::drawText(const std::string& text, const wxRect& rect, const GXStyleRecord& style) {
    if (!dc) return;
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(text, pieces, "\n\r");
    if (pieces.empty()) return;
    wxCoord w = 0, h = 0;
    dc->GetTextExtent(toWx(text), &w, nullptr);
    // The step is one line's height: the toolkit measures a text with line
    // breaks as all its lines.
    dc->GetTextExtent(toWx(pieces.front()), nullptr, &h);
    const auto lines = placeLines(text, rect, w, h, style.alignment, originX, originY);
    const wxFont saved = dc->GetFont();
    wxFont font = saved;
    if (style.underline > 0) font.SetUnderlined(true);
    if (style.bold == 1) font.SetWeight(wxFONTWEIGHT_BOLD);
    dc->SetFont(font);
    for (const auto& line : lines) dc->DrawText(toWx(line.text), line.at);
    dc->SetFont(saved);
}

void GXTextPainter::drawCellText(const std::string& text, const wxRect& rect, int alignment) {
    GXStyleRecord style;
    style.alignment = alignment;
    drawText(text, rect, style);
}
