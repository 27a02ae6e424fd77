#pragma once
#include <string>

#include "gx/GXDialog.h"

class GXBitmapButton;
class GXEdit;
class GXListCtrl;
class GXStatic;

// A small modal dialog that walks the folders of the file system; OK gives
// the chosen folder through getPath. It starts at the root.
class GXDialogBrowseFiles : public GXDialog {
public:
    GXDialogBrowseFiles(wxWindow* parent, const std::string& title);

    bool prepare() override;
    void layout() override;
    bool handleGXEvent(void* source, const std::string& event, const std::string& data) override;

    // Lists the subfolders of path (the root for the empty path), without
    // dot-folders; a folder that cannot be read lists nothing.
    void showFolder(const std::string& path);
    // The current folder, joined with the selected entry when there is one.
    std::string getPath() const;

    // The 16 x 16 picture of the up-folder button.
    static wxBitmap upFolderPicture();

    std::string currentFolder;
    GXEdit* pathEdit = nullptr;
    GXEdit* nameEdit = nullptr;
    GXStatic* nameLabel = nullptr;
    GXListCtrl* list = nullptr;
    GXStatic* lookInLabel = nullptr;
    GXBitmapButton* upButton = nullptr;
};
