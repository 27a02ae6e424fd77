/*
 * Tests an expression evaluator and a report context that reads records through a RecordSource.
 * ExpEval parses names joined by + - * /, applies them strictly left to right with no precedence,
 * and reads unset names as 0. ReportContext opens a query with setSource, steps with next(), and
 * reads fields by name, by 1-based position or by a "!!"-prefixed expression over the current
 * record. With tracking on, it keeps running totals and per-level group sums that restart when a
 * grouping field changes. Wrapper sources count live statements and cursors and record the flag
 * passed to setSource, which checks how the context owns and releases them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gx/ExpEval.h"
#include "gx/MemoryRecordSource.h"
#include "gx/ReportContext.h"
#include "gx/SQLException.h"

namespace {

struct Var {
    std::string name;
    double value;
};

struct EvalCase {
    std::string expression;
    std::vector<Var> vars;
    double expected;
};

// Without precedence, a+b*c with 1, 2, 3 is (1+2)*3 = 9, not 7, and a*b/c-d with 3, 4, 2, 1 is
// ((3*4)/2)-1 = 5.
TEST(ExpEval, EvaluatesLeftToRight) {
    const double inf = std::numeric_limits<double>::infinity();
    const EvalCase cases[] = {
        {"a+b*c", {{"a", 1}, {"b", 2}, {"c", 3}}, 9},
        {"a-b-c", {{"a", 10}, {"b", 3}, {"c", 2}}, 5},
        {"a*b/c-d", {{"a", 3}, {"b", 4}, {"c", 2}, {"d", 1}}, 5},
        {"a", {{"a", 4.5}}, 4.5},
        {"a+-b", {{"a", 1}, {"b", 2}}, 3},    // a run of operators counts as its first
        {"a*/b", {{"a", 3}, {"b", 2}}, 6},
        {"-a", {{"a", 2}}, -2},               // empty first term is 0
        {"a+a*a", {{"a", 3}}, 18},
        {"a/b", {{"a", 1}, {"b", 0}}, inf},
        {"a/b", {{"a", -1}, {"b", 0}}, -inf},
        {"net price*qty", {{"net price", 2.5}, {"qty", 4}}, 10},
        {"a+b", {{"a", 1}}, 1},               // unset variable is 0
        {"", {}, 0},
    };
    for (const EvalCase& c : cases) {
        SCOPED_TRACE(c.expression);
        ExpEval e;
        e.parse(c.expression);
        for (const Var& v : c.vars) e.setVariable(v.name, v.value);
        EXPECT_EQ(e.evaluate(), c.expected);
    }
}

// With both names unset, a/b is 0/0, which gives NaN.
TEST(ExpEval, ZeroByZeroIsNotANumberAndParseStartsOver) {
    ExpEval e;
    e.parse("a/b");
    EXPECT_TRUE(std::isnan(e.evaluate()));
    std::vector<std::string> names{"stale"};
    e.getVariableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    // Setting b before the next parse has no effect on the new expression. For "z + y*y" the names
    // keep their blanks, so three variables are set, and the value is (1+3)*3 = 12.
    e.setVariable("b", 4);
    e.parse("z + y*y");
    e.getVariableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{" y", "y", "z "}));  // sorted, blanks kept
    e.setVariable("z ", 1);
    e.setVariable(" y", 3);
    e.setVariable("y", 3);
    EXPECT_EQ(e.evaluate(), 12);
}

// A source that counts the statements and cursors alive and checks that no
// cursor outlives its statement.
class CountingSource : public RecordSource {
public:
    explicit CountingSource(MemoryRecordSource& inner) : inner(inner) {}

    // orphanCursors counts cursors that were destroyed after their statement.
    struct Counts {
        int statements = 0;
        int cursors = 0;
        int orphanCursors = 0;
    };

    class Cursor : public RecordCursor {
    public:
        // Each cursor keeps a reference to its statement's alive flag, so its destructor can tell
        // whether the statement was destroyed first.
        Cursor(std::unique_ptr<RecordCursor> c, Counts& n, const bool& statementAlive)
            : c(std::move(c)), n(n), statementAlive(statementAlive) {
            ++n.cursors;
        }
        ~Cursor() override {
            --n.cursors;
            if (!statementAlive) ++n.orphanCursors;
        }
        bool next() override { return c->next(); }
        void fieldNames(std::vector<std::string>& v) override { c->fieldNames(v); }
        std::string valueAt(int i, int o) override { return c->valueAt(i, o); }
        std::string valueOf(const std::string& f) override { return c->valueOf(f); }

    private:
        std::unique_ptr<RecordCursor> c;
        Counts& n;
        const bool& statementAlive;
    };

    class Statement : public RecordStatement {
    public:
        Statement(std::unique_ptr<RecordStatement> s, Counts& n) : s(std::move(s)), n(n) {
            ++n.statements;
        }
        ~Statement() override {
            alive = false;
            --n.statements;
        }
        std::unique_ptr<RecordCursor> cursor() override {
            return std::make_unique<Cursor>(s->cursor(), n, alive);
        }

    private:
        std::unique_ptr<RecordStatement> s;
        Counts& n;
        bool alive = true;
    };

    // If inner.open throws, no wrapper is built, so a failed open leaves the counts unchanged.
    std::unique_ptr<RecordStatement> open(const std::string& q) override {
        return std::make_unique<Statement>(inner.open(q), n);
    }

    MemoryRecordSource& inner;
    Counts n;
};

// The rows are chosen for edge cases. Price "x" and "" read as 0, and a qty of 0 makes price/qty
// divide by zero. Region N covers three rows, and city changes from A to B inside N, then stays B
// across the change to S.
MemoryRecordSource sales() {
    MemoryRecordSource src;
    src.addTable("sales", {"region", "city", "amount", "price", "qty"},
                 {{"N", "A", "1", "2.5", "4"},
                  {"N", "A", "2", "1", "0"},
                  {"N", "B", "4", "x", "2"},
                  {"S", "B", "8", "", "3"},
                  {"S", "C", "16", "0", "0"}});
    return src;
}

TEST(ReportContext, ReadsRecordsByColumnNameAndExpression) {
    MemoryRecordSource src = sales();
    ReportContext rc(&src);
    // Before any setSource there is no cursor, so next() is false.
    EXPECT_FALSE(rc.next());  // no query yet
    rc.setSource("sales", 0);
    // The row index is -1 before the first next(), and 4 on the last of the five rows.
    EXPECT_EQ(rc.getRowIndex(), -1);
    EXPECT_EQ(rc.getFieldAt(1), "");  // no current record yet
    EXPECT_EQ(rc.getField("city"), "");
    // With no current record, every field reads as 0, so amount+qty formats as "0".
    EXPECT_EQ(rc.getField("!!amount+qty"), "0");

    struct Row {
        std::string city, total, perUnit, badPrice;
    };
    // Traced for row 1 (price 2.5, qty 4, amount 1): price*qty is 10, price/qty is 0.625, and
    // price+qty+amount is 7.5. Row 2 gives 1*0 = 0, 1/0 = inf and 1+0+2 = 3.
    const Row rows[] = {
        {"A", "10", "0.625", "7.5"},
        {"A", "0", "inf", "3"},
        {"B", "0", "0", "6"},  // "x" reads as 0
        {"B", "0", "0", "11"},
        {"C", "0", "", "16"},  // 0/0
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.city + " " + r.total);
        ASSERT_TRUE(rc.next());
        EXPECT_EQ(rc.getFieldAt(2), r.city);
        EXPECT_EQ(rc.getField("city"), r.city);
        EXPECT_EQ(rc.getField("!!price*qty"), r.total);
        const std::string perUnit = rc.getField("!!price/qty");
        // A NaN may print as "nan" or "-nan" depending on its sign bit, so both are accepted.
        if (r.perUnit.empty())
            EXPECT_TRUE(perUnit == "nan" || perUnit == "-nan") << perUnit;
        else
            EXPECT_EQ(perUnit, r.perUnit);
        EXPECT_EQ(rc.getField("!!price+qty+amount"), r.badPrice);
        EXPECT_EQ(rc.getField("!!!!amount"), rc.getField("amount"));
        EXPECT_EQ(rc.getField("nope"), "");
    }
    EXPECT_EQ(rc.getRowIndex(), 4);
    EXPECT_FALSE(rc.next());
    EXPECT_EQ(rc.getFieldAt(1), "");  // after the end
    EXPECT_EQ(rc.getField("city"), "");
    // After the end, getNumber gives 0 like the empty text fields.
    EXPECT_EQ(rc.getNumber("amount"), 0.0);
}

// A record is added to the totals only when next() moves past it, so the first call reports 0. The
// last record (g 2, t 5) is added by the call that returns false. Its group differs from the rows
// before it, so the group sum restarts and reads 5 for that row alone, where the earlier 5 was
// 2+3.
TEST(ReportContext, OneGroupLevel) {
    MemoryRecordSource src;
    src.addTable("q", {"g", "t"}, {{"1", "2"}, {"1", "3"}, {"2", "5"}});
    ReportContext rc(&src);
    rc.setTracking(true);
    rc.addGroupSum("t", {"g"});
    rc.setSource("q", 0);

    const struct {
        bool moved;
        double total, sum;
    } steps[] = {{true, 0, 0}, {true, 2, 2}, {true, 5, 5}, {false, 10, 5}, {false, 10, 5}};
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(rc.next(), s.moved);
        EXPECT_EQ(rc.getTotal("t"), s.total);
        EXPECT_EQ(rc.getGroupSum("t", 0), s.sum);
    }
    // One grouping field gives only level 0, so level 1 reads 0, as does a sum name that was never
    // added.
    EXPECT_EQ(rc.getGroupSum("t", 1), 0.0);
    EXPECT_EQ(rc.getGroupSum("u", 0), 0.0);
}

TEST(ReportContext, NestedGroupBreaks) {
    MemoryRecordSource src = sales();
    ReportContext rc(&src);
    rc.setTracking(true);
    // Level 0 is city and level 1 is region.
    rc.addGroupSum("amount", {"city", "region"});  // innermost first
    rc.addGroupSum("!!price*qty", {"region"});
    rc.setSource("sales", 0);

    // After each call: which fields changed on the record just reached, the
    // amount total, its city and region sums, and the price*qty region sum.
    const struct {
        bool cityChanged, regionChanged;
        double total, city, region, value;
    } steps[] = {
        {false, false, 0, 0, 0, 0},   // onto N A 1
        {false, false, 1, 1, 1, 10},  // N A 1 added; now on N A 2
        {true, false, 3, 3, 3, 10},   // now on N B 4
        {false, true, 7, 4, 7, 10},   // city B: inner restarts; now on S B 8
        {true, false, 15, 8, 8, 0},   // region S restarts both levels though city stayed B
        {false, false, 31, 16, 24, 0},
        {false, false, 31, 16, 24, 0},  // next() after the end adds nothing
    };
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        rc.next();
        EXPECT_EQ(rc.fieldChanged("city"), s.cityChanged);
        EXPECT_EQ(rc.fieldChanged("region"), s.regionChanged);
        EXPECT_EQ(rc.getTotal("amount"), s.total);
        EXPECT_EQ(rc.getGroupSum("amount", 0), s.city);
        EXPECT_EQ(rc.getGroupSum("amount", 1), s.region);
        EXPECT_EQ(rc.getGroupSum("!!price*qty", 0), s.value);
    }
    // Only the first row contributes to this sum: 2.5*4 = 10. Every other row has qty 0 or a price
    // that reads as 0.
    EXPECT_EQ(rc.getTotal("!!price*qty"), 10 + 0 + 0 + 0 + 0);

    // Sums carry across queries until cleared.
    rc.setSource("sales", 0);
    while (rc.next()) {
    }
    EXPECT_EQ(rc.getTotal("amount"), 62);
    rc.clearSums();
    EXPECT_EQ(rc.getTotal("amount"), 0);
    EXPECT_EQ(rc.getGroupSum("amount", 1), 0);
}

// The first record has nothing to compare with, so no field counts as changed, including an
// unknown one.
TEST(ReportContext, FieldChangedIsFalseOnTheFirstRecord) {
    MemoryRecordSource src = sales();
    ReportContext rc(&src);
    rc.setTracking(true);
    rc.setSource("sales", 0);
    ASSERT_TRUE(rc.next());
    for (const char* f : {"region", "city", "amount", "price", "qty", "nope"})
        EXPECT_FALSE(rc.fieldChanged(f)) << f;
}

// setSource holds one statement and one cursor at a time and releases the old pair when it
// replaces them. When the context is destroyed it releases the last pair, and orphanCursors
// staying 0 shows that each cursor goes before its statement.
TEST(ReportContext, OwnsStatementsAndCursors) {
    MemoryRecordSource mem = sales();
    CountingSource src(mem);
    {
        ReportContext rc(&src);
        rc.setSource("sales", 7);
        EXPECT_EQ(src.n.statements, 1);
        EXPECT_EQ(src.n.cursors, 1);
        ASSERT_TRUE(rc.next());
        rc.setSource("sales", 0);  // replaces both
        EXPECT_EQ(src.n.statements, 1);
        EXPECT_EQ(src.n.cursors, 1);
        EXPECT_EQ(rc.getRowIndex(), -1);
        ASSERT_TRUE(rc.next());
        EXPECT_EQ(rc.getField("amount"), "1");

        // A failing setSource leaves nothing open: the previous pair is already released, next()
        // is false and fields read as empty.
        EXPECT_THROW(rc.setSource("unknown", 0), SQLException);
        EXPECT_EQ(src.n.statements, 0);
        EXPECT_EQ(src.n.cursors, 0);
        EXPECT_FALSE(rc.next());
        EXPECT_EQ(rc.getField("amount"), "");
        rc.setSource("sales", 0);
    }
    EXPECT_EQ(src.n.statements, 0);
    EXPECT_EQ(src.n.cursors, 0);
    EXPECT_EQ(src.n.orphanCursors, 0);
}

// setSource's second argument ends up in the opened statement's flag member.
TEST(ReportContext, StatementFlagIsStored) {
    MemoryRecordSource mem = sales();
    struct FlagSource : RecordSource {
        explicit FlagSource(MemoryRecordSource& m) : m(m) {}
        std::unique_ptr<RecordStatement> open(const std::string& q) override {
            auto s = m.open(q);
            last = s.get();
            return s;
        }
        MemoryRecordSource& m;
        RecordStatement* last = nullptr;
    } src(mem);
    ReportContext rc(&src);
    rc.setSource("sales", 3);
    ASSERT_NE(src.last, nullptr);
    EXPECT_EQ(src.last->flag, 3);
}

TEST(ReportContext, WithoutASourceNothingHappens) {
    // With a null source, setSource and next() do nothing, but expressions still evaluate with
    // fields read as 0.
    ReportContext rc(nullptr);
    rc.setSource("sales", 0);
    EXPECT_FALSE(rc.next());
    EXPECT_EQ(rc.getFieldAt(1), "");
    EXPECT_EQ(rc.getField("!!a+b"), "0");
}

// The first two calls add row 1 (total 2) and land on row 2. The third call adds row 2, which
// makes the total 5, before the cursor throws. After that, next() is false and nothing more is
// added.
TEST(ReportContext, FailureWhileWalkingKeepsTotalsOfRecordsPassed) {
    MemoryRecordSource src;
    MemoryRecordSource::Table t;
    t.fields = {"g", "t"};
    t.rows = {{"1", "2"}, {"1", "3"}, {"1", "4"}};
    t.failAfter = 2;
    t.failMessage = "connection lost";
    src.addTable("q", t);
    ReportContext rc(&src);
    rc.setTracking(true);
    rc.addGroupSum("t", {"g"});
    rc.setSource("q", 0);
    EXPECT_TRUE(rc.next());
    EXPECT_TRUE(rc.next());
    try {
        rc.next();
        FAIL() << "no exception";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.message, "connection lost");
    }
    EXPECT_EQ(rc.getTotal("t"), 5);
    EXPECT_FALSE(rc.next());
    EXPECT_EQ(rc.getTotal("t"), 5);
    EXPECT_EQ(rc.getField("t"), "");
}

}  // namespace
