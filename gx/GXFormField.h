#pragma once
#include <map>
#include <string>
#include <vector>

class GXField;
class GXStatic;
class wxSizer;
class wxWindow;

// Item kinds of a form.
enum GXFieldType {
    GXFT_UNKNOWN = -1,
    GXFT_TEXT = 0,
    GXFT_DATE = 1,
    GXFT_SELECTOR = 2,
    GXFT_SORT = 3,
    GXFT_BUTTON = 4,
    GXFT_LISTBOX = 5,
    GXFT_DIRPICKER = 6,
    GXFT_PASSWORD = 7,
    GXFT_STATIC = 9,
    GXFT_TEXTBOX = 10,
    GXFT_PLAINTEXT = 11,
    GXFT_CHECKBOX = 14,
    GXFT_HIDDEN = 15,
    GXFT_REPORT = 16,
    GXFT_ROWBREAK = 17,
};

// One item of a form: what control to make, where, and with what values.
struct GXFormField {
    std::string name;    // for a button: its label
    std::string prompt;  // for a button: its action
    int x = 0, y = 0, w = 0, h = 0;
    int type = 0;
    std::string key;
    GXField* control = nullptr;
    GXStatic* label = nullptr;
    wxWindow* window = nullptr;
    std::string query;
    std::map<std::string, std::string> events;
    std::string text;
    std::vector<std::string> fields;
    std::vector<std::string> titles;

    // The control factory, laid out in a row sizer (none: fixed positions).
    // Returns the control's window, or null when the item makes none.
    wxWindow* createControl(wxWindow* parent, wxSizer* row);
    wxWindow* createControlAt(wxWindow* parent, int labelWidth);
    void moveLabel();
    // Fills the item from a description such as "type=text name=cust x=10".
    void parse(const std::string& description);
    static int typeFromName(const std::string& name);
};
