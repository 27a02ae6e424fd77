/*
 * Converts dates between the toolkit's wxDateTime and the texts "%Y-%m-%d" and "%m/%d/%y". It also
 * wraps the toolkit's drop-down date control as a GX field whose key and value are the ISO text.
 */
#include "gx/GXDatePicker.h"

#include "gx/GXEventListener.h"
#include "gx/GXText.h"

namespace {

// Formatting an invalid date asserts in the toolkit; its text is empty.
std::string formatDate(const wxDateTime& date, const char* format) {
    return date.IsValid() ? fromWx(date.Format(format)) : std::string();
}

// The number in exactly n ASCII digits at text[pos]; -1 when they are not there.
int digitsAt(const std::string& text, size_t pos, size_t n) {
    // Asking for digits past the end gives -1, so a short text fails instead of being read out of
    // range.
    if (pos + n > text.size()) return -1;
    int value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        // Digits accumulate left to right, so "07" gives 0, then 7.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string dateToText(const wxDateTime& date) { return formatDate(date, "%Y-%m-%d"); }

wxDateTime textToDate(const std::string& text) {
    int year = -1, month = -1, day = -1;
    // Only these exact lengths and separator positions are tried; any other shape leaves all three
    // parts at -1.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        year = digitsAt(text, 0, 4);
        month = digitsAt(text, 5, 2);
        day = digitsAt(text, 8, 2);
    } else if (text.size() == 8 && text[2] == '/' && text[5] == '/') {
        month = digitsAt(text, 0, 2);
        day = digitsAt(text, 3, 2);
        year = digitsAt(text, 6, 2);
        // The pivot is 69: "68" becomes 2068 and "69" becomes 1969.
        if (year >= 0) year += year < 69 ? 2000 : 1900;
    }
    // A part that failed to read is -1 and is rejected here; so is year 0000.
    if (year < 1 || month < 1 || month > 12 || day < 1) return wxInvalidDateTime;
    const auto m = wxDateTime::Month(month - 1);
    // Day 30 with month 02 is refused, since February has at most 29 days.
    if (day > wxDateTime::GetNumberOfDays(m, year)) return wxInvalidDateTime;
    return wxDateTime(wxDateTime::wxDateTime_t(day), m, year);
}

std::string isoToUsDate(const std::string& text) {
    if (text.empty()) return std::string();
    return formatDate(textToDate(text), "%m/%d/%y");
}

GXDatePicker::GXDatePicker(wxWindow* parent, int x, int y, int* width)
    : wxDatePickerCtrl(parent, wxID_ANY, wxDateTime::Today(), wxPoint(x, y), wxDefaultSize, wxDP_DROPDOWN,
                       wxDefaultValidator, "datectrl") {
    Bind(wxEVT_DATE_CHANGED, &GXDatePicker::onDateChanged, this);
    // The width the toolkit chose is handed back for the caller's layout.
    if (width) *width = GetSize().x;
}

std::string GXDatePicker::getValue() { return dateToText(GetValue()); }

void GXDatePicker::setValue(const std::string& value) {
    if (value.empty()) return;
    const wxDateTime date = textToDate(value);
    // A text that is no date leaves the shown date unchanged.
    if (date.IsValid()) SetValue(date);
}

std::string GXDatePicker::getText() { return isoToUsDate(getValue()); }

void GXDatePicker::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXDatePicker::onDateChanged(wxDateEvent&) {
    if (listener) listener->handleGXEvent(this, "dateChange", getValue());
}
