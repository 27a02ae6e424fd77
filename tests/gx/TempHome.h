/*
 * Gives one test a home folder of its own: the constructor records HOME, XDG_CONFIG_HOME and
 * XDG_DOCUMENTS_DIR with whether each was set, creates a fresh folder and points HOME at it, and
 * the destructor puts each variable back and deletes the folder, ignoring errors. Copying is
 * deleted so that only one object restores and removes.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// A private HOME (and optional XDG_CONFIG_HOME) for one test; restores the
// previous values and removes the folder afterwards.
class TempHome {
public:
    TempHome() {
        // mkdtemp fills in the six X's in place and creates the folder; without it there is no
        // home, so construction throws.
        char tmpl[] = "/tmp/zorvik-gx.XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary home folder");
        dir = tmpl;
        save("HOME", oldHome, hadHome);
        save("XDG_CONFIG_HOME", oldConfig, hadConfig);
        save("XDG_DOCUMENTS_DIR", oldDocs, hadDocs);
        setenv("HOME", dir.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    ~TempHome() {
        restore("HOME", oldHome, hadHome);
        restore("XDG_CONFIG_HOME", oldConfig, hadConfig);
        restore("XDG_DOCUMENTS_DIR", oldDocs, hadDocs);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // A file that cannot be opened reads as empty.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string dir;

private:
    // had tells an unset variable from an empty one, so restore can unset it again.
    static void save(const char* name, std::string& value, bool& had) {
        const char* v = getenv(name);
        had = v != nullptr;
        if (v) value = v;
    }
    static void restore(const char* name, const std::string& value, bool had) {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    std::string oldHome, oldConfig, oldDocs;
    bool hadHome = false, hadConfig = false, hadDocs = false;
};
