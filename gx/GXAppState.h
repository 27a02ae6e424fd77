#pragma once
#include <map>
#include <string>

class GXEventListener;

// The process's settings: key texts to value texts, kept in the profile file.
class GXAppState {
public:
    virtual ~GXAppState() = default;

    // Merges the profile file into the map; a missing or unreadable file
    // leaves the map as it is.
    void read(const std::string& app, const std::string& profile);
    // Saves the map; false (and a line on the error stream) when it could not
    // be saved. Never throws, so it is safe in destructors.
    bool write(const std::string& app, const std::string& profile);

    std::string getString(const std::string& key, const std::string& def) const;
    void setString(const std::string& key, const std::string& value) { values[key] = value; }
    int getInt(const std::string& key, int def) const;
    void setInt(const std::string& key, int value);

    // Creates the profile folder when missing; throws SQLException.
    std::string getProfileDir();
    std::string getBinDir() const;

    void getMessageStates(const std::string& key);
    void setMessageStates(const std::string& key);
    void saveFormKey(GXEventListener* listener);

    std::map<std::string, std::string> values;
    std::string app;
    std::string profile;
    // The reason of the last failed write.
    std::string lastError;
};
