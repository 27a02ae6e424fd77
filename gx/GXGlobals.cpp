/*
 * Keeps the framework's process-wide GXGlobals as a function-local static built on first use, and
 * reaches the app state through it. The methods keep a per-message show switch that can be saved
 * and restored as a comma list. They also broadcast events to the registered listeners and start
 * external commands, reporting a failed start by message box and exception.
 */
#include "gx/GXGlobals.h"

#include <wx/msgdlg.h>

#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXEventListener.h"
#include "gx/GXMessage.h"
#include "gx/GXPlatform.h"
#include "platform/Process.h"

GXGlobals* getGXGlobals() {
    static GXGlobals globals;
    return &globals;
}

GXAppState* getGXAppState() { return &getGXGlobals()->appState; }

// The map's operator[] inserts an empty value for an unknown key, so a lookup also adds the key.
std::string GXGlobals::getString(const std::string& key) { return strings[key]; }

void GXGlobals::clearMessageShows() {
    for (auto& m : messages) m.show = true;
}

std::string GXGlobals::getMessageShows() const {
    std::string out;
    // One "1," or "0," per message in order; for example, three messages with the middle one off
    // give "1,0,1,".
    for (const auto& m : messages) out += m.show ? "1," : "0,";
    return out;
}

void GXGlobals::setMessageShows(const std::string& text) {
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(text, pieces, ", ");
    // Pieces beyond the message count are ignored, messages without a piece keep their switch, and
    // any piece other than "0" turns its message on.
    for (size_t i = 0; i < pieces.size() && i < messages.size(); ++i) messages[i].show = pieces[i] != "0";
}

void GXGlobals::fireEvent(const std::string& data, const std::string& event, void* source) {
    const auto copy = listeners;  // a listener may unregister itself
    for (GXEventListener* l : copy) l->handleGXEvent(source, event, data);
}

void GXGlobals::execApp(const std::string& command, const std::string& arguments) {
    const std::string line = arguments.empty() ? command : command + " " + arguments;
    std::string error;
    int pid = -1;
    // "explorer.exe" in any letter case goes to the desktop opener; with no arguments the current
    // folder is opened.
    if (ParseHelper::toLower(command) == "explorer.exe") {
        const std::string folder = GXPlatform::openTarget(arguments.empty() ? "." : arguments);
        if (folder.empty())
            error = "Not a folder: " + arguments;
        else
            pid = GXPlatform::startOpener(folder, &error);
    } else {
        std::vector<std::string> argv{command};
        if (!arguments.empty()) argv.push_back(arguments);
        pid = platform::spawnDetached(argv, &error);
    }
    // Only a positive process id counts as a successful start.
    if (pid > 0) return;
    GXMessage::show(error, "Error", wxOK | wxICON_INFORMATION);
    throw OMException("Can't run command " + line + ". Try checking your ssap variable in your profile");
}
