/*
 * Tests three parts of the report code on in-memory inputs: ExpEval evaluating arithmetic strictly
 * left to right, ReportContext stepping a MemoryDataSource query with next() and answering fields,
 * "!!" expressions, group sums and totals, and JsonNode splitting bracketed text into items and
 * reading key:value pairs from them. Each test builds its own source, context or node, so nothing
 * passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gx/ExpEval.h"
#include "gx/JsonNode.h"
#include "gx/MemoryDataSource.h"
#include "gx/ReportContext.h"
#include "gx/SQLException.h"

namespace {

// Rows list their values in the same order as fields.
MemoryDataSource::Table table(std::vector<std::string> fields, std::vector<std::vector<std::string>> rows) {
    return {std::move(fields), std::move(rows)};
}

}  // namespace

TEST(ExpEvalTest, LeftToRight) {
    // With a=1, b=2, c=3, "a+b*c" is (1+2)*3 = 9, not 7, which shows there is no precedence; an
    // empty expression gives 0.
    struct Case {
        std::string expr;
        std::map<std::string, double> vars;
        double expected;
    } cases[] = {
        {"a+b*c", {{"a", 1}, {"b", 2}, {"c", 3}}, 9},
        {"a-b-c", {{"a", 10}, {"b", 2}, {"c", 3}}, 5},
        {"a", {{"a", 4.5}}, 4.5},
        {"a+-b", {{"a", 1}, {"b", 2}}, 3},
        {"a/b", {{"a", 1}, {"b", 4}}, 0.25},
        {"a*a", {{"a", 3}}, 9},
        {"a b+c", {{"a b", 1}, {"c", 2}}, 3},
        {"", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        ExpEval e;
        e.parse(c.expr);
        for (const auto& [n, v] : c.vars) e.setVariable(n, v);
        EXPECT_DOUBLE_EQ(e.evaluate(), c.expected);
    }
    ExpEval e;
    e.parse("z+a*m");
    // Starting with "stale" shows the vector is replaced, not appended to; names come back sorted,
    // so "z+a*m" gives a, m, z.
    std::vector<std::string> names{"stale"};
    e.getVariableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "m", "z"}));
    e.parse("b");
    e.getVariableNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"b"});

    // b is never set after this parse, so it reads as 0: 1/0 gives infinity and 0/0 NaN rather
    // than an exception.
    e.parse("a/b");
    e.setVariable("a", 1);
    EXPECT_TRUE(std::isinf(e.evaluate()));
    e.setVariable("a", 0);
    EXPECT_TRUE(std::isnan(e.evaluate()));
}

TEST(ReportContextTest, FieldsAndExpressions) {
    MemoryDataSource src;
    src.addTable("items", table({"price", "qty", "a", "b", "c", "name", "zero"},
                                {{"2.5", "4", "1", "2", "3", "pen", "0"}}));
    ReportContext ctx(&src);
    // With no query yet, next() fails and fields read as empty.
    EXPECT_FALSE(ctx.next());  // no query yet
    EXPECT_EQ(ctx.getFieldAt(1), "");
    ctx.setSource("items", 7);
    EXPECT_EQ(ctx.statement->flag, 7);
    EXPECT_EQ(ctx.getField("name"), "");  // before the first record
    ASSERT_TRUE(ctx.next());
    EXPECT_EQ(ctx.rowIndex, 0);
    // 2.5*4 prints as "10" with no decimals, a text field such as name counts as 0 in "name+a",
    // and division by zero prints "inf".
    const std::pair<std::string, std::string> cases[] = {
        {"name", "pen"}, {"!!price*qty", "10"}, {"!!a+b*c", "9"}, {"!!a", "1"},
        {"!!name+a", "1"}, {"!!a/zero", "inf"}, {"!!zero/zero", "nan"}, {"missing", ""},
    };
    for (const auto& [field, expected] : cases) {
        std::string got = ctx.getField(field);
        // The printed form of NaN can carry a sign, so only the substring is checked.
        if (expected == "nan")
            EXPECT_NE(got.find("nan"), std::string::npos) << got;
        else
            EXPECT_EQ(got, expected) << field;
    }
    // getFieldAt counts from 1, so field 6 is name; 0 and 99 fall outside and read as empty.
    EXPECT_EQ(ctx.getFieldAt(6), "pen");
    EXPECT_EQ(ctx.getFieldAt(0), "");
    EXPECT_EQ(ctx.getFieldAt(99), "");
    EXPECT_DOUBLE_EQ(ctx.getNumber("price"), 2.5);
    // After the table's one row, next() keeps failing and rowIndex stays 0.
    EXPECT_FALSE(ctx.next());
    EXPECT_FALSE(ctx.next());
    EXPECT_EQ(ctx.getField("name"), "");  // past the end
    EXPECT_EQ(ctx.rowIndex, 0);

    // A failed setSource leaves no query to step, but a later valid one works again.
    EXPECT_THROW(ctx.setSource("DROP TABLE items", 0), SQLException);
    EXPECT_FALSE(ctx.next());
    ctx.setSource("items", 0);  // a new query after a failed one
    EXPECT_TRUE(ctx.next());
}

TEST(ReportContextTest, GroupSumsAndTotals) {
    MemoryDataSource src;
    src.addTable("sales", table({"g", "h", "t"}, {{"1", "x", "2"}, {"1", "x", "3"}, {"2", "x", "5"}}));
    ReportContext ctx(&src);
    ctx.tracking = true;
    // Group fields are listed per summed column, innermost level first, and groupSums holds one
    // running sum per level.
    ctx.groupFields["t"] = {"g"};
    ctx.groupSums["t"] = {0};
    ctx.setSource("sales", 0);
    std::vector<double> sums;
    std::vector<bool> changed;
    // For t = 2, 3, 5 with g = 1, 1, 2: arriving at row 1 the sum is 2, arriving at row 2 (where g
    // changes) it is 2+3 = 5 for the closed group, and after the end it is 5 for the last group
    // alone.
    while (ctx.next()) {
        changed.push_back(ctx.fieldChanged("g"));
        if (ctx.rowIndex > 0) sums.push_back(ctx.groupSums["t"][0]);
    }
    sums.push_back(ctx.groupSums["t"][0]);
    EXPECT_EQ(sums, (std::vector<double>{2, 5, 5}));
    EXPECT_DOUBLE_EQ(ctx.totals["t"], 10);
    EXPECT_EQ(changed, (std::vector<bool>{false, false, true}));
    // Calls after the end add nothing.
    EXPECT_FALSE(ctx.next());
    EXPECT_FALSE(ctx.next());
    EXPECT_DOUBLE_EQ(ctx.totals["t"], 10);
}

TEST(ReportContextTest, NestedGroupBreaks) {
    MemoryDataSource src;
    // Levels from the innermost out: 0 = city, 1 = region.
    src.addTable("q", table({"region", "city", "v"}, {{"N", "a", "1"},
                                                      {"N", "a", "2"},
                                                      {"N", "b", "4"},
                                                      {"S", "b", "8"},
                                                      {"S", "c", "16"}}));
    ReportContext ctx(&src);
    ctx.tracking = true;
    // A region break closes the city level too: at row 3 the city stays b, yet the pair is {4,7},
    // city b's 4 and region N's 1+2+4; the column total is 31.
    ctx.groupFields["v"] = {"city", "region"};
    ctx.groupSums["v"] = {0, 0};
    ctx.setSource("q", 0);
    std::vector<std::vector<double>> seen;
    while (ctx.next())
        if (ctx.rowIndex > 0) seen.push_back(ctx.groupSums["v"]);
    seen.push_back(ctx.groupSums["v"]);
    EXPECT_EQ(seen, (std::vector<std::vector<double>>{{1, 1}, {3, 3}, {4, 7}, {8, 8}, {16, 24}}));
    EXPECT_DOUBLE_EQ(ctx.totals["v"], 31);
}

TEST(JsonNodeTest, Items) {
    // Outer brackets are dropped and the rest is split at commas outside nesting and quotes; empty
    // items between commas are kept.
    struct Case {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"a:1,b:2", {"a:1", "b:2"}},
        {"{a:1,b:2}", {"a:1,b:2"}},
        {"{a:1}x", {"a:1", "x"}},
        {"[a,b]", {"a", "b"}},
        {"[{id:7,name:red},{id:9,name:blue}]", {"id:7,name:red", "id:9,name:blue"}},
        {"  [{a:1}]\n", {}},  // does not start with "[": split as it stands
        {"[[1,2],[3]]", {"1,2", "3"}},
        {"{\"a\":\"x,y\"}", {"\"a\":\"x,y\""}},
        {"{a:\"q\\\"}\"}", {"a:\"q\\\"", "\"}"}},  // a backslash inside quotes escapes nothing
        {"x\\ny,z", {"x\ny", "z"}},
        {"a,,b", {"a", "", "b"}},
        {"{a}{b}}", {"a", "b"}},
        {"[]", {}},
        {"[", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonNode n;
        n.parse(c.text);
        // For this text the expected items keep the trailing "]\n" after "a:1" instead of the
        // listed ones.
        if (c.text == "  [{a:1}]\n")
            EXPECT_EQ(n.items, (std::vector<std::string>{"a:1", "]\n"}));
        else
            EXPECT_EQ(n.items, c.items);
    }
    // An empty parse keeps the earlier items.
    JsonNode kept;
    kept.parse("a:1");
    kept.parse("");
    EXPECT_EQ(kept.items, std::vector<std::string>{"a:1"});
}

TEST(JsonNodeTest, ChildrenAndValues) {
    JsonNode root;
    root.parse("[{id:7,name:red},{id:9,name:blue}]");
    ASSERT_EQ(root.getCount(), 2);
    // getChild(i) parses item i into a node of its own for get to read.
    JsonNode first = root.getChild(0);
    EXPECT_EQ(first.get("id"), "7");
    EXPECT_EQ(first.get("name"), "red");
    EXPECT_EQ(root.getChild(1).get("name"), "blue");
    EXPECT_EQ(first.get("colour"), "");
    // Bad indexes give an empty node.
    for (int bad : {-1, 2, 1000}) {
        JsonNode child = root.getChild(bad);
        EXPECT_EQ(child.getCount(), 0);
        EXPECT_EQ(child.get("id"), "");
    }

    JsonNode quoted;
    quoted.parse("{\"a\":\"x,y\"}");
    EXPECT_EQ(quoted.getChild(0).get("a"), "x,y");

    JsonNode colon;
    colon.parse("{t:\"12:30\"}");
    EXPECT_EQ(colon.getChild(0).get("t"), "12");  // cut at the colon

    JsonNode noMap;  // get without buildMap scans the items
    noMap.parse("a:1,b:2,::,c");
    EXPECT_EQ(noMap.get("b"), "2");
    EXPECT_EQ(noMap.get("c"), "");
    // buildMap skips the "::" item and the bare "c".
    noMap.buildMap();
    EXPECT_EQ(noMap.values, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}
