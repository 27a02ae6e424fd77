#pragma once
#include "gx/GXCE.h"
#include "gx/GXCombo.h"

class GXOwnerView;
class GXRowSource;

// The cell editor over a GXCombo, for the cells a grid marks as combo cells.
// Tab in the combo moves the grid to the next cell.
class GXCEComboEditor : public GXCE, public GXComboCellEditor {
public:
    explicit GXCEComboEditor(GXOwnerView* owner);
    ~GXCEComboEditor() override;

    void create(ZZOwnerList* list) override;
    void beginEdit(int row, int column) override;
    void commit() override;
    void reset() override;
    void cancel() override {}

    void nextCell(bool backwards) override;

    GXCombo* combo() const { return static_cast<GXCombo*>(window); }

    int option = 0;
    GXRowSource* rowSource = nullptr;
    int option2 = 0;
};
