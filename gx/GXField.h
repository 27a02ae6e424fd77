#pragma once
#include <string>

class GXEventListener;

// The part every GX control carries beside its toolkit window: a field name,
// a listener and access to the control's key and value as text.
class GXField {
public:
    virtual ~GXField() = default;
    virtual std::string getKey() { return "error"; }
    virtual void setKey(const std::string& key) { (void)key; }
    virtual std::string getValue() { return "error"; }
    virtual void setValue(const std::string& value) { (void)value; }
    virtual std::string getText() { return "error"; }
    virtual void setListener(GXEventListener* l) { listener = l; }
    virtual std::string getName() { return name; }
    virtual void setName(const std::string& n) { name = n; }
    // Gives the text to the control's toolkit window as its window name.
    virtual void setWindowName(const std::string& windowName) = 0;

    GXEventListener* listener = nullptr;
    std::string name;
};
