#pragma once
#include <string>
#include <vector>

class wxKeyEvent;

// How a combo's drop-down list talks back to its combo.
class GXCZ {
public:
    virtual ~GXCZ() = default;
    // The row lines the list shows; null when there are none.
    virtual const std::vector<std::string>* rows() = 0;
    virtual bool isEscaped() = 0;
    virtual void revert() = 0;
    virtual bool isKeyChosen() = 0;
    virtual void setKey(const std::string& key) = 0;
    virtual void afterDismiss() = 0;
    virtual void setValue(const std::string& value) = 0;
    virtual std::string getValue() = 0;
    virtual void onSelected() = 0;
    virtual void onPopupKey(wxKeyEvent& event, bool filter) = 0;
    virtual void setKeyChosen(bool chosen) = 0;
    virtual std::string editText() = 0;
    virtual void rowHook(int row) { (void)row; }
    virtual void idle() {}
    // Keys and characters that reach the open list (on GTK it has the focus).
    virtual void keyFromList(wxKeyEvent& event) { onPopupKey(event, false); }
    virtual void charFromList(wxKeyEvent& event) = 0;
};
