#pragma once
#include <wx/combo.h>
#include <wx/vlbox.h>

#include <string>

class GXCZ;

// A combo's drop-down list: owner-drawn rows of the combo's row lines.
class GXOwnerPopup : public wxVListBox, public wxComboPopup {
public:
    explicit GXOwnerPopup(GXCZ* combo) : combo(combo) {}

    void Init() override {}
    bool Create(wxWindow* parent) override;
    wxWindow* GetControl() override { return this; }
    void OnPopup() override;
    void OnDismiss() override;
    void SetStringValue(const wxString&) override {}
    wxString GetStringValue() const override;
    void OnComboKeyEvent(wxKeyEvent& event) override { event.Skip(); }
    void OnComboCharEvent(wxKeyEvent& event) override { event.Skip(); }
    void OnComboDoubleClick() override {}

    int rowCount() const;
    // The text of row n (-1: the current row), applying its key and text to
    // the combo; the combo's own text when there is no such row.
    std::string rowText(int n);
    // The item count follows the combo's rows.
    void syncCount();
    bool isCreated() const { return created; }
    // Draws row n as the list does.
    void drawRow(wxDC& dc, const wxRect& rect, size_t n) const { OnDrawItem(dc, rect, n); }

    wxFont font;
    int rowHeight = 20;
    GXCZ* combo;
    bool shown = false;

protected:
    wxCoord OnMeasureItem(size_t n) const override;
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;

private:
    void onKeyDown(wxKeyEvent& event);
    void onChar(wxKeyEvent& event);
    void onLeftUp(wxMouseEvent& event);
    bool created = false;
};
