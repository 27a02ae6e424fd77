/*
 * Gives tests an RAII record of toolkit assertion failures, a throwaway folder tree under /tmp,
 * and a way to reach a modal browse dialog from inside a running modal step. The catcher and the
 * tree cannot be copied, because each one owns either a swapped global handler or a folder on
 * disk. Failures are stored as "condition: message" only while a catcher lives.
 */
#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <wx/debug.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gx/GXDialogBrowseFiles.h"

// Collects the toolkit's failed assertions while it lives (instead of the
// toolkit's own assert dialog).
class AssertCatcher {
public:
    AssertCatcher() {
        current = this;
        // The previous handler is kept so the destructor can restore it. The static current tells
        // the plain-function handler which catcher to fill.
        previous = wxSetAssertHandler(&AssertCatcher::handle);
    }
    ~AssertCatcher() {
        wxSetAssertHandler(previous);
        current = nullptr;
    }
    AssertCatcher(const AssertCatcher&) = delete;
    AssertCatcher& operator=(const AssertCatcher&) = delete;
    std::vector<std::string> messages;

private:
    static void handle(const wxString& file, int line, const wxString& func, const wxString& cond,
                       const wxString& msg) {
        (void)file;
        (void)line;
        (void)func;
        // Once no catcher lives, failures are dropped.
        if (current) current->messages.push_back(cond.ToStdString() + ": " + msg.ToStdString());
    }
    static inline AssertCatcher* current = nullptr;
    wxAssertHandler_t previous = nullptr;
};

// A temporary folder tree: alpha, beta/inner, Grüße, .hidden and a plain
// file. Removed afterwards.
class FolderTree {
public:
    FolderTree() {
        char tmpl[] = "/tmp/zorvik-browse.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so tmpl then holds the path it created.
        if (!mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
        dir = tmpl;
        for (const char* sub : {"alpha", "beta/inner", "Gr\xC3\xBC\xC3\x9F" "e", ".hidden"})
            std::filesystem::create_directories(dir + "/" + sub);
        // The file gives the tree one entry that is not a folder.
        std::ofstream(dir + "/plain.txt") << "x";
    }
    ~FolderTree() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(dir, ec);
    }
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;
    std::string dir;
};

// The browse dialog now running modally, if any.
inline GXDialogBrowseFiles* openBrowseDialog() {
    // The first top-level browse dialog that is modal is returned.
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<GXDialogBrowseFiles*>(w); d && d->IsModal()) return d;
    return nullptr;
}
