/*
 * Holds the settings as a text map that read fills from and write saves to a GXProfile, using the
 * stored app and profile names when empty ones are passed; only read stores the non-empty names it
 * is given. Typed getters and setters convert through ParseHelper, and the remaining helpers copy
 * entries between the map and the globals' message states or a listener's key.
 */
#include "gx/GXAppState.h"

#include <iostream>

#include "core/ParseHelper.h"
#include "gx/GXEventListener.h"
#include "gx/GXGlobals.h"
#include "gx/GXProfile.h"
#include "gx/SQLException.h"
#include "platform/Folders.h"

void GXAppState::read(const std::string& appName, const std::string& profileName) {
    if (!appName.empty()) app = appName;
    if (!profileName.empty()) profile = profileName;
    try {
        GXProfile p;
        p.load(app, profile);
        // File entries overwrite same-named keys; keys the file lacks keep their values.
        for (int i = 0; i < p.getCount(); ++i) values[p.getProperty(i).name] = p.getProperty(i).value;
    } catch (const SQLException&) {
        // No profile yet, or an unreadable one: the defaults stay.
    }
}

bool GXAppState::write(const std::string& appName, const std::string& profileName) {
    const std::string a = appName.empty() ? app : appName;
    const std::string p = profileName.empty() ? profile : profileName;
    try {
        GXProfile file;
        for (const auto& [key, value] : values) file.addProperty(key, value);
        file.save(a, p);
        // A success clears the reason of an earlier failure.
        lastError.clear();
        return true;
    } catch (const OMException& e) {
        lastError = e.message;
    } catch (const std::exception& e) {
        lastError = e.what();
    }
    std::cerr << "Settings not saved (" << a << "/" << p << "): " << lastError << "\n";
    return false;
}

std::string GXAppState::getString(const std::string& key, const std::string& def) const {
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
}

int GXAppState::getInt(const std::string& key, int def) const {
    auto it = values.find(key);
    // def applies only to a missing key; a stored text is converted by ParseHelper::stoi with -1
    // passed as its second argument.
    return it == values.end() ? def : ParseHelper::stoi(it->second, -1);
}

void GXAppState::setInt(const std::string& key, int value) { values[key] = ParseHelper::itos(value); }

std::string GXAppState::getProfileDir() {
    std::string folder = GXProfile::profileFolder(app, profile);
    if (!platform::makeFolders(folder, 0700)) throw SQLException("problem");
    return folder;
}

std::string GXAppState::getBinDir() const { return platform::programFolder(); }

void GXAppState::getMessageStates(const std::string& key) { getGXGlobals()->setMessageShows(values[key]); }

void GXAppState::setMessageStates(const std::string& key) { values[key] = getGXGlobals()->getMessageShows(); }

void GXAppState::saveFormKey(GXEventListener* listener) {
    if (!listener) return;
    // Example: prefix "app" and listener name "Form1" give the key "app.Form1.key".
    values[getGXGlobals()->getPrefix() + "." + listener->getName() + ".key"] = listener->getKey();
}
