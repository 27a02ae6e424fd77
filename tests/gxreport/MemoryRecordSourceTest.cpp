/*
 * Tests an in-memory record source that maps query text to tables of rows: opening a query gives a
 * statement, the statement gives a cursor, and the cursor steps through rows and reads values by
 * 1-based column or by field name. The cases cover trimming of query text, short rows, reads with
 * no current record, failures on open and while stepping, and an open statement keeping the table
 * it was opened with after the source's table is replaced or removed. The last test checks that
 * the global source slot starts empty.
 */
#include <gtest/gtest.h>

#include "gx/MemoryRecordSource.h"
#include "gx/SQLException.h"

namespace {

// The second row {"9"} is shorter than the field list, so its name column reads as empty text.
MemoryRecordSource colours() {
    MemoryRecordSource src;
    src.addTable("select colours", {"id", "name"}, {{"7", "red"}, {"9"}, {"11", "blue"}});
    return src;
}

// Reads from the cursor's current position to its end, so a cursor already at the end gives an
// empty vector.
std::vector<std::string> readAll(RecordCursor& c, int column) {
    std::vector<std::string> out;
    while (c.next()) out.push_back(c.valueAt(column, 0));
    return out;
}

}  // namespace

TEST(MemoryRecordSource, StepsThroughTheTableByColumnAndName) {
    MemoryRecordSource src = colours();
    // The padded text still finds "select colours", which shows that surrounding blanks are
    // trimmed before the lookup.
    auto st = src.open("  select colours\n");
    auto c = st->cursor();
    // Starts with "stale" to show that fieldNames replaces the vector's contents rather than
    // appending.
    std::vector<std::string> names{"stale"};
    c->fieldNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"id", "name"}));

    ASSERT_TRUE(c->next());
    // Columns are 1-based: column 1 is id and column 2 is name.
    EXPECT_EQ(c->valueAt(1, 0), "7");
    EXPECT_EQ(c->valueAt(2, 0), "red");
    EXPECT_EQ(c->valueOf("name"), "red");
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->valueAt(2, 0), "");  // short row
    EXPECT_EQ(c->valueOf("name"), "");
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->valueOf("id"), "11");
    EXPECT_FALSE(c->next());
    EXPECT_FALSE(c->next());
}

TEST(MemoryRecordSource, ReadsWithoutACurrentRecordGiveEmptyText) {
    MemoryRecordSource src = colours();
    // The statement is a temporary that is destroyed at the end of this line, so the cursor has to
    // keep working without it.
    auto c = src.open("select colours")->cursor();  // statement already gone
    struct Read { const char* when; } reads[] = {{"before the first"}, {"after the end"}};
    for (const Read& r : reads) {
        SCOPED_TRACE(r.when);
        // Columns -1, 0 and 3 are out of range and 1 and 2 are valid, yet all of them read as ""
        // while there is no current record.
        for (int col : {-1, 0, 1, 2, 3}) EXPECT_EQ(c->valueAt(col, 0), "");
        EXPECT_EQ(c->valueOf("id"), "");
        EXPECT_EQ(c->valueOf("nope"), "");
        // Runs the cursor to its end, so the second pass of the loop checks reads after the end.
        while (c->next()) {
        }
    }
}

TEST(MemoryRecordSource, UnknownAndFailingQueriesThrow) {
    MemoryRecordSource src = colours();
    try {
        src.open("drop table colours");
        FAIL() << "no exception";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.message, "Unknown query: drop table colours");
    }
    src.addFailure("select colours", "locked");
    EXPECT_THROW(src.open("select colours"), SQLException);
    // openCount is 2 because it counts the unknown query and the failing one, so opens that throw
    // are counted too.
    EXPECT_EQ(src.openCount, 2);

    MemoryRecordSource::Table t;
    t.fields = {"k"};
    t.rows = {{"a"}, {"b"}, {"c"}};
    // failAfter 2 lets two rows through. The third next() throws failMessage, and after that there
    // is no current record and next() stays false.
    t.failAfter = 2;
    t.failMessage = "lost connection";
    src.addTable("q", t);
    auto c = src.open("q")->cursor();
    EXPECT_TRUE(c->next());
    EXPECT_TRUE(c->next());
    EXPECT_THROW(c->next(), SQLException);
    EXPECT_EQ(c->valueAt(1, 0), "");
    EXPECT_FALSE(c->next());
}

TEST(MemoryRecordSource, OpenStatementsKeepTheirTable) {
    MemoryRecordSource src = colours();
    auto st = src.open("select colours");
    // Replacing the table after open leaves st alone: its cursor still reads the three original
    // rows.
    src.addTable("select colours", {"id", "name"}, {{"1", "green"}});
    auto c = st->cursor();
    EXPECT_EQ(readAll(*c, 2), (std::vector<std::string>{"red", "", "blue"}));
    src.removeTable("select colours");
    EXPECT_THROW(src.open("select colours"), SQLException);
    // A second cursor from the same statement starts again at the first row.
    EXPECT_EQ(readAll(*st->cursor(), 1), (std::vector<std::string>{"7", "9", "11"}));
}

TEST(MemoryRecordSource, GlobalSlotStartsEmpty) {
    EXPECT_EQ(getRecordSource(), nullptr);
    MemoryRecordSource src;
    setRecordSource(&src);
    EXPECT_EQ(getRecordSource(), &src);
    setRecordSource(nullptr);
    EXPECT_EQ(getRecordSource(), nullptr);
}
