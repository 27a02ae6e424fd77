#include "gx/GXDatePicker.h"

#include "gx/GXEventListener.h"
#include "gx/GXText.h"

namespace {

// Formatting an invalid date asserts in the toolkit; its text is empty.
std::string formatDate(const wxDateTime& date, const char* format) {
    return date.IsValid() ? fromWx(date.Format(format)) : std::string();
}

}  // namespace

std::string dateToText(const wxDateTime& date) { return formatDate(date, "%Y-%m-%d"); }

wxDateTime textToDate(const std::string& text) {
    wxDateTime date;
    const wxString s = toWx(text);
    wxString::const_iterator end;
    if (!date.ParseDate(s, &end)) return wxInvalidDateTime;
    return date;
}

std::string isoToUsDate(const std::string& text) {
    if (text.empty()) return std::string();
    return formatDate(textToDate(text), "%m/%d/%y");
}

GXDatePicker::GXDatePicker(wxWindow* parent, int x, int y, int* width)
    : wxDatePickerCtrl(parent, wxID_ANY, wxDateTime::Today(), wxPoint(x, y), wxDefaultSize, wxDP_DROPDOWN,
                       wxDefaultValidator, "datectrl") {
    Bind(wxEVT_DATE_CHANGED, &GXDatePicker::onDateChanged, this);
    if (width) *width = GetSize().x;
}

std::string GXDatePicker::getValue() { return dateToText(GetValue()); }

void GXDatePicker::setValue(const std::string& value) {
    if (value.empty()) return;
    const wxDateTime date = textToDate(value);
    if (date.IsValid()) SetValue(date);
}

std::string GXDatePicker::getText() { return isoToUsDate(getValue()); }

void GXDatePicker::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

void GXDatePicker::onDateChanged(wxDateEvent&) {
    if (listener) listener->handleGXEvent(this, "dateChange", getValue());
}
