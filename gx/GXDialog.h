#pragma once
#include <wx/dialog.h>

#include <string>
#include <vector>

#include "gx/GXEventListener.h"

class GXButton;

// The dialog base of GX windows: bottom buttons "OK" and "Cancel", a modal
// run ending with 5100 (OK) or 5101 (Cancel), and the closing rules.
class GXDialog : public wxDialog, public GXEventListener {
public:
    static constexpr int kOk = 5100;
    static constexpr int kCancel = 5101;

    GXDialog(wxWindow* parent, const std::string& title, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE,
             const wxString& name = wxDialogNameStr);
    ~GXDialog() override;

    void addBottomButton(const std::string& label, const std::string& action);
    void removeBottomButton(const std::string& action);
    int showModal();

    virtual void onButton(wxCommandEvent& event);
    virtual void onSize(wxSizeEvent& event);
    virtual bool prepare();
    virtual void layout();
    virtual bool canFinish();

    bool handleGXEvent(void* source, const std::string& event, const std::string& data) override;

    std::vector<GXButton*> bottomButtons;
    bool modal = false;

protected:
    // Ends the modal loop with code, or destroys a modeless dialog.
    void finish(int code);

private:
    void onButtonEvent(wxCommandEvent& event) { onButton(event); }
    void onSizeEvent(wxSizeEvent& event) { onSize(event); }
    void onClose(wxCloseEvent& event);
};
