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

    GXEventListener* listener = nullptr;

private:
    void onActivated(wxListEvent& event);
    void onSelected(wxListEvent& event);
};
