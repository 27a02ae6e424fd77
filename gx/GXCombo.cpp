/*
 * A drop-down field over (key, text) rows held in a reference-counted GXRowSource and shown by a
 * GXOwnerPopup. Key presses from the field and from the open list both go through comboKey: typed
 * characters are appended by typeText and narrow the rows through filter, and Return and Tab close
 * the list, moving the grid instead of the focus when a cellEditor is set. setKey shows a key's
 * text, setValue records it as lastText for revert, and listOpened picks whether getText reads the
 * popup or the field. GXSelector fills the rows from a query.
 */
#include "gx/GXCombo.h"

#include <wx/textctrl.h>

#include "core/OMException.h"
#include "core/ParseHelper.h"
#include "gx/GXEventListener.h"
#include "gx/GXMessage.h"
#include "gx/GXOwnerPopup.h"
#include "gx/GXRowSource.h"
#include "gx/GXText.h"
#include "gx/ReportContext.h"

namespace {

// The character a keypad key types, or 0.
char keypadChar(int code) {
    // Example: WXK_NUMPAD7 gives '7'; keys outside these give 0.
    if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9) return char('0' + (code - WXK_NUMPAD0));
    switch (code) {
        case WXK_NUMPAD_MULTIPLY: return '*';
        case WXK_NUMPAD_ADD: return '+';
        case WXK_NUMPAD_SUBTRACT: return '-';
        case WXK_NUMPAD_DECIMAL: return '.';
        case WXK_NUMPAD_DIVIDE: return '/';
        default: return 0;
    }
}

// The text typed by a character event, or "" for keys that type nothing.
std::string typedText(const wxKeyEvent& event) {
    const wxChar c = event.GetUnicodeKey();
    // Control codes, DEL and Ctrl or Alt combinations type nothing and go on to default handling.
    if (c == WXK_NONE || c < 32 || c == 127 || event.ControlDown() || event.AltDown()) return "";
    return fromWx(wxString(c));
}

// The text without its last character (not just its last byte).
std::string dropLastChar(const std::string& t) {
    size_t n = t.size();
    if (n == 0) return t;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the last character's lead byte: "aé"
    // (61 C3 A9) moves n from 2 to 1 and gives "a".
    --n;
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
    return t.substr(0, n);
}

}  // namespace

GXCombo::GXCombo(wxWindow* parent, int x, int y, int width, int height)
    : wxComboCtrl(parent, wxID_ANY, wxEmptyString, wxPoint(x, y), wxSize(width, height), wxTE_PROCESS_ENTER,
                  wxDefaultValidator, "comboBox") {
    setUp();
}

GXCombo::GXCombo(wxWindow* parent, bool readOnly_)
    : wxComboCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                  wxTE_PROCESS_ENTER | (readOnly_ ? wxCB_READONLY : 0), wxDefaultValidator, "comboBox"),
      readOnly(readOnly_) {
    setUp();
}

// Enter is always processed, and readOnly follows the read-only style bit.
GXCombo::GXCombo(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                 long style, const wxValidator& validator, const wxString& name)
    : wxComboCtrl(parent, id, value, pos, size, style | wxTE_PROCESS_ENTER, validator, name),
      readOnly((style & wxCB_READONLY) != 0) {
    setUp();
}

void GXCombo::setUp() {
    popup = new GXOwnerPopup(this);
    popup->font = GetFont();
    popup->rowHeight = GetCharHeight() + 3;
    SetPopupControl(popup);
    SetPopupMinWidth(200);
    SetPopupMaxHeight(200);
    Bind(wxEVT_KEY_DOWN, &GXCombo::onKeyDown, this);
    Bind(wxEVT_CHAR, &GXCombo::onChar, this);
    Bind(wxEVT_SET_FOCUS, &GXCombo::onSetFocus, this);
}

GXCombo::~GXCombo() {
    // The popup's back pointer is cleared so it no longer reaches this combo.
    if (IsPopupShown()) HidePopup();
    if (popup) popup->combo = nullptr;
    if (rowSource) rowSource->release();
    rowSource = nullptr;
}

void GXCombo::send(const std::string& event, const std::string& data) {
    if (listener) listener->handleGXEvent(this, event, data);
}

void GXCombo::addRow(const std::string& rowKey, const std::string& text) {
    if (!rowSource) {
        rowSource = new GXRowSource;
        rowSource->addRef();
    }
    rowSource->addRow(rowKey, text);
    popup->syncCount();
}

void GXCombo::setRowSource(GXRowSource* source) {
    if (!source) return;
    source->addRef();  // before the release: it may be the source we hold
    if (rowSource) rowSource->release();
    rowSource = source;
    filtered = false;
    filteredLines.clear();
    popup->syncCount();
}

const std::vector<std::string>* GXCombo::rows() {
    if (!rowSource) return nullptr;
    return filtered ? &filteredLines : &rowSource->lines;
}

bool GXCombo::filter(const std::string& prefix) {
    if (!rowSource) return false;
    // Example: rows "Apple", "Apricot", "Banana" and prefix "Ap" keep the first two and select row
    // 0; true means some row matched. Filtering also marks the list open, so getText reads the
    // popup.
    listOpened = true;
    filtered = true;
    filteredLines.clear();
    for (const auto& line : rowSource->lines)
        if (ParseHelper::startsWith(GXRowSource::lineText(line), prefix, true)) filteredLines.push_back(line);
    // Before the popup window exists only the stored lines change.
    if (popup->isCreated()) {
        popup->SetItemCount(filteredLines.size());
        popup->SetSelection(filteredLines.empty() ? wxNOT_FOUND : 0);
        popup->Refresh();
    }
    return !filteredLines.empty();
}

void GXCombo::focusText() {
    if (wxTextCtrl* text = GetTextCtrl()) {
        text->SetFocus();
        text->SelectAll();
    } else {
        SetFocus();
    }
}

std::string GXCombo::getKey() {
    // A set key wins; otherwise the key of the selected row among the rows shown, or "" when
    // nothing valid is selected.
    if (!key.empty()) return key;
    const int n = popup->isCreated() ? popup->GetSelection() : wxNOT_FOUND;
    const std::vector<std::string>* r = rows();
    if (n == wxNOT_FOUND || !r || n >= int(r->size())) return "";
    return GXRowSource::lineKey((*r)[size_t(n)]);
}

void GXCombo::setKey(const std::string& k) {
    keyChosen = true;
    key = GXRowSource::cleanKey(k);
    // An empty key clears the field and the selection, then still goes through the lookup below.
    if (key.empty()) {
        setValue("");
        if (popup->isCreated()) popup->SetSelection(wxNOT_FOUND);
    }
    if (rowSource) {
        auto it = rowSource->keyToText.find(key);
        if (it != rowSource->keyToText.end()) {
            setValue(it->second);
            return;
        }
    }
    // A key with no row shows as text itself: key "7" with no such row shows "7".
    setValue(key);
}

std::string GXCombo::getValue() { return fromWx(GetValue()); }

void GXCombo::setText(const std::string& t) { ChangeValue(toWx(t)); }

void GXCombo::setValue(const std::string& value) {
    setText(value);
    // The caret goes to the start; listOpened false makes getText read the field again; lastText
    // is what revert restores.
    SetInsertionPoint(0);
    listOpened = false;
    lastText = value;
}

// rowText(-1) is used while the list has been opened since the last setValue.
std::string GXCombo::getText() { return listOpened ? popup->rowText(-1) : getValue(); }

void GXCombo::setWindowName(const std::string& windowName) { SetName(toWx(windowName)); }

std::string GXCombo::editText() { return getValue(); }

void GXCombo::revert() {
    setValue(lastText);
    SetValue(toWx(lastText));  // this time with the text-changed event
    escaped = false;
}

void GXCombo::onSelected() {
    const std::string k = getKey();
    // A row with key "-100" is not a choice: it calls toggle on the row source, clears the key and
    // resyncs the popup, with no select event.
    if (k == "-100") {
        if (rowSource) {
            try {
                rowSource->toggle();
            } catch (const OMException& e) {
                GXMessage::box(e.message);
            }
        }
        setKey("");
        popup->syncCount();
        return;
    }
    send("", "select");
}

void GXCombo::OnButtonClick() {
    // The button shows the full list, unfiltered.
    listOpened = true;
    filtered = false;
    popup->syncCount();
    wxComboCtrl::OnButtonClick();
}

void GXCombo::typeText(const std::string& s) {
    if (s.empty()) return;
    // Example: field "ap" plus typed "r" sets "apr", filters on it and puts the caret at the end;
    // in a cell editor the list opens first.
    if (cellEditor && !IsPopupShown()) ShowPopup();
    const std::string t = editText() + s;
    setText(t);
    filter(t);
    if (!IsPopupShown()) ShowPopup();
    SetInsertionPointEnd();
}

void GXCombo::popupReturn() {
    // The selection is read before the list hides and its text is copied into the field after.
    const int n = popup->isCreated() ? popup->GetSelection() : wxNOT_FOUND;
    HidePopup(true);
    if (n != wxNOT_FOUND && popup->rowCount() > 0) setText(popup->rowText(n));
    // In a cell editor the grid moves before the listener gets nav/return and the selection.
    if (cellEditor) cellEditor->nextCell(false);
    send("nav", "return");
    onSelected();
}

void GXCombo::popupTab(bool backwards) {
    HidePopup(true);
    // In a cell editor Tab only moves the grid: no event goes to the listener.
    if (cellEditor) {
        cellEditor->nextCell(backwards);
        return;
    }
    Navigate(wxNavigationKeyEvent::IsForward | wxNavigationKeyEvent::FromTab);
    send("nav", "return");
    onSelected();
}

void GXCombo::onPopupKey(wxKeyEvent& event, bool) {
    const std::string t = editText();
    // escaped holds only for the Escape just handled; any other key clears it.
    escaped = false;
    int k = event.GetKeyCode();
    if (char c = keypadChar(k)) {
        typeText(std::string(1, c));
        return;
    }
    if (k == WXK_NUMPAD_ENTER) k = WXK_RETURN;
    switch (k) {
        case WXK_ESCAPE:
            escaped = true;
            setText(t);
            HidePopup(true);
            return;
        case WXK_RETURN: popupReturn(); return;
        case WXK_TAB: popupTab(event.ShiftDown()); return;
        case WXK_BACK:
            // Backspace on an empty text does nothing; otherwise it refilters on the shorter text.
            if (t.empty()) return;
            {
                const std::string shorter = dropLastChar(t);
                setText(shorter);
                filter(shorter);
                SetInsertionPointEnd();
            }
            return;
        default:
            break;
    }
    // Navigation, function and modifier keys type nothing; printable keys
    // arrive as character events.
    if (k < 32 || k >= WXK_START) return;
    event.Skip();
}

bool GXCombo::comboKey(wxKeyEvent& event) {
    const int k = event.GetKeyCode();
    // Without a cell editor, or for the Shift key alone, only Return with a listener is taken
    // here, sent as kb/return.
    if (!cellEditor || k == WXK_SHIFT) {
        if (k == WXK_RETURN && listener) {
            send("kb", "return");
            return true;
        }
    } else {
        // In a cell editor any other key first opens the list; Tab then closes it and moves the
        // grid, and Return sends nav/return only.
        if (!IsPopupShown()) ShowPopup();
        if (k == WXK_TAB) {
            HidePopup(true);
            cellEditor->nextCell(event.ShiftDown());
            send("nav", "tab");
            return true;
        }
        if (k == WXK_RETURN) {
            send("nav", "return");
            return true;
        }
    }
    if (IsPopupShown()) {
        onPopupKey(event, false);
        // Used up unless onPopupKey skipped it on to the character event.
        return !event.GetSkipped();
    }
    if (char c = keypadChar(k)) {
        typeText(std::string(1, c));
        return true;
    }
    if (k == WXK_DOWN || k == WXK_NUMPAD_DOWN) {
        listOpened = true;
        filtered = false;
        popup->syncCount();
        ShowPopup();
        return true;
    }
    return false;
}

void GXCombo::onKeyDown(wxKeyEvent& event) {
    if (!comboKey(event)) event.Skip();
}

void GXCombo::onChar(wxKeyEvent& event) {
    const std::string s = typedText(event);
    if (s.empty()) {
        event.Skip();
        return;
    }
    typeText(s);
}

void GXCombo::keyFromList(wxKeyEvent& event) {
    if (!comboKey(event)) event.Skip();
}

void GXCombo::charFromList(wxKeyEvent& event) { onChar(event); }

void GXCombo::onSetFocus(wxFocusEvent& event) {
    // Focus moving between the field, its text and its list is no news.
    bool inside = false;
    // Walks up from the window that lost the focus: coming from the field, its popup or the list
    // inside it, no setFocus is sent.
    for (wxWindow* w = event.GetWindow(); w && !inside; w = w->GetParent())
        inside = w == this || w == GetPopupWindow() || w == static_cast<wxWindow*>(popup);
    if (!inside) send("setFocus", "");
    // Focus given to the combo itself passes to its text field when the combo is editable.
    if (!readOnly && GetTextCtrl() && event.GetEventObject() == this && FindFocus() == this)
        GetTextCtrl()->SetFocus();
    event.Skip();
}

void GXSelector::fill(const std::string& query) {
    RecordSource* source = getRecordSource();
    // An empty query or no record source leaves the combo untouched, key included.
    if (query.empty() || !source) return;
    std::string first;
    try {
        ReportContext ctx(source);
        ctx.setSource(query, 0);
        while (ctx.next()) {
            const std::string k = ctx.getFieldAt(1);
            addRow(k, ctx.getFieldAt(2));
            // The first record's cleaned key becomes the selection.
            if (first.empty()) first = GXRowSource::cleanKey(k);
        }
    } catch (const OMException& e) {
        GXMessage::box(e.message);
    }
    // Runs after a failure too: rows read before it stay, and with none the key is empty.
    setKey(first);
}
