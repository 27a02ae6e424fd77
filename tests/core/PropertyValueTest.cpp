// Property values: the table of kinds, both conversions, record copies,
// methods and object-property references.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ProbeObject.h"

using namespace std::string_literals;

namespace {

// Fixture that joins gtest with ObjectModelFixture; the tests use its om manager and its
// probeType, and the manager-less test below rebuilds om so that tear-down still finds one.
class PropertyValue : public ::testing::Test, public ObjectModelFixture {};

// One row of the text-conversion table: the kind the property is declared with, the text handed to
// setProperty, and the kind and printed text of the single record the probe object then receives.
struct FromTextCase {
    int declared;
    std::string input;
    int kind;  // kind of the record handed on
    std::string text;
};

}  // namespace

// Declares property "p" with each kind in turn, sets it from text, and checks the record the probe
// saw. The rows show leading-number parsing ("-7z" gives -7, "x" gives 0). Pointer, list, file,
// selection, vector, password, string, crypt, color, floats and the unknown code 99 are passed on
// as plain text. "tomato" counts as true while "yes" counts as false.
TEST_F(PropertyValue, TextConvertsByDeclaredKindAndPrintsBack) {
    ProbeObject target;
    // The target is registered with the manager before it is named. MP_OBJECT "obj1" then resolves
    // to it, while "OBJ1" prints NULL, so the name lookup is case-sensitive.
    om->objects.push_back(&target);
    target.setName("obj1");
    ProbeObject context;

    // Float arrays drop the spaces after commas and print large values with six significant digits
    // (1234567 becomes 1.23457e+06). The int-array text ends in a NUL, so the expected value uses
    // the s literal; without it the string would stop at the NUL. An OPROP without a dot prints
    // "NULL.", and only the first two dotted parts are kept.
    const std::vector<FromTextCase> cases = {
        {MP_TEXT, "abc", MP_TEXT, "abc"},
        {MP_FLOAT, "1.5", MP_FLOAT, "1.5"},
        {MP_FLOAT, "0.1", MP_FLOAT, "0.10000000149011612"},  // printed through double
        {MP_FLOAT, "abc", MP_FLOAT, "0"},
        {MP_INT, "42", MP_INT, "42"},
        {MP_INT, "-7z", MP_INT, "-7"},
        {MP_INT, "x", MP_INT, "0"},
        {MP_POINTER, "ptr", MP_TEXT, "ptr"},
        {MP_LIST, "lst", MP_TEXT, "lst"},
        {MP_FILE, "f.wav", MP_TEXT, "f.wav"},
        {MP_FLOAT_ARRAY, "1.5, 2,1234567", MP_FLOAT_ARRAY, "1.5,2,1.23457e+06"},
        {MP_OBJECT, "obj1", MP_OBJECT, "obj1"},
        {MP_OBJECT, "nobody", MP_OBJECT, "NULL"},
        {MP_OBJECT, "OBJ1", MP_OBJECT, "NULL"},
        {MP_BOOL, "true", MP_BOOL, "True"},
        {MP_BOOL, "T", MP_BOOL, "True"},
        {MP_BOOL, "tomato", MP_BOOL, "True"},
        {MP_BOOL, "false", MP_BOOL, "False"},
        {MP_BOOL, "yes", MP_BOOL, "False"},
        {MP_BOOL, "", MP_BOOL, "False"},
        {MP_INT_ARRAY, "1, 2,3", MP_INT_ARRAY, "1,2,3\0"s},
        {MP_SELECTION, "sel", MP_TEXT, "sel"},
        {MP_VECTOR, "v", MP_TEXT, "v"},
        {MP_OPROP, "obj1.volume", MP_OPROP, "obj1.volume"},
        {MP_OPROP, "NULL.volume", MP_OPROP, "NULL.volume"},
        {MP_OPROP, "x", MP_OPROP, "NULL."},
        {MP_OPROP, "obj1.b.c", MP_OPROP, "obj1.b"},
        {MP_BIG_STRING, "big text", MP_BIG_STRING, "big text"},
        {MP_XML_STRING, "<x/>", MP_XML_STRING, "<x/>"},
        {MP_PASSWORD, "pw", MP_TEXT, "pw"},
        {MP_STRING, "s", MP_TEXT, "s"},
        {MP_CRYPT, "c", MP_TEXT, "c"},
        {MP_COLOR, "#fff", MP_TEXT, "#fff"},
        {MP_FLOATS, "1,2", MP_TEXT, "1,2"},
        {MP_DOUBLE, "0.1", MP_DOUBLE, "0.10000000000000001"},
        {MP_DOUBLE, "nonsense", MP_DOUBLE, "0"},
        {99, "odd", MP_TEXT, "odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.declared) + " text '" + c.input + "'");
        // Redeclares the same name each row, and a fresh object per row keeps seen to exactly this
        // row's record.
        probeType->kinds["p"] = c.declared;
        ProbeObject o;
        o.setType(probeType);
        // setProperty reports success for every row, including texts that parse to 0 or name no
        // object.
        EXPECT_TRUE(o.setProperty("p", c.input, &context));
        ASSERT_EQ(o.seen.size(), 1u);
        EXPECT_EQ(o.seen[0].kind, c.kind);
        EXPECT_EQ(o.seen[0].text, c.text);
        const bool isArray = c.declared == MP_FLOAT_ARRAY || c.declared == MP_INT_ARRAY;
        EXPECT_EQ(o.seen[0].context, isArray ? &context : nullptr);
    }
}

TEST_F(PropertyValue, ArraysObjectsAndReferencesCarryTheirValues) {
    ProbeObject target;
    target.setName("obj1");
    om->objects.push_back(&target);
    ProbeObject o;
    o.setType(probeType);
    probeType->addProperty("f", MP_FLOAT_ARRAY);
    probeType->addProperty("i", MP_INT_ARRAY);
    probeType->addProperty("o", MP_OBJECT);
    probeType->addProperty("r", MP_OPROP);

    // Tabs, spaces and the empty item between ",," are skipped, so "0.5\t-2 ,, 3" yields count 3.
    ASSERT_TRUE(o.setProperty("f", "0.5\t-2 ,, 3", nullptr));
    EXPECT_EQ(o.seen.back().count, 3);
    EXPECT_EQ(o.seen.back().numbers, (std::vector<double>{0.5, -2, 3}));

    ASSERT_TRUE(o.setProperty("i", "1, 2,3", nullptr));
    EXPECT_EQ(o.seen.back().numbers, (std::vector<double>{1, 2, 3}));
    // Six characters: "1,2,3" plus the trailing NUL seen in the table above.
    EXPECT_EQ(o.seen.back().text.size(), 6u);

    o.setProperty("o", "obj1", nullptr);
    EXPECT_EQ(o.seen.back().object, &target);

    // Only the first two dotted parts are used; ".extra" is dropped and the property is "volume".
    o.setProperty("r", "obj1.volume.extra", nullptr);
    EXPECT_EQ(o.seen.back().object, &target);
    EXPECT_EQ(o.seen.back().property, "volume");
    o.setProperty("r", "x", nullptr);
    EXPECT_EQ(o.seen.back().object, nullptr);
    EXPECT_EQ(o.seen.back().property, "");

    // An empty list sets nothing and fails.
    const size_t before = o.seen.size();
    // Lists with no numbers at all make setProperty return false and hand on no record, so seen
    // keeps its size.
    for (const char* empty : {"", " , \t", ","}) {
        EXPECT_FALSE(o.setProperty("f", empty, nullptr)) << empty;
        EXPECT_FALSE(o.setProperty("i", empty, nullptr)) << empty;
    }
    EXPECT_EQ(o.seen.size(), before);
}

// With the global manager deleted, object and reference kinds are still accepted: no object can be
// found, so they print NULL and "NULL.b".
TEST_F(PropertyValue, ObjectKindsWorkWithoutAGlobalManager) {
    delete om;
    om = nullptr;
    ASSERT_EQ(getObjectManager(), nullptr);
    Type t;
    t.addProperty("o", MP_OBJECT);
    t.addProperty("r", MP_OPROP);
    ProbeObject o;
    o.setType(&t);
    EXPECT_TRUE(o.setProperty("o", "anything", nullptr));
    EXPECT_EQ(o.seen.back().text, "NULL");
    EXPECT_TRUE(o.setProperty("r", "a.b", nullptr));
    EXPECT_EQ(o.seen.back().text, "NULL.b");
    om = new ObjectManager();  // for the fixture's tear-down
}

TEST(MPDataText, RecordsPrintByKind) {
    float floats[] = {1.5f, 1234567.f};
    int32_t ints[] = {1, 2, 3};
    Object a, b;
    a.setName("a");
    b.setName("b");
    std::vector<Object*> objects = {&a, &b};
    OProp ref;
    ref.property = "volume";

    struct Case {
        std::string label;
        MPData rec;
        std::string text;
    };
    std::vector<Case> cases;
    // Builds a record named "p" of the given kind, lets the setup lambda fill fields, then stores
    // it with its expected print. The auto parameter takes both capturing and plain lambdas.
    auto add = [&](std::string label, int kind, auto setup, std::string text) {
        MPData r("p", kind);
        setup(r);
        cases.push_back({std::move(label), std::move(r), std::move(text)});
    };
    auto none = [](MPData&) {};
    // A fresh record and an unknown kind code both print "Error!".
    add("new record", MP_UNKNOWN, none, "Error!");
    add("unknown code", 99, none, "Error!");
    add("text without value uses text", MP_TEXT, [](MPData& r) { r.text = "kept"; }, "kept");
    // For MP_TEXT a set value.s is printed in preference to text.
    add("text value wins", MP_TEXT, [](MPData& r) { r.text = "kept"; r.value.s = "shown"; }, "shown");
    add("selection without value", MP_SELECTION, [](MPData& r) { r.text = "kept"; }, "");
    // Pointer, list and color records print "Error!" even with a value set.
    add("pointer", MP_POINTER, [&](MPData& r) { r.value.p = &a; }, "Error!");
    add("list", MP_LIST, [&](MPData& r) { r.value.p = &a; }, "Error!");
    add("color", MP_COLOR, [](MPData& r) { r.value.s = "#fff"; }, "Error!");
    add("string kind prints text", MP_STRING, [](MPData& r) { r.text = "t16"; }, "t16");
    add("float array joins", MP_FLOAT_ARRAY, [&](MPData& r) { r.value.p = floats; r.count = 2; },
        "1.5,1.23457e+06");
    // A float array's own text is printed in preference to joining its numbers.
    add("float array text wins", MP_FLOAT_ARRAY,
        [&](MPData& r) { r.value.p = floats; r.count = 2; r.text = "own"; }, "own");
    // MP_FLOATS prints like a float array; the names table lists 6 as "Float Array" and gives no
    // name for 19.
    add("kind 19 as kind 6", MP_FLOATS, [&](MPData& r) { r.value.p = floats; r.count = 1; }, "1.5");
    add("int array ends in NUL", MP_INT_ARRAY, [&](MPData& r) { r.value.p = ints; r.count = 3; },
        "1,2,3\0"s);
    add("null object", MP_OBJECT, none, "NULL");
    add("object name", MP_OBJECT, [&](MPData& r) { r.value.p = &b; }, "b");
    // Each object prints as its name followed directly by its id, and objects are joined by ", ".
    add("vector", MP_VECTOR, [&](MPData& r) { r.value.p = &objects; },
        "a" + a.getId() + ", b" + b.getId());
    add("null reference", MP_OPROP, [&](MPData& r) { r.value.p = &ref; }, "NULL.volume");
    add("boolean", MP_BOOL, [](MPData& r) { r.value.b = true; }, "True");
    add("double", MP_DOUBLE, [](MPData& r) { r.value.d = -2.25; }, "-2.25");
    for (const auto& c : cases) EXPECT_EQ(c.rec.getString(), c.text) << c.label;
}

// Codes 0 to 18 have names except 16. Codes 16, 19 and 20, negatives and large values all give
// "Error!".
TEST(MPDataText, KindNames) {
    const std::vector<std::pair<int, std::string>> names = {
        {0, "Text"}, {1, "Single Float"}, {2, "Integer"}, {3, "Pointer"}, {4, "List"},
        {5, "File"}, {6, "Float Array"}, {7, "Object"}, {8, "Boolean"}, {9, "Int Array"},
        {10, "Selection"}, {11, "Vector"}, {12, "OProp"}, {13, "BigString"},
        {14, "XmlString"}, {15, "Password"}, {16, "Error!"}, {17, "Crypt"}, {18, "Color"},
        {19, "Error!"}, {20, "Error!"}, {-1, "Error!"}, {99, "Error!"}, {-1000, "Error!"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(Type::kindName(code), name) << code;
}

TEST(MPDataCopy, OwnTextSurvivesCopiesMovesAndVectors) {
    std::vector<MPData> records;
    for (int i = 0; i < 200; ++i) {  // short texts live in the string itself
        MPData r("n" + std::to_string(i));
        r.setString(i % 2 ? "s" + std::to_string(i) : std::string(40, char('a' + i % 26)));
        records.push_back(std::move(r));
    }
    for (int i = 0; i < 200; ++i) {
        const MPData& r = records[size_t(i)];
        EXPECT_EQ(r.value.s, r.text.c_str());
        EXPECT_EQ(r.getString(), i % 2 ? "s" + std::to_string(i) : std::string(40, char('a' + i % 26)));
    }
    // The copies must stay readable after the originals are destroyed.
    std::vector<MPData> copies = records;
    records.clear();
    EXPECT_EQ(copies[1].getString(), "s1");
    EXPECT_EQ(copies[1].value.s, copies[1].text.c_str());

    MPData source("x");
    source.setString("short");
    MPData assigned;
    assigned = source;
    MPData moved;
    moved = std::move(source);
    EXPECT_EQ(assigned.getString(), "short");
    EXPECT_EQ(moved.getString(), "short");
    EXPECT_EQ(moved.value.s, moved.text.c_str());
}

// The copy constructor keeps name and kind, drops context, and never owns. It keeps float, int,
// bool and float-array values, but clears the value pointer and count for object, double,
// int-array and string kinds; the source prints the same afterwards.
TEST(MPDataCopy, DeclarationCopyTakesNameKindAndSomeValues) {
    float floats[] = {1, 2};
    Object obj;
    struct Case {
        int kind;
        // A plain function pointer; the capture-less lambdas in the table convert to it.
        void (*setup)(MPData&, float*, Object*);
        bool keepsValue;
    };
    const std::vector<Case> cases = {
        {MP_FLOAT, [](MPData& r, float*, Object*) { r.value.f = 2.5f; }, true},
        {MP_INT, [](MPData& r, float*, Object*) { r.value.i = 7; }, true},
        {MP_BOOL, [](MPData& r, float*, Object*) { r.value.b = true; }, true},
        {MP_FLOAT_ARRAY, [](MPData& r, float* f, Object*) { r.value.p = f; r.count = 2; }, true},
        {MP_OBJECT, [](MPData& r, float*, Object* o) { r.value.p = o; }, false},
        {MP_DOUBLE, [](MPData& r, float*, Object*) { r.value.d = 3.5; }, false},
        {MP_INT_ARRAY, [](MPData& r, float* f, Object*) { r.value.p = f; r.count = 2; }, false},
        {MP_STRING, [](MPData& r, float*, Object*) { r.text = "t"; }, false},
    };
    for (const auto& c : cases) {
        MPData src("arg", c.kind);
        src.context = &obj;
        c.setup(src, floats, &obj);
        const std::string before = src.getString();
        MPData copy(src);
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(copy.name, "arg");
        EXPECT_EQ(copy.kind, c.kind);
        EXPECT_EQ(copy.context, nullptr);
        EXPECT_FALSE(copy.owns);
        EXPECT_EQ(src.getString(), before);
        if (c.keepsValue) {
            EXPECT_EQ(copy.getString(), before);
        } else {
            EXPECT_EQ(copy.value.p, nullptr);
            EXPECT_EQ(copy.count, 0);
        }
    }

    // A float array's own text is not part of the declaration.
    MPData arrays("arr", MP_FLOAT_ARRAY);
    // The copy prints "1,2" from the numbers because the source's "own" text is not copied.
    arrays.value.p = floats;
    arrays.count = 2;
    arrays.text = "own";
    MPData arraysCopy(arrays);
    EXPECT_EQ(arraysCopy.text, "");
    EXPECT_EQ(arraysCopy.getString(), "1,2");

    // A text value is copied, not shared.
    auto outside = std::make_unique<std::string>("outside text");
    MPData src("t", MP_FILE);
    // value.s points at a string the test then frees; the copy must still print it, so it holds
    // its own characters.
    src.value.s = outside->c_str();
    MPData copy(src);
    outside.reset();
    EXPECT_EQ(copy.getString(), "outside text");
}

// Records with owns set release their storage. Copies of owning float-array and text records do
// not own, so each allocation is freed once.
TEST(MPDataCopy, OwnedStorageIsReleasedAndNeverShared) {
    MPData f("f", MP_FLOAT_ARRAY);
    f.value.p = new float[3]{1, 2, 3};
    f.count = 3;
    f.owns = true;
    MPData t("t", MP_TEXT);
    t.value.s = new char[4]{'a', 'b', 'c', 0};
    t.owns = true;
    MPData l("l", MP_LIST);
    // A list record owning an MPList is included so its release runs too.
    l.value.p = new MPList{nullptr};
    l.owns = true;
    MPData c(f);
    EXPECT_FALSE(c.owns);
    MPData tc(t);
    EXPECT_FALSE(tc.owns);
    t.setString("replaced");  // releases the owned characters first
    EXPECT_EQ(t.getString(), "replaced");
    EXPECT_EQ(tc.getString(), "abc");
    // The sanitizer build reports a leak or double delete if ownership slips.
}

// setArgCount(0) leaves args null; setArgCount(2) makes arguments of kind MP_UNKNOWN with empty
// names.
TEST(MethodRecord, ArgumentsAndCopies) {
    Method m;
    EXPECT_EQ(m.getName(), "");
    EXPECT_EQ(m.argCount, 0);
    m.setArgCount(0);
    EXPECT_EQ(m.argCount, 0);
    EXPECT_EQ(m.args, nullptr);
    m.setArgCount(2);
    ASSERT_EQ(m.argCount, 2);
    EXPECT_EQ(m.args[1].kind, MP_UNKNOWN);
    EXPECT_EQ(m.args[1].name, "");

    auto src = std::make_unique<Method>("play");
    src->setArgCount(2);
    src->args[0].name = "file";
    src->args[0].setString("a.wav");
    src->args[1].name = "gain";
    src->args[1].kind = MP_FLOAT;
    src->args[1].value.f = 0.5f;
    src->result.setString("done");
    // The source is destroyed right after the copy, so the copy's names and argument values must
    // be its own. The result is not carried over: it comes back as MP_UNKNOWN and prints "Error!".
    Method copy(*src);
    src.reset();
    EXPECT_EQ(copy.getName(), "play");
    ASSERT_EQ(copy.argCount, 2);
    EXPECT_EQ(copy.args[0].name, "file");
    EXPECT_EQ(copy.args[0].getString(), "a.wav");
    EXPECT_EQ(copy.args[1].kind, MP_FLOAT);
    EXPECT_EQ(copy.args[1].getString(), "0.5");
    EXPECT_EQ(copy.result.kind, MP_UNKNOWN);
    EXPECT_EQ(copy.result.getString(), "Error!");
}
