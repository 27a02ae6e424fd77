#pragma once
#include <wx/combo.h>

#include <string>
#include <vector>

#include "gx/GXCZ.h"
#include "gx/GXField.h"

class GXOwnerPopup;
class GXRowSource;

// What a grid cell editor offers the combo it uses.
class GXComboCellEditor {
public:
    virtual ~GXComboCellEditor() = default;
    // Moves the grid to the next cell, or the previous one.
    virtual void nextCell(bool backwards) = 0;
};

// A drop-down list field over rows of (key, text): the user sees and picks
// texts, the program sets and reads keys. Typing narrows the list to the
// rows whose text starts with the typed text.
class GXCombo : public wxComboCtrl, public GXField, public GXCZ {
public:
    GXCombo(wxWindow* parent, int x, int y, int width, int height);
    GXCombo(wxWindow* parent, bool readOnly);
    GXCombo(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
            long style, const wxValidator& validator = wxDefaultValidator, const wxString& name = "comboBox");
    ~GXCombo() override;

    void addRow(const std::string& key, const std::string& text);
    void setRowSource(GXRowSource* source);
    bool filter(const std::string& prefix);
    void focusText();

    // GXField
    std::string getKey() override;
    void setKey(const std::string& key) override;
    std::string getValue() override;
    void setValue(const std::string& value) override;
    std::string getText() override;
    void setWindowName(const std::string& windowName) override;

    // GXCZ
    const std::vector<std::string>* rows() override;
    bool isEscaped() override { return escaped; }
    void revert() override;
    bool isKeyChosen() override { return keyChosen; }
    void afterDismiss() override {}
    void onSelected() override;
    void onPopupKey(wxKeyEvent& event, bool filter) override;
    void setKeyChosen(bool chosen) override { keyChosen = chosen; }
    std::string editText() override;
    void keyFromList(wxKeyEvent& event) override;
    void charFromList(wxKeyEvent& event) override;

    void OnButtonClick() override;

    GXRowSource* rowSource = nullptr;
    bool listOpened = false;
    std::string key;
    std::string lastText;
    bool filtered = false;
    std::vector<std::string> filteredLines;
    bool readOnly = false;
    GXComboCellEditor* cellEditor = nullptr;
    bool keyChosen = false;
    bool escaped = false;
    GXOwnerPopup* popup = nullptr;

private:
    void setUp();
    void onKeyDown(wxKeyEvent& event);
    void onChar(wxKeyEvent& event);
    void onSetFocus(wxFocusEvent& event);
    // The rules for a key press from the field or from the open list; true
    // when the key was used up.
    bool comboKey(wxKeyEvent& event);
    // Appends typed text while the list is open (or opens it).
    void typeText(const std::string& s);
    void popupReturn();
    void popupTab(bool backwards);
    void setText(const std::string& t);
    void send(const std::string& event, const std::string& data);
};

// A combo that fills itself from a data query.
class GXSelector : public GXCombo {
public:
    explicit GXSelector(wxWindow* parent) : GXCombo(parent, true) {}
    GXSelector(wxWindow* parent, int x, int y, int width, int height, int = 0, int = 0)
        : GXCombo(parent, x, y, width, height) {}

    void fill(const std::string& query);
};
