#pragma once
#include <map>
#include <string>
#include <vector>

// Reads one level of a small brace-and-bracket notation such as
// [{id:7,name:red},{id:9,name:blue}] into a list of items; getChild reads an
// item again as a node whose key:value pairs are in a map. Braces are not
// counted: an item ends at the first close character. Nothing is reported
// for malformed text.
class JsonNode {
public:
    // Replaces the items with the pieces of text; an empty text changes
    // nothing. A list cut off before its "]" keeps the elements it closed.
    void parse(const std::string& text);
    // The scanner parse uses: items become the pieces of text. A separator
    // splits only text outside open/close pairs; quotes protect everything
    // up to the next quote and stay in the piece; outside quotes a backslash
    // escapes n, r, a quote or a backslash and drops any other character.
    // With closedOnly, a pair still open at the end of the text is no item.
    void split(const std::string& text, char open, char close, char separator, bool closedOnly = false);
    // Replaces the map with key:value of every item (unquoted; a later item
    // wins; an item without a value adds nothing).
    void buildMap();

    int count() const { return int(items.size()); }
    // Item i; the empty text for an index out of range.
    std::string getItem(int i) const;
    // Item i parsed as a node with its map built; an empty node for an
    // index out of range.
    JsonNode getChild(int i) const;
    // The value for key: from the map once built, otherwise from the first
    // item with that key and a value. The empty text when there is none.
    std::string get(const std::string& key) const;

    std::vector<std::string> items;
    std::map<std::string, std::string> values;
};
