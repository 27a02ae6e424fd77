/*
 * Cell editors for the grid. The text editor places a borderless GXEdit in the list and pushes a
 * ZZGXCEEvtHandler on it, so its keys reach the handler before the edit. An edit opens with
 * beginEdit, which stores the cell through loadCell, and closes with commit, which writes the text
 * back and sets row to -1.
 */
#include "gx/GXCE.h"

#include "gx/GXEdit.h"
#include "gx/ZZOwnerList.h"

wxIMPLEMENT_DYNAMIC_CLASS(ZZGXCEEvtHandler, wxEvtHandler);

ZZGXCEEvtHandler::ZZGXCEEvtHandler(ZZOwnerList* list_, GXCE* editor_) : list(list_), editor(editor_) {
    Bind(wxEVT_KEY_DOWN, &ZZGXCEEvtHandler::onKeyDown, this);
    Bind(wxEVT_CHAR, &ZZGXCEEvtHandler::onChar, this);
    Bind(wxEVT_KILL_FOCUS, &ZZGXCEEvtHandler::onKillFocus, this);
}

void ZZGXCEEvtHandler::onKeyDown(wxKeyEvent& event) {
    const int k = event.GetKeyCode();
    switch (k) {
        // Returning without Skip uses the key up; Return and keypad Enter are swallowed with no
        // action.
        case WXK_TAB: list->nextCell(event.ShiftDown()); return;
        case WXK_UP: list->moveSelection(-1); return;
        case WXK_DOWN: list->moveSelection(1); return;
        case WXK_ESCAPE: editor->cancel(); return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER: return;
        default: break;
    }
    if (k == WXK_DELETE || k == WXK_PAGEUP || k == WXK_PAGEDOWN || (k >= WXK_NUMPAD_HOME && k <= WXK_NUMPAD_DIVIDE)) {
        // As if pressed in the list itself.
        wxKeyEvent forwarded(event);
        // The copy names the list as its source and id so the list's handlers treat it as their
        // own key.
        forwarded.SetEventObject(list);
        forwarded.SetId(list->GetId());
        list->GetEventHandler()->ProcessEvent(forwarded);
        return;
    }
    event.Skip();
}

void ZZGXCEEvtHandler::onChar(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_ESCAPE:
        case WXK_TAB:
        case WXK_RETURN:
        // Swallows the characters of the keys handled on key down, so the edit does not also act
        // on them.
        case WXK_NUMPAD_ENTER: return;
        default: event.Skip();
    }
}

GXCEText::~GXCEText() {
    // The handler is taken off the window's stack before it is deleted.
    if (window && handler) window->RemoveEventHandler(handler);
    delete handler;
}

GXEdit* GXCEText::edit() const { return static_cast<GXEdit*>(window); }

void GXCEText::create(ZZOwnerList* list_) {
    list = list_;
    window = new GXEdit(list, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB);
    handler = new ZZGXCEEvtHandler(list, this);
    window->PushEventHandler(handler);
}

const std::string& GXCE::loadCell(int row_, int column_) {
    column = column_;
    row = row_;
    startText = list->getCellText(row, column);
    return startText;
}

void GXCEText::beginEdit(int row_, int column_) {
    edit()->setValue(loadCell(row_, column_));
    edit()->SetFocus();
    edit()->SelectAll();
}

void GXCEText::commit() {
    if (row == -1) return;
    list->setCellText(row, column, edit()->getValue());
    edit()->setValue("");
    row = -1;
}

void GXCEText::reset() { edit()->setValue(""); }

void GXCEText::cancel() { edit()->setValue(startText); }
