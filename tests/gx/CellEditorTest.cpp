// Editing cells in place: the text editor's keys and the combo editor.
#include "gx/GXCEComboEditor.h"
#include "GridFixture.h"

namespace {

class CellEditorTest : public GridTest {
protected:
    // Opens the editor on (row, column) as a click and Tab would.
    void open(int row, int column) {
        list->selectRow(row);
        list->currentColumn = column;
        list->startEdit();
        pump(30);
        clearLog();
    }
};

// A grid whose "Size" column is edited with the combo editor.
class ComboGrid : public GXOwnerView {
public:
    using GXOwnerView::GXOwnerView;
    bool isComboCell(int, int column) override { return column == 1; }
};

class ComboCellTest : public CellEditorTest {
protected:
    GXOwnerView* makeView() override { return new ComboGrid(frame, false); }
};

// A grid whose combo cells depend on the row: the first column of "gamma".
class RowComboGrid : public GXOwnerView {
public:
    using GXOwnerView::GXOwnerView;
    bool isComboCell(int row, int column) override { return row == 2 && column == 0; }
};

class RowComboCellTest : public CellEditorTest {
protected:
    GXOwnerView* makeView() override { return new RowComboGrid(frame, false); }
};

}  // namespace

TEST_F(CellEditorTest, OpensOverTheCell) {
    list->selectRow(2);
    list->currentColumn = 1;
    list->startEdit();
    EXPECT_TRUE(editorEdit()->IsShown());
    EXPECT_EQ(editorEdit()->GetRect(), wxRect(120, 2 * list->rowHeight, 80, 20));
    EXPECT_EQ(editorEdit()->getValue(), "33");
    long from = 0, to = 0;
    editorEdit()->GetSelection(&from, &to);
    EXPECT_EQ(std::make_pair(from, to), std::make_pair(0L, 2L));
    EXPECT_EQ(editor()->row, 2);
    EXPECT_EQ(editor()->column, 1);

    // Never narrower than the editor's minimum width, never negative.
    list->commitEdit();
    editor()->minWidth = 150;
    list->startEdit();
    EXPECT_EQ(editorEdit()->GetSize(), wxSize(150, 20));
    list->commitEdit();
    editor()->minWidth = 0;
    header->setColumnWidth(1, -40);
    list->startEdit();
    EXPECT_EQ(editorEdit()->GetSize(), wxSize(0, 20));

    // Without a selection the editor opens on the top line and edits nothing.
    list->commitEdit();
    list->selectRow(-1);
    list->startEdit();
    EXPECT_EQ(editorEdit()->GetPosition().y, 0);
    EXPECT_EQ(editor()->row, -1);
}

TEST_F(CellEditorTest, TypingEscapeAndTab) {
    clickAt(cellPoint(1, 0));
    open(1, 0);
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == editorEdit(); }));
    sim.Text("omega");
    ASSERT_TRUE(pumpUntil([&] { return editorEdit()->getValue() == "omega"; })) << editorEdit()->getValue();
    sim.Char(WXK_RETURN);
    sim.Char(WXK_NUMPAD_ENTER);
    pump(100);
    EXPECT_EQ(editorEdit()->getValue(), "omega");  // nothing inserted, nothing committed
    EXPECT_EQ(list->getCellText(1, 0), "beta");
    EXPECT_TRUE(log.events.empty());

    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(pumpUntil([&] { return editorEdit()->getValue() == "beta"; }));
    EXPECT_EQ(editor()->row, 1);  // still open
    EXPECT_EQ(editorEdit()->GetSize(), wxSize(120, 20));

    editorEdit()->SetInsertionPointEnd();
    sim.Text("x");
    ASSERT_TRUE(pumpUntil([&] { return editorEdit()->getValue() == "betax"; })) << editorEdit()->getValue();
    sim.Char(WXK_TAB);
    ASSERT_TRUE(pumpUntil([&] { return !log.events.empty(); }));
    pump(50);
    EXPECT_EQ(list->getCellText(1, 0), "betax");
    EXPECT_EQ(log.events, std::vector<std::string>{"leavingCell|0"});
    EXPECT_EQ(log.sources[0], static_cast<void*>(view));
    EXPECT_EQ(list->currentColumn, 1);
    EXPECT_EQ(editorEdit()->getValue(), "22");
    EXPECT_EQ(editorEdit()->GetRect(), wxRect(120, list->rowHeight, 80, 20));
    EXPECT_TRUE(editorEdit()->IsShown());
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == editorEdit(); }));

    sim.Char(WXK_TAB, wxMOD_SHIFT);  // back to the first column
    ASSERT_TRUE(pumpUntil([&] { return list->currentColumn == 0; }));
    EXPECT_EQ(list->getCellText(1, 1), "22");
    EXPECT_EQ(editorEdit()->getValue(), "betax");
}

TEST_F(CellEditorTest, KeyTable) {
    open(1, 0);
    struct Case {
        int code;
        bool shift;
        bool usedUp;
        int column, row;
        std::vector<std::string> events;
    } cases[] = {
        {WXK_TAB, true, true, 2, 1, {"leavingCell|0"}},  // Shift+Tab from column 0 goes to the last
        {WXK_TAB, false, true, 0, 1, {"leavingCell|2"}},  // Tab from the last wraps to 0
        {WXK_DOWN, false, true, 0, 2, {"select|select"}},
        {WXK_UP, false, true, 0, 1, {"select|select"}},
        {WXK_RETURN, false, true, 0, 1, {}},
        {WXK_NUMPAD_ENTER, false, true, 0, 1, {}},
        {WXK_ESCAPE, false, true, 0, 1, {}},
        {WXK_DELETE, false, true, 0, 1, {"key|delete"}},
        {WXK_PAGEUP, false, true, 0, 0, {"select|select"}},
        {WXK_NUMPAD_DIVIDE, false, true, 0, 0, {}},
        {'A', false, false, 0, 0, {}},
        {WXK_LEFT, false, false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        clearLog();
        EXPECT_EQ(press(editorEdit(), c.code, c.shift), c.usedUp);
        EXPECT_EQ(list->currentColumn, c.column);
        EXPECT_EQ(list->currentRow(), c.row);
        EXPECT_EQ(log.events, c.events);
    }
    // Characters: the navigation ones are used up, the others typed.
    for (int code : {int(WXK_ESCAPE), int(WXK_TAB), int(WXK_RETURN), int(WXK_NUMPAD_ENTER), int('a')}) {
        wxKeyEvent ch(wxEVT_CHAR);
        ch.m_keyCode = code;
        ch.SetEventObject(editorEdit());
        editorEdit()->GetEventHandler()->ProcessEvent(ch);
        EXPECT_EQ(ch.GetSkipped(), code == 'a') << code;
    }
}

TEST_F(CellEditorTest, CommitGoesToTheRowTheEditBeganOn) {
    open(0, 1);
    editorEdit()->setValue("99");
    press(editorEdit(), WXK_DOWN);
    press(editorEdit(), WXK_DOWN);
    EXPECT_EQ(list->currentRow(), 2);
    press(editorEdit(), WXK_TAB);
    EXPECT_EQ(list->getCellText(0, 1), "99");
    EXPECT_EQ(list->getCellText(2, 1), "33");
    EXPECT_EQ(editor()->row, 2);  // the next edit is on the new row
    EXPECT_EQ(editorEdit()->getValue(), "k2");

    // Escape then Tab stores the starting text back.
    editorEdit()->setValue("changed");
    press(editorEdit(), WXK_ESCAPE);
    EXPECT_EQ(editorEdit()->getValue(), "k2");
    press(editorEdit(), WXK_TAB);
    EXPECT_EQ(list->getCellText(2, 2), "k2");

    // A commit on an idle editor changes nothing.
    editor()->commit();
    editor()->commit();
    EXPECT_EQ(list->getCellText(2, 0), "gamma");
}

TEST_F(CellEditorTest, ClearWithAnOpenEditor) {
    open(2, 1);
    editorEdit()->setValue("typed");
    view->clear();
    EXPECT_EQ(editorEdit()->GetSize(), wxSize(0, 0));
    EXPECT_EQ(editorEdit()->getValue(), "");
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_EQ(list->GetItemCount(), 0u);
    EXPECT_TRUE(view->rowKeys.empty());
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_EQ(view->getKey(), "");

    // The edit of a row that is gone writes into no new row.
    for (int i = 0; i < 3; ++i) view->addRow({"n" + std::to_string(i), "s", "t"}, "new");
    list->selectRow(2);
    press(editorEdit(), WXK_TAB);
    EXPECT_EQ(list->rows[2], (std::vector<std::string>{"n2", "s", "t"}));
    EXPECT_EQ(editorEdit()->getValue(), "t");  // and the editor opened on the next column
}

TEST_F(CellEditorTest, MultiSelection) {
    auto* multi = new GXOwnerView(frame, true);
    multi->SetSize(10, 10, 420, 200);
    multi->addColumn("A", "", 100, 0);
    for (int i = 0; i < 4; ++i) multi->addRow({"r" + std::to_string(i)}, "m" + std::to_string(i));
    EXPECT_TRUE(multi->list->HasMultipleSelection());
    multi->list->selectRow(2);
    multi->list->Select(3, true);
    EXPECT_EQ(multi->getKey(), "m2");
    multi->list->selectRow(1);  // replaces the selection
    EXPECT_EQ(multi->list->GetSelectedCount(), 1u);
    EXPECT_EQ(multi->getKey(), "m1");
    multi->list->moveSelection(1);
    EXPECT_EQ(multi->getKey(), "m2");
    multi->clear();
    EXPECT_EQ(multi->list->GetSelectedCount(), 0u);
    EXPECT_EQ(multi->getKey(), "");
}

TEST_F(ComboCellTest, ComboEditorCommitsItsTextAndTabMovesOn) {
    GXCEComboEditor* combo = view->comboEditor;
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->getWindow()->GetParent(), list);
    EXPECT_EQ(combo->combo()->cellEditor, static_cast<GXComboCellEditor*>(combo));
    EXPECT_EQ(combo->getWindow()->GetSize(), wxSize(0, 0));
    EXPECT_EQ(view->getCellEditor(0, 1), combo);
    EXPECT_EQ(view->getCellEditor(0, 0), nullptr);

    open(1, 1);
    EXPECT_EQ(combo->row, 1);
    EXPECT_EQ(combo->combo()->getValue(), "22");
    EXPECT_EQ(combo->getWindow()->GetRect(), wxRect(120, list->rowHeight, 80, 20));
    combo->combo()->setValue("Large");
    combo->cancel();  // does nothing
    EXPECT_EQ(combo->combo()->getValue(), "Large");

    press(combo->combo(), WXK_TAB);
    EXPECT_EQ(list->getCellText(1, 1), "Large");
    EXPECT_EQ(log.events, std::vector<std::string>{"leavingCell|1"});
    EXPECT_EQ(combo->row, -1);
    EXPECT_EQ(combo->combo()->getValue(), "");  // reset after the commit
    EXPECT_FALSE(combo->combo()->IsPopupShown());
    EXPECT_EQ(list->currentColumn, 2);
    EXPECT_EQ(editor()->row, 1);  // the text editor has the next cell
    EXPECT_EQ(editorEdit()->getValue(), "k1");

    press(editorEdit(), WXK_TAB, true);  // back into the combo cell
    EXPECT_EQ(combo->row, 1);
    EXPECT_EQ(combo->combo()->getValue(), "Large");
    press(combo->combo(), WXK_TAB, true);
    EXPECT_EQ(list->currentColumn, 0);
    EXPECT_EQ(list->getCellText(1, 1), "Large");
}

// Typed into a text cell, Down onto a row whose cell has the combo editor,
// then Tab: the typed text goes into the cell the edit was opened on.
TEST_F(RowComboCellTest, CommitGoesThroughTheEditorTheEditWasOpenedWith) {
    clickAt(cellPoint(1, 0));
    open(1, 0);
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == editorEdit(); }));
    ASSERT_EQ(list->openEditor(), editor());
    sim.Text("omega");
    ASSERT_TRUE(pumpUntil([&] { return editorEdit()->getValue() == "omega"; })) << editorEdit()->getValue();
    sim.Char(WXK_DOWN);
    ASSERT_TRUE(pumpUntil([&] { return list->currentRow() == 2; }));
    ASSERT_EQ(list->currentEditor(), view->comboEditor);
    clearLog();
    sim.Char(WXK_TAB);
    ASSERT_TRUE(pumpUntil([&] { return !log.events.empty(); }));
    pump(50);
    EXPECT_EQ(list->getCellText(1, 0), "omega");
    EXPECT_EQ(list->getCellText(2, 0), "gamma");
    EXPECT_EQ(log.events, std::vector<std::string>{"leavingCell|0"});
    // The next edit is the text editor's, on the new row's next cell.
    EXPECT_EQ(list->currentColumn, 1);
    EXPECT_EQ(list->openEditor(), editor());
    EXPECT_EQ(editor()->row, 2);
    EXPECT_EQ(editorEdit()->getValue(), "33");
    EXPECT_EQ(editorEdit()->GetRect(), wxRect(120, 2 * list->rowHeight, 80, 20));
    EXPECT_EQ(view->comboEditor->row, -1);

    // Back onto the combo cell and from there up onto a text row: the combo's
    // text goes into its own cell.
    sim.Char(WXK_TAB, wxMOD_SHIFT);
    ASSERT_TRUE(pumpUntil([&] { return view->comboEditor->row == 2; }));
    EXPECT_EQ(list->openEditor(), view->comboEditor);
    view->comboEditor->combo()->setValue("Delta");
    list->moveSelection(-1);
    list->commitEdit();
    EXPECT_EQ(list->getCellText(2, 0), "Delta");
    EXPECT_EQ(list->getCellText(1, 0), "omega");
    EXPECT_EQ(list->openEditor(), nullptr);
}

// clear() while the combo editor is open: both editors are left hidden and
// idle, and the list's keys work on the new rows.
TEST_F(ComboCellTest, ClearWithTheComboOpenLeavesTheListsKeysWorking) {
    GXCEComboEditor* combo = view->comboEditor;
    open(1, 0);
    press(editorEdit(), WXK_TAB);  // the text editor commits; the combo opens on (1, 1)
    ASSERT_EQ(list->openEditor(), combo);
    ASSERT_EQ(combo->row, 1);
    view->clear();
    EXPECT_FALSE(editorEdit()->IsShown());
    EXPECT_FALSE(combo->getWindow()->IsShown());
    EXPECT_EQ(editor()->row, -1);
    EXPECT_EQ(combo->row, -1);
    EXPECT_EQ(list->openEditor(), nullptr);

    for (int i = 0; i < 4; ++i) view->addRow({"n" + std::to_string(i), "s", "t"}, "new" + std::to_string(i));
    pump(50);
    clickAt(cellPoint(1, 0));
    ASSERT_TRUE(pumpUntil([&] { return list->currentRow() == 1; })) << list->currentRow();
    EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == list; })) << wxWindow::FindFocus();
    clearLog();
    sim.Char(WXK_DOWN);
    EXPECT_TRUE(pumpUntil([&] { return list->currentRow() == 2; })) << list->currentRow();
    sim.Char(WXK_UP);
    sim.Char(WXK_UP);
    EXPECT_TRUE(pumpUntil([&] { return list->currentRow() == 0; })) << list->currentRow();
    pump(100);
    EXPECT_FALSE(combo->combo()->IsPopupShown());
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "select|select"), 3);
    if (combo->combo()->IsPopupShown()) combo->combo()->HidePopup(false);
}
