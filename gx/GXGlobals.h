#pragma once
#include <map>
#include <string>
#include <vector>

#include "gx/GXAppState.h"

class GXEventListener;
class wxWindow;

// One message the user can switch off.
struct GXMessElement {
    explicit GXMessElement(const std::string& t) : text(t) {}
    bool show = true;
    std::string text;
};

// The framework's process-wide state.
class GXGlobals {
public:
    std::string getString(const std::string& key);
    void setString(const std::string& key, const std::string& value) { strings[key] = value; }
    std::string getPrefix() const { return prefix; }

    void clearMessageShows();
    std::string getMessageShows() const;
    void setMessageShows(const std::string& text);
    // Shows message n with a "Don't display this again." box; true on OK or
    // when the message is switched off. Throws OMException for a bad n.
    bool showMessage(int n);

    void fireEvent(const std::string& data, const std::string& event, void* source);
    // Starts command with arguments as its one argument (none when empty).
    // The command "explorer.exe" opens the folder given as argument with the
    // desktop's file manager. Throws OMException after telling the user.
    void execApp(const std::string& command, const std::string& arguments);

    std::string prefix;
    std::vector<GXEventListener*> listeners;
    wxWindow* mainWindow = nullptr;
    std::map<std::string, std::string> strings;
    std::vector<GXMessElement> messages;
    std::vector<std::string> cookies;
    std::string reportServer;
    GXAppState appState;
};

GXGlobals* getGXGlobals();
GXAppState* getGXAppState();
