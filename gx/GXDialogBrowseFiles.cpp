/*
 * Walks folders in a modal dialog with a list of the current folder's entries, a path field nobody
 * listens to, an up-folder button and a name entry. prepare creates the controls once and lists
 * the current folder. Return in the name entry, activating a list entry and the up button each
 * call showFolder, which replaces currentFolder and refills the list. getPath joins the current
 * folder with the selected entry.
 */
#include "gx/GXDialogBrowseFiles.h"

#include <wx/bitmap.h>

#include "core/FileHelper.h"
#include "gx/GXButton.h"
#include "gx/GXEdit.h"
#include "gx/GXListCtrl.h"
#include "gx/GXStatic.h"
#include "gx/GXText.h"
#include "gx/GXTightButton.h"

namespace {

// folder + "/" + entry, with one "/" between them ("/" and "usr" give "/usr").
std::string joinPath(const std::string& folder, const std::string& entry) {
    // A folder that already ends in "/" gets no second one: "/" and "usr" give "/usr", while
    // "/home" and "a" give "/home/a".
    if (!folder.empty() && folder.back() == '/') return folder + entry;
    return folder + "/" + entry;
}

// A yellow folder with a green arrow pointing up.
const char* const kUpFolderXpm[] = {
    "16 16 5 1",
    "  c None",
    ". c #000000",
    "o c #C89820",
    "y c #F0C840",
    "g c #208020",
    "                ",
    " ....           ",
    ".oooo.          ",
    ".ooooo......... ",
    ".yyyyyyyyyyyyy. ",
    ".yyyyyygyyyyyy. ",
    ".yyyyygggyyyyy. ",
    ".yyyygggggyyyy. ",
    ".yyygggggggyyy. ",
    ".yyyyygggyyyyy. ",
    ".yyyyygggyyyyy. ",
    ".yyyyygggyyyyy. ",
    ".yyyyygggyyyyy. ",
    ".yyyyyyyyyyyyy. ",
    "............... ",
    "                ",
};

}  // namespace

GXDialogBrowseFiles::GXDialogBrowseFiles(wxWindow* parent, const std::string& title)
    : GXDialog(parent, title, wxDefaultPosition, wxSize(435, 230), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
               "dialog") {
    SetMinClientSize(wxSize(420, 200));
}

wxBitmap GXDialogBrowseFiles::upFolderPicture() { return wxBitmap(kUpFolderXpm); }

bool GXDialogBrowseFiles::prepare() {
    GXDialog::prepare();
    if (list) return true;  // the controls are made once
    list = new GXListCtrl(this, wxLC_SMALL_ICON | wxLC_EDIT_LABELS | wxLC_SINGLE_SEL | wxBORDER_THEME);
    list->listener = this;
    lookInLabel = new GXStatic(this, "Look in:", 10, 10, 100, 20, 0, "staticText");
    pathEdit = new GXEdit(this, 50, 10, 200, 20, 0);
    // The GXEdit constructor took this dialog as listener from its parent; this undoes that.
    pathEdit->setListener(nullptr);  // shown only; nobody listens to it
    // The button is given the text "upFolder", which handleGXEvent treats as a step up.
    upButton = new GXTightButton<GXBitmapButton>(this, "upFolder", upFolderPicture(), 280, 10, 20, 20);
    upButton->setListener(this);
    nameLabel = new GXStatic(this, "Object Name:", 10, 100);
    nameEdit = new GXEdit(this, 10, 100, 200, 20, wxTE_PROCESS_ENTER);
    nameEdit->setListener(this);
    list->SetSize(400, 200);
    // currentFolder may have been set before prepare; its listing is shown now.
    showFolder(currentFolder);
    layout();  // in place at once, not only from the next size event
    return true;
}

void GXDialogBrowseFiles::layout() {
    GXDialog::layout();
    if (!list) return;
    const wxSize c = GetClientSize();
    // A 420 x 200 client gives a 400 x 100 list at (10, 40) and puts the name row at y 170.
    list->SetSize(10, 40, c.x - 20, c.y - 100);
    nameLabel->Move(10, c.y - 30);
    nameEdit->Move(80, c.y - 30);
}

bool GXDialogBrowseFiles::handleGXEvent(void*, const std::string& event, const std::string& data) {
    if (data == "return" && event == "kb") {
        // The typed text is used as a whole path, not joined with the current folder.
        showFolder(nameEdit->getValue());
    } else if (data == "onActivated") {
        // The activated entry; an activation with nothing selected goes nowhere.
        const std::string entry = list->itemText(list->activatedItem);
        if (!entry.empty() && list->GetSelectedItemCount() > 0) showFolder(joinPath(currentFolder, entry));
    } else if (data == "upFolder") {
        showFolder(FileHelper::dirUp(currentFolder));
    }
    return true;
}

void GXDialogBrowseFiles::showFolder(const std::string& path) {
    // The folder is recorded even before the list exists, so prepare shows it later.
    currentFolder = path;
    if (!list) return;
    list->DeleteAllItems();
    long index = 0;
    // The empty path lists the root; each name is appended in order with image 0.
    for (const std::string& name : FileHelper::getDirList(path.empty() ? "/" : path, "*"))
        list->InsertItem(index++, toWx(name), 0);
}

std::string GXDialogBrowseFiles::getPath() const {
    const std::string selected = list ? list->getSelectedText() : std::string();
    return selected.empty() ? currentFolder : joinPath(currentFolder, selected);
}
