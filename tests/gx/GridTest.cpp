// The grid's tables, its events from real input and its drawing.
#include <wx/dcmemory.h>

#include <climits>

#include "GridFixture.h"

TEST_F(GridTest, HeaderHitsAndBounds) {
    // Columns: [0,120) [120,200) [200,300).
    struct Hit {
        int x, y, column, border;
    } hits[] = {
        {0, 10, -1, -1},    {1, 10, 0, -1},     {60, 0, 0, -1},     {60, 20, 0, -1},    {60, 21, -1, -1},
        {60, -1, -1, -1},   {118, 10, 0, -1},   {119, 10, 0, 0},    {120, 10, -1, 0},   {121, 10, 1, 0},
        {122, 10, 1, -1},   {199, 10, 1, 1},    {200, 10, -1, 1},   {299, 10, 2, 2},    {300, 10, -1, 2},
        {301, 10, -1, 2},   {302, 10, -1, -1},  {-1, 10, -1, -1},
    };
    for (const auto& h : hits) {
        SCOPED_TRACE(std::to_string(h.x) + "," + std::to_string(h.y));
        EXPECT_EQ(header->hitColumn(h.x, h.y), h.column);
        EXPECT_EQ(header->hitBorder(h.x), h.border);
    }

    ZZListHeader::Column c = header->getColumn(1);
    EXPECT_EQ(c.title, "Size");
    EXPECT_EQ(c.width, 80);
    EXPECT_EQ(c.alignment, 1);
    for (int i : {-1, 3, 1000}) {
        SCOPED_TRACE(i);
        c = header->getColumn(i);
        EXPECT_EQ(c.title, "");
        EXPECT_EQ(c.width, 0);
        EXPECT_EQ(view->columnTitle(i), "");
    }
    EXPECT_EQ(view->columnX(0), 0);
    EXPECT_EQ(view->columnX(2), 200);
    EXPECT_EQ(view->columnX(3), 300);
    EXPECT_EQ(view->columnX(99), 300);
    EXPECT_EQ(view->rowKey(3), "key3");
    EXPECT_EQ(view->rowKey(4), "");
    EXPECT_EQ(view->rowKey(-1), "");

    header->setColumnWidth(1, 0);  // a column without room can no longer be hit
    EXPECT_EQ(header->hitColumn(120, 10), -1);
    EXPECT_EQ(header->hitColumn(121, 10), 2);
    EXPECT_EQ(header->hitBorder(120), 0);  // the first of two borders in one place

    auto* bare = new GXOwnerView(frame, false);
    EXPECT_EQ(bare->header->hitColumn(5, 5), -1);
    EXPECT_EQ(bare->header->hitBorder(0), -1);
    EXPECT_EQ(bare->columnX(0), 0);
    EXPECT_EQ(bare->getKey(), "");
}

TEST_F(GridTest, RowsCellsAndKeys) {
    EXPECT_EQ(view->GetName(), "panel");
    EXPECT_EQ(list->GetName(), "wxVListBox");
    EXPECT_EQ(editorEdit()->GetParent(), list);
    EXPECT_EQ(list->GetChildren().GetFirst()->GetData(), editorEdit());  // the list passes its focus to it
    EXPECT_EQ(editorEdit()->GetSize(), wxSize(0, 0));
    EXPECT_TRUE(editorEdit()->IsShown());

    view->addRow({"x"}, "short");  // padded up to the columns
    EXPECT_EQ(list->rows.back(), (std::vector<std::string>{"x", "", ""}));
    view->addRow({"a", "b", "c"}, "exact");
    EXPECT_EQ(list->rows.back(), (std::vector<std::string>{"a", "b", "c"}));
    view->addRow({"a", "b", "c", "d"}, "long");  // kept, but drawn only as far as the columns go
    EXPECT_EQ(list->rows.back().size(), 4u);
    EXPECT_EQ(list->GetItemCount(), 7u);
    EXPECT_EQ(view->rowKeys.size(), 7u);

    struct Cell {
        int row, column;
        std::string text;
    } cells[] = {{0, 0, "alpha"}, {1, 1, "22"}, {6, 3, "d"}, {-1, 0, ""}, {7, 0, ""}, {0, 3, ""}, {0, -1, ""}};
    for (const auto& c : cells) EXPECT_EQ(list->getCellText(c.row, c.column), c.text) << c.row << "," << c.column;

    list->setCellText(0, 1, "new");
    EXPECT_EQ(list->getCellText(0, 1), "new");
    list->setCellText(0, 3, "beyond");  // past the row's cells: nothing
    list->setCellText(-1, 0, "none");
    list->setCellText(7, 0, "none");
    EXPECT_EQ(list->rows[0].size(), 3u);
    EXPECT_EQ(list->rows.size(), 7u);

    EXPECT_EQ(view->getKey(), "");
    list->selectRow(2);
    EXPECT_EQ(view->getKey(), "key2");
    list->selectRow(7);  // past the end: unchanged
    EXPECT_EQ(list->currentRow(), 2);
    list->selectRow(-1);
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_EQ(view->getValue(), "error");
    EXPECT_EQ(view->getText(), "error");
    view->setWindowName("grid");
    EXPECT_EQ(view->windowName, "grid");

    const int height = list->font.GetPixelSize().y + 5;
    EXPECT_EQ(list->rowHeight, height);
    for (size_t n : {0u, 3u, 6u}) EXPECT_EQ(list->GetItemRect(n).height, height) << n;
    EXPECT_TRUE(log.events.empty());
}

TEST_F(GridTest, SelectRowOutsideTheList) {
    auto* multi = new GXOwnerView(frame, true);
    multi->addColumn("A", "", 100, 0);
    for (int i = 0; i < 4; ++i) multi->addRow({"r" + std::to_string(i)}, "m" + std::to_string(i));
    struct Case {
        int row, selected;
    } cases[] = {{-2, -1}, {INT_MIN, -1}, {-1, -1}, {4, 2}, {1000, 2}, {3, 3}, {0, 0}};
    for (ZZOwnerList* l : {list, multi->list}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(l == list ? "single " : "multiple ") + std::to_string(c.row));
            l->selectRow(2);
            l->selectRow(c.row);
            EXPECT_EQ(l->currentRow(), c.selected);
            EXPECT_EQ(l->GetSelectedCount(), c.selected < 0 ? 0u : 1u);
            EXPECT_EQ(CaughtAsserts::all(), std::vector<std::string>{});
            CaughtAsserts::all().clear();
        }
    }
}

TEST_F(GridTest, MoveSelectionClamps) {
    struct Case {
        int from, delta, to;
    } cases[] = {{-1, 1, 0}, {-1, -1, 0}, {0, -1, 0}, {1, 1, 2}, {3, 1, 3}, {2, -1, 1}, {0, 10, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " + " + std::to_string(c.delta));
        list->selectRow(c.from);
        clearLog();
        list->moveSelection(c.delta);
        EXPECT_EQ(list->currentRow(), c.to);
        EXPECT_EQ(log.events, std::vector<std::string>{"select|select"});
        EXPECT_EQ(log.sources.back(), static_cast<void*>(list));
    }
    list->selectRow(2);
    view->clear();
    clearLog();
    list->moveSelection(1);  // no rows: no selection, but still the event
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_EQ(log.events, std::vector<std::string>{"select|select"});
}

TEST_F(GridTest, ClicksDoubleClicksAndDelete) {
    clickAt(cellPoint(1, 0));
    ASSERT_TRUE(pumpUntil([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"select|select", "|onActivated"}));
    EXPECT_EQ(log.sources[0], static_cast<void*>(view));
    EXPECT_EQ(log.sources[1], static_cast<void*>(view));
    // The list passed the keyboard focus on to the collapsed editor.
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == editorEdit(); }));

    clearLog();
    sim.MouseDblClick();
    ASSERT_TRUE(pumpUntil([&] { return log.events.size() >= 3; }));
    pump(100);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "dbl|onActivated"), 1);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "|onActivated"), 2);

    // Delete in the editor reaches the list; the editor's text keeps its character.
    list->startEdit();
    ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == editorEdit(); }));
    editorEdit()->SetInsertionPoint(0);
    clearLog();
    sim.Char(WXK_DELETE);
    ASSERT_TRUE(pumpUntil([&] { return !log.events.empty(); }));
    EXPECT_EQ(log.events, std::vector<std::string>{"key|delete"});
    EXPECT_EQ(log.sources[0], static_cast<void*>(list));
    EXPECT_EQ(editorEdit()->getValue(), "beta");

    // Delete pressed in the list itself.
    clearLog();
    wxKeyEvent del(wxEVT_KEY_DOWN);
    del.m_keyCode = WXK_DELETE;
    del.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(del);
    EXPECT_EQ(log.events, std::vector<std::string>{"key|delete"});
}

TEST_F(GridTest, TitleClickAndBorderDrag) {
    clickAt(headerPoint(160));
    ASSERT_TRUE(pumpUntil([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(log.events, (std::vector<std::string>{"columnClick|1", "sizecol|"}));
    EXPECT_EQ(log.sources[0], static_cast<void*>(view));
    EXPECT_EQ(log.sources[1], static_cast<void*>(header));
    EXPECT_EQ(header->pressedColumn, -1);
    EXPECT_FALSE(header->HasCapture());

    // Pressed on a title and released outside it: no click.
    clearLog();
    moveTo(headerPoint(170));
    sim.MouseDown();
    pump(60);
    EXPECT_EQ(header->pressedColumn, 1);
    moveTo(headerPoint(250));
    EXPECT_EQ(header->pressedColumn, -1);
    sim.MouseUp();
    ASSERT_TRUE(pumpUntil([&] { return !log.events.empty(); }));
    EXPECT_EQ(log.events, std::vector<std::string>{"sizecol|"});

    // The right border of column 0 dragged 40 pixels to the right.
    clearLog();
    moveTo(headerPoint(120));
    sim.MouseDown();
    pump(60);
    EXPECT_TRUE(header->sizing);
    moveTo(headerPoint(140));
    moveTo(headerPoint(160));
    sim.MouseUp();
    ASSERT_TRUE(pumpUntil([&] { return !log.events.empty(); }));
    EXPECT_EQ(header->getColumn(0).width, 160);
    EXPECT_EQ(view->columnX(1), 160);
    EXPECT_FALSE(header->sizing);
    EXPECT_FALSE(header->HasCapture());
    EXPECT_EQ(log.events, std::vector<std::string>{"sizecol|"});
}

// The second press of a double click is a press like the first.
TEST_F(GridTest, DoubleClicksOnTitlesAndBorders) {
    moveTo(headerPoint(160));
    sim.MouseDblClick();
    EXPECT_TRUE(pumpUntil([&] { return log.events.size() >= 4; }));
    pump(50);
    EXPECT_EQ(log.events, (std::vector<std::string>{"columnClick|1", "sizecol|", "columnClick|1", "sizecol|"}));
    EXPECT_EQ(header->pressedColumn, -1);
    EXPECT_FALSE(header->HasCapture());

    // A click on a border and at once a press there: the press starts sizing.
    clearLog();
    moveTo(headerPoint(120));
    sim.MouseClick();
    sim.MouseDown();
    EXPECT_TRUE(pumpUntil([&] { return header->sizing && header->HasCapture(); }));
    moveTo(headerPoint(140));
    moveTo(headerPoint(150));
    sim.MouseUp();
    ASSERT_TRUE(pumpUntil([&] { return log.events.size() >= 2; }));
    EXPECT_EQ(header->getColumn(0).width, 150);
    EXPECT_FALSE(header->sizing);
    EXPECT_FALSE(header->HasCapture());
    EXPECT_EQ(log.events, (std::vector<std::string>{"sizecol|", "sizecol|"}));
}

TEST_F(GridTest, WithoutAListener) {
    view->setListener(nullptr);
    EXPECT_EQ(list->listener, nullptr);
    clickAt(cellPoint(2, 0));
    EXPECT_EQ(list->currentRow(), 2);

    // A double click is used up; nothing is sent.
    wxCommandEvent dbl(wxEVT_LISTBOX_DCLICK, list->GetId());
    dbl.SetEventObject(list);
    dbl.SetInt(2);
    list->GetEventHandler()->ProcessEvent(dbl);
    EXPECT_FALSE(dbl.GetSkipped());

    // A title cannot be pressed, but a border still drags.
    moveTo(headerPoint(60));
    sim.MouseDown();
    pump(60);
    EXPECT_EQ(header->pressedColumn, -1);
    sim.MouseUp();
    pump(60);
    moveTo(headerPoint(300));
    sim.MouseDown();
    pump(60);
    moveTo(headerPoint(280));
    sim.MouseUp();
    pump(80);
    EXPECT_EQ(header->getColumn(2).width, 80);

    // A committed edit leaves the collapsed editor shown.
    list->startEdit();
    list->nextCell(false);
    list->commitEdit();
    EXPECT_TRUE(editorEdit()->IsShown());
    EXPECT_EQ(editorEdit()->GetSize(), wxSize(0, 0));
    EXPECT_TRUE(log.events.empty());
}

TEST_F(GridTest, HeaderGivesTheMouseBackWhenItIsTaken) {
    // The window leaves the screen while a border is dragged: the server ends the grab.
    moveTo(headerPoint(200));
    sim.MouseDown();
    pump(60);
    ASSERT_TRUE(header->sizing);
    ASSERT_TRUE(header->HasCapture());
    frame->Hide();
    EXPECT_TRUE(pumpUntil([&] { return !header->sizing; }));
    EXPECT_FALSE(header->HasCapture());
    sim.MouseUp();
    pump(60);
    frame->Show();
    ASSERT_TRUE(pumpUntil([&] { return frame->IsShownOnScreen(); }));
    pump(150);
    EXPECT_EQ(header->getColumn(1).width, 80);
    clearLog();

    // Another window takes the pointer while a title is pressed: no click follows.
    moveTo(headerPoint(60));
    sim.MouseDown();
    pump(60);
    ASSERT_EQ(header->pressedColumn, 0);
    wxWindow::GTKHandleCaptureLost();
    EXPECT_EQ(header->pressedColumn, -1);
    EXPECT_FALSE(header->HasCapture());
    sim.MouseUp();
    pump(80);
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "columnClick|0"), 0);

    // The window closes while a border is held.
    moveTo(headerPoint(120));
    sim.MouseDown();
    pump(60);
    ASSERT_TRUE(header->HasCapture());
    frame->Destroy();
    frame = nullptr;
    pump(60);
    sim.MouseUp();
    pump(60);
    EXPECT_EQ(wxWindow::GetCapture(), nullptr);
}

TEST_F(GridTest, DropOnAnotherRowAndOnItsOwn) {
    auto* target = static_cast<GXOVDropTarget*>(list->GetDropTarget());
    ASSERT_NE(target, nullptr);
    const int y2 = 2 * list->rowHeight + 3;
    EXPECT_TRUE(target->OnDropText(20, y2, "0"));
    EXPECT_EQ(log.events, std::vector<std::string>{"drop|2"});
    EXPECT_EQ(log.sources[0], static_cast<void*>(view));
    clearLog();
    EXPECT_TRUE(target->OnDropText(20, y2, "2"));
    EXPECT_TRUE(log.events.empty());
    view->setListener(nullptr);
    EXPECT_TRUE(target->OnDropText(20, y2, "0"));
    EXPECT_TRUE(log.events.empty());
    // The list's own drop handling accepts and does nothing.
    EXPECT_TRUE(list->OnDropText(20, y2, "0"));
}

TEST_F(GridTest, DropLineFollowsTheDragAndGoesWithIt) {
    Screen screen;
    auto* target = static_cast<GXOVDropTarget*>(list->GetDropTarget());
    const wxColour green(0, 255, 0);
    const wxPoint first(30, list->rowHeight * 3 + 4), second(60, list->rowHeight + 4);
    EXPECT_EQ(target->OnDragOver(first.x, first.y, wxDragMove), wxDragMove);
    EXPECT_EQ(list->dropLine(), first);
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, first + wxPoint(5, 0)) == green; }))
        << rgb(screen.at(list, first + wxPoint(5, 0)));
    target->OnDragOver(second.x, second.y, wxDragCopy);
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, second + wxPoint(5, 0)) == green; }));
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, first + wxPoint(5, 0)) != green; }));

    target->OnLeave();  // the drag left: no line stays behind
    EXPECT_EQ(list->dropLine(), wxPoint(-1000, -1000));
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, second + wxPoint(5, 0)) != green; }));

    target->OnDragOver(second.x, second.y, wxDragMove);
    target->OnDropText(second.x, second.y, "1");  // ...nor after a drop
    EXPECT_EQ(list->dropLine(), wxPoint(-1000, -1000));
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, second + wxPoint(5, 0)) != green; }));

    // The line belongs to its list: a drag over a second grid beside it
    // leaves the first one's line where it is.
    auto* other = new GXOwnerView(frame, false);
    view->SetSize(10, 10, 300, 260);
    other->SetSize(320, 10, 190, 260);
    other->addColumn("Other", "", 150, 0);
    other->addRow({"one"}, "1");
    pump(100);
    auto* otherTarget = static_cast<GXOVDropTarget*>(other->list->GetDropTarget());
    target->OnDragOver(first.x, first.y, wxDragMove);
    EXPECT_EQ(other->list->dropLine(), wxPoint(-1000, -1000));
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, first + wxPoint(5, 0)) == green; }));
    otherTarget->OnDragOver(second.x, second.y, wxDragMove);
    EXPECT_EQ(other->list->dropLine(), second);
    EXPECT_EQ(list->dropLine(), first);
    ASSERT_TRUE(pumpUntil([&] { return screen.at(other->list, second + wxPoint(5, 0)) == green; }));
    pump(100);
    EXPECT_EQ(screen.at(list, first + wxPoint(5, 0)), green) << rgb(screen.at(list, first + wxPoint(5, 0)));
    EXPECT_NE(screen.at(list, second + wxPoint(5, 0)), green);
}

TEST_F(GridTest, SelectedRowAndColumnLinesOnScreen) {
    Screen screen;
    list->selectRow(1);
    list->Refresh();
    const int h = list->rowHeight;
    const wxColour selected(0, 50, 200);
    // Inside the selected row, away from its text.
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, wxPoint(100, h + h / 2)) == selected; }))
        << rgb(screen.at(list, wxPoint(100, h + h / 2)));
    EXPECT_NE(screen.at(list, wxPoint(100, h / 2)), selected);
    // Column lines at the running widths, below the rows too; none after the last column.
    const int below = 5 * h + 10;
    for (int x : {120, 200}) EXPECT_EQ(screen.at(list, wxPoint(x, below)), *wxBLACK) << x;
    for (int x : {119, 121, 201, 300}) EXPECT_NE(screen.at(list, wxPoint(x, below)), *wxBLACK) << x;

    header->setColumnWidth(0, 150);  // the lines follow the header
    list->Refresh();
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, wxPoint(150, below)) == *wxBLACK; }));
    ASSERT_TRUE(pumpUntil([&] { return screen.at(list, wxPoint(230, below)) == *wxBLACK; }));
    EXPECT_NE(screen.at(list, wxPoint(120, below)), *wxBLACK);
}

namespace {

// The leftmost and rightmost inked columns of x0..x1 in a bitmap; (-1, -1)
// for none.
std::pair<int, int> inkSpan(const wxImage& img, int x0, int x1, int y0, int y1) {
    int first = -1, last = -1;
    for (int x = x0; x < x1; ++x)
        for (int y = y0; y < y1; ++y)
            if (img.GetRed(x, y) < 128) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

}  // namespace

TEST_F(GridTest, CellAlignmentInABitmap) {
    view->addRow({"", "88", "ab", "spill"}, "k");
    const int n = 4, h = list->rowHeight;
    wxBitmap bitmap(420, h);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    list->drawRow(dc, wxRect(0, 0, 420, h), n);
    dc.SelectObject(wxNullBitmap);
    const wxImage img = bitmap.ConvertToImage();

    wxMemoryDC measure;
    measure.SetFont(list->font);
    const int w88 = measure.GetTextExtent("88").x, wab = measure.GetTextExtent("ab").x;
    // Right-aligned in column 1: ends at 120 + 3 + 74.
    const auto right = inkSpan(img, 120, 200, 0, h);
    EXPECT_NEAR(right.first, 123 + 74 - w88, 2);
    EXPECT_NEAR(right.second, 197, 2);
    // Centred in column 2: starts at 203 + 47 - width / 2.
    const auto centre = inkSpan(img, 200, 300, 0, h);
    EXPECT_NEAR(centre.first, 203 + 47 - wab / 2, 2);
    // The fourth text has no column and is not drawn.
    EXPECT_EQ(inkSpan(img, 300, 420, 0, h).first, -1);

    // Columns without room draw nothing.
    header->setColumnWidth(1, 0);
    header->setColumnWidth(2, -30);
    wxBitmap again(420, h);
    dc.SelectObject(again);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    list->drawRow(dc, wxRect(0, 0, 420, h), n);
    list->drawRow(dc, wxRect(0, 0, 420, h), 99);  // no such row
    dc.SelectObject(wxNullBitmap);
    EXPECT_EQ(inkSpan(again.ConvertToImage(), 0, 420, 0, h).first, -1);

    // So do header buttons; a button with room is drawn inside its own.
    wxBitmap titles(300, 20);
    dc.SelectObject(titles);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(list->font);
    header->drawColumn("Hidden", 100, 0, 20, dc, false);
    header->drawColumn("Hidden", 200, -30, 20, dc, true);
    dc.SelectObject(wxNullBitmap);
    EXPECT_EQ(inkSpan(titles.ConvertToImage(), 0, 300, 0, 20).first, -1);
    dc.SelectObject(titles);
    header->drawColumn("Shown", 100, 60, 20, dc, false);
    dc.SelectObject(wxNullBitmap);
    EXPECT_EQ(inkSpan(titles.ConvertToImage(), 0, 300, 0, 20), std::make_pair(100, 159));
}
