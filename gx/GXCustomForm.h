#pragma once
#include <map>
#include <string>
#include <vector>

#include "gx/GXDialog.h"
#include "gx/GXFormField.h"

class wxBoxSizer;

// A dialog described by a list of items instead of code. The controls are
// made when it is shown; afterwards values are read by item name.
class GXCustomForm : public GXDialog {
public:
    GXCustomForm(wxWindow* parent, const std::string& title, const std::string& text);
    ~GXCustomForm() override;

    void addItem(const std::string& name, const std::string& prompt, const std::string& key, int type, int x, int y,
                 int w, int h, const std::map<std::string, std::string>* events = nullptr);
    void addButton(const std::string& action, const std::string& label);
    void addCheckBox(const std::string& name, const std::string& prompt, int x, int y, int w, int h);
    void addTextBox(const std::string& name, const std::string& text, int x, int y, int w, int h);
    void addRowBreak();

    // The item's key ("true"/"false" for a check box), its text for a
    // hidden item; "error!" for an unknown name or an item without control.
    std::string getValue(const std::string& name) const;
    bool isTrue(const std::string& name) const { return getValue(name) == "true"; }

    void setValues(const std::string& text, int n) override;
    bool handleGXEvent(void* source, const std::string& event, const std::string& data) override;

    void onButton(wxCommandEvent& event) override;
    bool prepare() override;
    // The bottom buttons as the dialog base places them; before the controls
    // are built, the labels back at their items' positions.
    void layout() override;
    // Makes the controls and fits the form to them, with room for the
    // bottom buttons below.
    void buildControls();
    // The room the row of bottom buttons needs below the content: its width
    // with the margins, and its height with 10 pixels above and below.
    wxSize bottomButtonRoom() const;
    // When the form has report items, fetches their report from the report
    // server once into a new private temporary file (reportFile), removing
    // the previous one. Throws OMException.
    void refreshReport();

    std::vector<GXFormField> items;
    std::string reportPath = "/scripts/reports.php";
    wxBoxSizer* mainSizer = nullptr;
    // Where the last report was written; the file goes with the form.
    std::string reportFile;

private:
    // refreshReport for event handlers: a failure is shown, not thrown.
    void refreshShowingErrors();
    void dropControls();
};
