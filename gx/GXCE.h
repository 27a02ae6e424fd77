#pragma once
#include <wx/event.h>

#include <string>

class GXEdit;
class ZZOwnerList;
class wxWindow;

// A cell editor of the grid: a window placed over a cell that loads the
// cell's text, writes the edited text back and can put the starting text
// back.
class GXCE {
public:
    virtual ~GXCE() = default;
    virtual wxWindow* getWindow() { return window; }
    // Creates the editor window as a child of the list.
    virtual void create(ZZOwnerList* list) = 0;
    // Loads the cell into the editor and gives it the keyboard focus.
    virtual void beginEdit(int row, int column) = 0;
    // Writes the editor's text into the cell the edit began on; ends the edit.
    virtual void commit() = 0;
    // Empties the editor.
    virtual void reset() = 0;
    // Puts the starting text back; the edit stays open.
    virtual void cancel() = 0;

    // Opens the edit on (row, column): stores them and the cell's text.
    const std::string& loadCell(int row, int column);

    ZZOwnerList* list = nullptr;
    int minWidth = 0;
    int row = -1;  // -1: no edit open
    int column = 0;
    std::string startText;
    wxWindow* window = nullptr;
};

// Turns the keys of a text cell editor into grid navigation: Tab and
// Shift+Tab move between cells, Up and Down move the selection, Escape
// cancels, Delete and the page and keypad keys go to the list.
class ZZGXCEEvtHandler : public wxEvtHandler {
public:
    ZZGXCEEvtHandler() = default;
    ZZGXCEEvtHandler(ZZOwnerList* list, GXCE* editor);

    ZZOwnerList* list = nullptr;
    GXCE* editor = nullptr;

private:
    void onKeyDown(wxKeyEvent& event);
    void onChar(wxKeyEvent& event);
    void onKillFocus(wxFocusEvent& event) { event.Skip(); }

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(ZZGXCEEvtHandler);
};

// The default cell editor: a borderless one-line GXEdit.
class GXCEText : public GXCE {
public:
    ~GXCEText() override;
    void create(ZZOwnerList* list) override;
    void beginEdit(int row, int column) override;
    void commit() override;
    void reset() override;
    void cancel() override;

    GXEdit* edit() const;

private:
    ZZGXCEEvtHandler* handler = nullptr;
};
