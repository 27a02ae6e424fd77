#pragma once
#include <wx/colour.h>

#include <cstdint>
#include <string>

// The style of a drawn cell text.
struct GXStyleRecord {
    GXStyleRecord() { reset(); }
    void reset() {
        name = "default";
        bold = 0;
        colour = wxColour(255, 255, 255, 255);
        alignment = 0;
        underline = 0;
    }

    std::string name;
    uint8_t bold;       // 1: bold
    wxColour colour;    // not used by the drawing
    int32_t alignment;  // 0 left, 1 right, 2 centred
    int32_t underline;  // above 0: underlined
};
