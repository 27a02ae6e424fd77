#pragma once
#include <wx/window.h>

#include <string>
#include <vector>

#include "gx/GXField.h"

class GXCE;
class GXCEComboEditor;
class ZZListHeader;
class ZZOwnerList;

// The multi-column list field: a header of titled columns above owner-drawn
// rows of cell texts, each row with a key that the field reports as its
// value. Cells can be edited in place. Events go to the listener.
class GXOwnerView : public wxWindow, public GXField {
public:
    GXOwnerView(wxWindow* parent, bool multiSelect);
    ~GXOwnerView() override;

    // The combo editor for the cells isComboCell picks, else null.
    virtual GXCE* getCellEditor(int row, int column);
    virtual bool isComboCell(int row, int column);

    void addColumn(const std::string& name, const std::string& unused, int width, int alignment);
    void addRow(const std::vector<std::string>& cells, const std::string& key);
    void clear();
    // The left edge of column in list coordinates; past the last column, the
    // sum of all widths.
    int columnX(int column) const;
    // The empty text outside the rows.
    std::string rowKey(int row) const;
    // The empty text outside the columns.
    std::string columnTitle(int column) const;

    // GXField: the key of the (first) selected row.
    std::string getKey() override;
    void setListener(GXEventListener* l) override;
    void setWindowName(const std::string& name) override { windowName = name; }

    std::vector<std::string> columnNames;
    ZZListHeader* header = nullptr;
    ZZOwnerList* list = nullptr;
    std::vector<std::string> rowKeys;
    GXCEComboEditor* comboEditor = nullptr;
    std::string windowName;

protected:
    // Room for the columns and a few rows.
    wxSize DoGetBestSize() const override;

private:
    void onSize(wxSizeEvent& event);
    void onKeyDown(wxKeyEvent& event);
};
