#pragma once
#include <map>
#include <string>
#include <vector>

// Reads one level of a small brace-and-bracket notation such as
// [{id:7,name:red},{id:9,name:blue}] into items and a key-to-value map.
class JsonNode {
public:
    void parse(const std::string& text);
    void split(const std::string& text, char open, char close, char separator);
    void buildMap();
    int getCount() const { return int(items.size()); }
    // Item i parsed as a node of its own; an empty node for an index
    // outside the items.
    JsonNode getChild(int i) const;
    std::string get(const std::string& key) const;

    std::vector<std::string> items;
    std::map<std::string, std::string> values;

private:
    // Key and value of an item; false when it has no key.
    static bool keyValue(const std::string& item, std::string& key, std::string& value, bool& hasValue);
};
