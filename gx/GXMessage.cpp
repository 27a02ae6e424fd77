/*
 * Shows message boxes and a file-open dialog, and every box first offers the platform message hook
 * the chance to answer in place of the toolkit. box and confirm go through show; choose builds its
 * own dialog so it can relabel the three buttons.
 */
#include "gx/GXMessage.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "gx/GXGlobals.h"
#include "gx/GXText.h"
#include "platform/MessageHook.h"

int GXMessage::show(const std::string& text, const std::string& caption, long style) {
    if (auto hook = platform::messageHook()) return hook(text, caption, style);
    // With a null parent the box is not tied to the main window.
    return wxMessageBox(toWx(text), toWx(caption), style, nullptr);
}

void GXMessage::box(const std::string& text) { show(text, "Message", wxOK | wxCENTRE); }

bool GXMessage::confirm(const std::string& text) {
    return show(text, "Confirm", wxYES_NO | wxICON_QUESTION) == wxYES;
}

int GXMessage::choose(const std::string& text, const std::string& yes, const std::string& no,
                      const std::string& cancel) {
    constexpr long kStyle = wxYES_NO | wxCANCEL | wxICON_QUESTION;
    // The hook gets the style without wxCENTRE, and its answer is returned unmapped.
    if (auto hook = platform::messageHook()) return hook(text, "Confirm", kStyle);
    wxMessageDialog dlg(getGXGlobals()->mainWindow, toWx(text), "Confirm", kStyle | wxCENTRE);
    dlg.SetYesNoCancelLabels(toWx(yes), toWx(no), toWx(cancel));
    // ShowModal answers in wxID_ codes; they are mapped onto wxYES, wxNO and wxCANCEL, the codes
    // wxMessageBox and show use.
    switch (dlg.ShowModal()) {
        case wxID_YES: return wxYES;
        case wxID_NO: return wxNO;
        default: return wxCANCEL;
    }
}

std::string GXMessage::chooseFile(const std::string& message, const std::string& wildcard) {
    // wxFD_FILE_MUST_EXIST limits the choice to existing files; a cancelled dialog gives "".
    wxFileDialog dlg(getGXGlobals()->mainWindow, toWx(message), wxEmptyString, wxEmptyString, toWx(wildcard),
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dlg.ShowModal() != wxID_OK) return "";
    return fromWx(dlg.GetPath());
}
