#include <gtest/gtest.h>

#include "gx/JsonNode.h"

namespace {

using Items = std::vector<std::string>;

TEST(JsonNode, ParseGivesItems) {
    const struct {
        std::string text;
        Items items;
    } cases[] = {
        {"a:1,b:2", {"a:1", "b:2"}},
        {"{a:1,b:2}", {"a:1,b:2"}},
        {"{a:1}x", {"a:1", "x"}},
        {"[a,b]", {"a", "b"}},
        {" \t[a,b]", {" \t[a", "b]"}},  // only a leading "[" makes a list
        {"[a,b] \r\n", {"a", "b"}},
        {"[{id:7,name:red},{id:9,name:blue}]", {"id:7,name:red", "id:9,name:blue"}},
        {"[[1,2],[3,4]]", {"1,2", "3,4"}},
        {"[[1],[2]]]", {"1", "2"}},          // a stray "]" at the end adds nothing
        {"{a:1}}", {"a:1"}},
        {"{a:1},", {"a:1", ","}},
        {"drop{a:1},{b:2}", {"a:1", "b:2"}},  // text before an open brace is dropped
        {",a,,b", {"", "a", "", "b"}},        // empty pieces before braces stay
        {"{a:{b:1}}", {"a:{b:1"}},            // braces are not counted
        {"{\"a\":\"x,y\"}", {"\"a\":\"x,y\""}},
        {"{\"k\":\"}{\"}", {"\"k\":\"}{\""}},
        {"\"a,b\",c", {"\"a,b\"", "c"}},
        {"{m:one\\ntwo\\r}", {"m:one\ntwo\r"}},
        {"{a:\\\"b\\\"}", {"a:\"b\""}},       // escaped quotes do not start a quote
        {"a\\\\b,c\\,d", {"a\\b", "cd"}},     // other escaped characters vanish
        {"{q:\"x\\y\"}", {"q:\"x\\y\""}},     // a backslash between quotes is kept
        {"[]", {}},
        {"[", {}},
        {"[ ", {}},
        {"[{}]", {""}},
        // Cut off: the complete elements, nothing of the rest.
        {"[{id:7,name:red},{id:9,name:bl", {"id:7,name:red"}},
        {"[{id:7,name:red", {}},
        {"[{id:7,name:red}", {"id:7,name:red"}},
        {"[[1,2],[3", {"1,2"}},
        {"[{q:\"x}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonNode n;
        n.items = {"old"};
        n.parse(c.text);
        EXPECT_EQ(n.items, c.items);
        EXPECT_EQ(n.count(), int(c.items.size()));
    }
}

TEST(JsonNode, EmptyTextLeavesTheNodeAlone) {
    JsonNode n;
    n.parse("a,b");
    n.parse("");
    EXPECT_EQ(n.items, (Items{"a", "b"}));
}

TEST(JsonNode, ChildrenOfAList) {
    JsonNode list;
    list.parse("[{id:7,name:red},{id:9,name:blue}]");
    ASSERT_EQ(list.count(), 2);
    const struct {
        std::string id, name;
    } rows[] = {{"7", "red"}, {"9", "blue"}};
    for (int i = 0; i < 2; ++i) {
        const JsonNode child = list.getChild(i);
        EXPECT_EQ(child.items, (Items{"id:" + rows[i].id, "name:" + rows[i].name}));
        EXPECT_EQ(child.get("id"), rows[i].id);
        EXPECT_EQ(child.get("name"), rows[i].name);
        EXPECT_EQ(child.get("colour"), "");
    }
    // A child is independent of its parent.
    JsonNode child = list.getChild(0);
    child.parse("x:1");
    EXPECT_EQ(list.getChild(0).get("id"), "7");
}

TEST(JsonNode, ValuesOfAChild) {
    const struct {
        std::string text;
        std::map<std::string, std::string> values;
    } cases[] = {
        {"{a:1,b:2}", {{"a", "1"}, {"b", "2"}}},
        {"{\"a\":\"x,y\"}", {{"a", "x,y"}}},
        {"{'a':`b'}", {{"a", "b"}}},
        {"{\"t\":\"10:30\"}", {{"t", "10"}}},   // a value is cut at a colon
        {"{a::1:2}", {{"a", "1"}}},             // runs of colons are one
        {"{a:1,a:2}", {{"a", "2"}}},            // a later item wins
        {"{a,b:,::,c:3}", {{"c", "3"}}},        // items without a value add nothing
        {"{a:\\\"q\\\"}", {{"a", "q"}}},
        {"{k:\"}{\"}", {{"k", "}{"}}},
        {"{a:{b:1}}", {{"b", "1"}}},  // the child drops what precedes its brace
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonNode n;
        n.parse(c.text);
        const JsonNode child = n.getChild(0);
        EXPECT_EQ(child.values, c.values);
    }
}

TEST(JsonNode, GetScansItemsUntilTheMapIsBuilt) {
    JsonNode n;
    n.parse("a,\"a\":1,b:2,a:3");
    EXPECT_TRUE(n.values.empty());
    EXPECT_EQ(n.get("a"), "1");  // the first item with a value
    EXPECT_EQ(n.get("b"), "2");
    EXPECT_EQ(n.get("c"), "");
    n.buildMap();
    EXPECT_EQ(n.get("a"), "3");
    EXPECT_EQ(n.get("c"), "");
    n.items.clear();
    n.buildMap();
    EXPECT_TRUE(n.values.empty());
    EXPECT_EQ(n.get("a"), "");
}

TEST(JsonNode, BadIndexesGiveEmptyResults) {
    JsonNode n;
    n.parse("[{a:1},{a:2}]");
    for (int i : {-2, -1, 2, 3, 1 << 30}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n.getItem(i), "");
        const JsonNode child = n.getChild(i);
        EXPECT_EQ(child.count(), 0);
        EXPECT_TRUE(child.values.empty());
    }
    EXPECT_EQ(n.getItem(1), "a:2");
    EXPECT_EQ(JsonNode().getChild(0).count(), 0);
}

}  // namespace
