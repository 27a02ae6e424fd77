#pragma once
#include <wx/listctrl.h>

#include <string>

class GXEventListener;

// The toolkit list control; reports ("GXListCtrl", "onActivated") when an
// entry is activated and ("GXListCtrl", "onSelectItem") when one is selected.
class GXListCtrl : public wxListCtrl {
public:
    GXListCtrl(wxWindow* parent, long style);

    // The text of the first selected entry; empty when none is selected.
    std::string getSelectedText() const;
    // The text (first column) of an entry; empty for no such entry.
    std::string itemText(long item) const;

    GXEventListener* listener = nullptr;
    // The entry of the last activation, set before the listener hears of it;
    // -1 before any.
    long activatedItem = -1;

private:
    void onActivated(wxListEvent& event);
    void onSelected(wxListEvent& event);
};
