#pragma once
#include <string>

// Receives the named events of GX controls and windows: the sender, the
// event name and a data text.
class GXEventListener {
public:
    virtual ~GXEventListener() = default;
    virtual std::string getName() { return std::string(); }
    virtual std::string getKey() { return std::string(); }
    virtual std::string getValue(const std::string& name) {
        (void)name;
        return std::string();
    }
    virtual bool handleGXEvent(void* source, const std::string& event, const std::string& data) = 0;
    virtual void setValues(const std::string& text, int n) {
        (void)text;
        (void)n;
    }
    virtual void refresh() {}
    virtual void refresh(const std::string& what) { (void)what; }
    virtual std::string getTitle() { return getName(); }
};
