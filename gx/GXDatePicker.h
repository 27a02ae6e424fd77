#pragma once
#include <wx/dateevt.h>
#include <wx/datectrl.h>
#include <wx/datetime.h>

#include <string>

#include "gx/GXField.h"

// The date as "%Y-%m-%d" in local time; the empty text for an invalid date.
std::string dateToText(const wxDateTime& date);
// The date of a text that is exactly "%Y-%m-%d" or "%m/%d/%y" (two-digit
// years 69-99 in the 1900s, 00-68 in the 2000s) at 00:00 local time;
// invalid for any other text and for days that do not exist.
wxDateTime textToDate(const std::string& text);
// The date of the text as "%m/%d/%y"; the empty text when the text is empty
// or cannot be read as a date.
std::string isoToUsDate(const std::string& text);

// A drop-down date field whose value is the date as "%Y-%m-%d". Reports
// ("dateChange", value) when the user changes the date.
class GXDatePicker : public wxDatePickerCtrl, public GXField {
public:
    // At (x, y) with the toolkit's size, showing today; the control's width
    // is handed back in width.
    GXDatePicker(wxWindow* parent, int x, int y, int* width);

    std::string getKey() override { return getValue(); }
    void setKey(const std::string& key) override { setValue(key); }
    std::string getValue() override;
    // The empty text and texts that are no date leave the date as it is.
    void setValue(const std::string& value) override;
    std::string getText() override;
    void setWindowName(const std::string& windowName) override;

private:
    void onDateChanged(wxDateEvent& event);
};
