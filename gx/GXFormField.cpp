/*
 * Builds the widgets for one form item and fills an item from a text description. parse reads
 * space-separated name=value attributes into the item's fields. createControl and createControlAt
 * then make a label and a control according to type. They either add them to a row sizer or place
 * them at the item's x/y, with the control shifted right by a label column. Each creation first
 * clears label, control and window, records the new control in control through keep, and sets
 * window only for TEXT and TEXTBOX items.
 */
#include "gx/GXFormField.h"

#include <wx/sizer.h>

#include "core/ParseHelper.h"
#include "gx/GXButton.h"
#include "gx/GXCheckBox.h"
#include "gx/GXCombo.h"
#include "gx/GXDatePicker.h"
#include "gx/GXDirPicker.h"
#include "gx/GXEdit.h"
#include "gx/GXOwnerView.h"
#include "gx/JsonNode.h"
#include "gx/GXStatic.h"
#include "gx/GXText.h"

namespace {

// Records the new control as the item's control (its GXField side) and returns the same pointer
// with its full type, so the caller can go on configuring it.
template <class T>
T* keep(GXFormField& f, T* control) {
    f.control = control;
    return control;
}

}  // namespace

// Maps a type word to a GXFT_ value; "text" and "edit" both give GXFT_TEXT, and any word not
// listed, such as "plaintext" or "hidden", gives GXFT_UNKNOWN. The table is built on the first
// call only.
int GXFormField::typeFromName(const std::string& n) {
    static const std::map<std::string, int> names = {
        {"text", GXFT_TEXT},         {"edit", GXFT_TEXT},         {"date", GXFT_DATE},
        {"static", GXFT_STATIC},     {"selector", GXFT_SELECTOR}, {"sort", GXFT_SORT},
        {"textbox", GXFT_TEXTBOX},   {"button", GXFT_BUTTON},     {"dpicker", GXFT_DIRPICKER},
        {"password", GXFT_PASSWORD}, {"listbox", GXFT_LISTBOX},   {"checkbox", GXFT_CHECKBOX},
    };
    auto it = names.find(n);
    return it == names.end() ? GXFT_UNKNOWN : it->second;
}

wxWindow* GXFormField::createControl(wxWindow* parent, wxSizer* row) {
    // Without a row sizer the fixed-position layout is used, with an 80-pixel label column.
    if (!row) return createControlAt(parent, 80);
    label = nullptr;
    control = nullptr;
    window = nullptr;
    switch (type) {
        // Only these kinds get a label; a button or checkbox shows its prompt itself, and a
        // password field always gets the fixed "Password:" text.
        case GXFT_TEXT: case GXFT_DATE: case GXFT_SELECTOR: case GXFT_SORT: case GXFT_DIRPICKER: case GXFT_STATIC:
            label = new GXStatic(parent, toWx(prompt), 2000, 2000);
            break;
        case GXFT_PASSWORD:
            label = new GXStatic(parent, "Password:", 2000, 2000);
            break;
        default:
            break;
    }
    wxWindow* made = nullptr;
    switch (type) {
        case GXFT_TEXT:
        case GXFT_PLAINTEXT:
            made = keep(*this, new GXEdit(parent, wxDefaultPosition, wxDefaultSize, 0));
            // A PLAINTEXT edit is made the same way as a TEXT edit but is not recorded in window.
            if (type == GXFT_TEXT) window = made;
            break;
        case GXFT_DATE:
        // In the sizer layout a DATE item gets a selector filled from query, unlike
        // createControlAt, which makes a date picker for it.
        case GXFT_SELECTOR: {
            auto* s = keep(*this, new GXSelector(parent));
            s->fill(query);
            made = s;
            break;
        }
        case GXFT_SORT:
            // The sort selector is made without any fill.
            made = keep(*this, new GXSelector(parent));
            break;
        case GXFT_BUTTON:
            made = keep(*this, new GXButton(parent, name, prompt));
            break;
        case GXFT_PASSWORD:
            // The password edit is given the item's x, y, w and h even though the row sizer places
            // it.
            made = keep(*this, new GXEdit(parent, x, y, w, h, wxTE_PASSWORD));
            break;
        case GXFT_LISTBOX: {
            auto* v = keep(*this, new GXOwnerView(parent, false));
            std::vector<std::string> names;
            // The tab-separated pieces of name become the column names, each column 100 wide with
            // alignment 0.
            ParseHelper::fillStringVector(name, names, "\t");
            for (const auto& n : names) v->addColumn(n, "", 100, 0);
            return v;  // the form gives the list a row of its own
        }
        case GXFT_TEXTBOX:
            made = window = keep(*this, new GXEdit(parent, x, y, w, h, wxTE_MULTILINE));
            break;
        case GXFT_CHECKBOX: {
            auto* c = keep(*this, new GXCheckBox(parent, prompt));
            c->setValue("0");
            made = c;
            break;
        }
        default:
            break;
    }
    // Label and control each keep their natural width in the row (proportion 0), expand across it
    // and get a 3-pixel border on every side.
    const int flags = wxEXPAND | wxALL;
    if (label) row->Add(label, 0, flags, 3);
    if (made) row->Add(made, 0, flags, 3);
    return made;
}

wxWindow* GXFormField::createControlAt(wxWindow* parent, int labelWidth) {
    label = nullptr;
    control = nullptr;
    window = nullptr;
    // The control column starts labelWidth to the right of the item's x; for example x=10 with the
    // default 80 puts the control at 90.
    const int cx = x + labelWidth;
    switch (type) {
        case GXFT_TEXT: case GXFT_DATE: case GXFT_SELECTOR: case GXFT_DIRPICKER:
            label = new GXStatic(parent, toWx(prompt), x, y, labelWidth, h, 0, "staticText");
            break;
        case GXFT_PASSWORD:
            label = new GXStatic(parent, "Password:", x, y, labelWidth, h, 0, "staticText");
            break;
        // A STATIC label spans the item's own width w, because no control follows it.
        case GXFT_STATIC:
            label = new GXStatic(parent, toWx(prompt), x, y, w, h, 0, "staticText");
            break;
        default:
            break;
    }
    switch (type) {
        case GXFT_TEXT: {
            auto* e = keep(*this, new GXEdit(parent, cx, y, w, h, 0));
            window = e;
            return e;
        }
        case GXFT_DATE: {
            // The picker is given a pointer to width, but the value left there is not used
            // afterwards.
            int width = 0;
            return keep(*this, new GXDatePicker(parent, cx, y, &width));
        }
        case GXFT_SELECTOR: {
            auto* s = keep(*this, new GXSelector(parent, cx, y, w, h));
            s->fill(query);
            return s;
        }
        // SORT has no label from the first switch; it is made here. The selector is then placed 5
        // pixels past whatever width holds after the label is built. For example, x=10 and a width
        // of 60 put the selector at 75.
        case GXFT_SORT: {
            int width = w;
            label = new GXStatic(parent, toWx(prompt), x, y, &width, h, 0, "staticText");
            return keep(*this, new GXSelector(parent, x + width + 5, y, w, h));
        }
        case GXFT_BUTTON:
            return keep(*this, new GXButton(parent, name, prompt, cx, y, w, h));
        case GXFT_DIRPICKER:
            return keep(*this, new GXDirPicker(parent, cx, y, w, h));
        case GXFT_LISTBOX: {
            auto* v = keep(*this, new GXOwnerView(parent, false));
            v->SetSize(cx, y, w, h);
            // Columns come from titles; rows come from text parsed as JSON. Each child element
            // becomes one row, with one cell per entry of fields taken from the element.
            for (const auto& t : titles) v->addColumn(t, "", 100, 0);
            if (!text.empty()) {
                JsonNode node;
                node.parse(text);
                for (int i = 0; i < node.count(); ++i) {
                    const JsonNode element = node.getChild(i);
                    std::vector<std::string> cells;
                    for (const auto& field : fields) cells.push_back(element.get(field));
                    v->addRow(cells, "0");
                    // addRow has just pushed the placeholder "0" onto rowKeys, so back() is this
                    // row's key; it is replaced by the element's "id" value.
                    v->rowKeys.back() = element.get("id");
                }
            }
            return v;
        }
        case GXFT_PASSWORD:
            return keep(*this, new GXEdit(parent, cx, y, w, h, wxTE_PASSWORD));
        case GXFT_TEXTBOX: {
            // TEXTBOX, PLAINTEXT and CHECKBOX items sit at the item's own x, with no label-column
            // offset.
            auto* e = keep(*this, new GXEdit(parent, x, y, w, h, wxTE_MULTILINE));
            window = e;
            return e;
        }
        case GXFT_PLAINTEXT:
            return keep(*this, new GXEdit(parent, x, y, w, h, 0));
        case GXFT_CHECKBOX: {
            auto* c = keep(*this, new GXCheckBox(parent, prompt, x, y, w, h));
            c->setValue("0");
            return c;
        }
        default:
            return nullptr;
    }
}

// Nothing moves when no label was made.
void GXFormField::moveLabel() {
    if (label) label->Move(x, y);
}

// Values are gathered in locals and assigned only at the end, so every field listed there is
// overwritten even when the description omits it. A missing attribute gives type 0 (GXFT_TEXT),
// position 100,100, size 100x20, and empty name, prompt and text. key is cleared, events is
// replaced, fields and titles are appended to, and query is left alone.
void GXFormField::parse(const std::string& description) {
    std::string n, p, t;
    int ty = 0, nx = 100, ny = 100, nw = 100, nh = 20;
    std::map<std::string, std::string> ev;
    for (NameValue a : ParseHelper::parseAttributes(description, " ")) {
        // prompt is matched before toLower runs, so its value is taken as written; every other
        // attribute is compared after toLower.
        if (a.name == "prompt") {
            p = a.value;
            continue;
        }
        a.toLower();
        if (a.name == "type") {
            ty = typeFromName(a.value);
        } else if (a.name == "name") {
            n = a.value;
        } else if (a.name == "columns") {
            std::vector<std::string> pieces;
            // Pieces pair up as field then title, for example "id,ID,name,Name" gives fields id,
            // name and titles ID, Name.
            ParseHelper::fillStringVector(a.value, pieces, ",");
            for (size_t i = 0; i + 1 < pieces.size(); i += 2) {  // a lone last piece is dropped
                fields.push_back(pieces[i]);
                titles.push_back(pieces[i + 1]);
            }
        } else if (a.name == "x") {
            nx = ParseHelper::stoi(a.value, -1);
        } else if (a.name == "y") {
            ny = ParseHelper::stoi(a.value, -1);
        } else if (a.name == "w" || a.name == "width") {
            nw = ParseHelper::stoi(a.value, -1);
        } else if (a.name == "h" || a.name == "height") {
            nh = ParseHelper::stoi(a.value, -1);
        } else if (a.name == "caption") {
            p = a.value;
        } else if (a.name == "onclick") {
            // onclick is the only event recorded.
            ev["onclick"] = a.value;
        } else if (a.name == "value") {
            t = a.value;
        }
    }
    name = n;
    prompt = p;
    type = ty;
    x = nx;
    y = ny;
    w = nw;
    h = nh;
    key.clear();
    events = ev;
    text = t;
}
