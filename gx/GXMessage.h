#pragma once
#include <string>

// Message boxes. All of them go through the platform message hook when one
// is set.
class GXMessage {
public:
    // "Message" box with an OK button.
    static void box(const std::string& text);
    // "Confirm" box with Yes and No; true for Yes.
    static bool confirm(const std::string& text);
    // "Confirm" box with three buttons labelled yes, no and cancel; the
    // answer as wxYES, wxNO or wxCANCEL (a box closed otherwise: wxCANCEL).
    static int choose(const std::string& text, const std::string& yes, const std::string& no,
                      const std::string& cancel);
    // Any box: the toolkit's style bits in, its answer code out.
    static int show(const std::string& text, const std::string& caption, long style);
    // A file-open dialog under the main window; the chosen path or "".
    static std::string chooseFile(const std::string& message, const std::string& wildcard);
};
