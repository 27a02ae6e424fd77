#pragma once
#include <map>
#include <string>
#include <vector>

// The rows of one or more combos: lines "key<TAB>text" in the order added and
// a map from key to text. Reference counted; the last release deletes it.
class GXRowSource {
public:
    void addRef() { ++refCount; }
    void release();
    // Switches between the active and the all query and reloads; "show all"
    // changes only when the rows were reloaded. A failing query throws.
    void toggle();
    // Reruns the active or the all query on the process's data source; true
    // when the rows were replaced. With no data source the rows stay as
    // they are (false); a failing query throws and leaves them as they were.
    bool reload();
    void addRow(const std::string& key, const std::string& text);

    // A row line's key (before the first tab) and text (after it).
    static std::string lineKey(const std::string& line);
    static std::string lineText(const std::string& line);
    static std::string makeLine(const std::string& key, const std::string& text);
    // Keys are compared and stored without surrounding blanks, tabs and line breaks.
    static std::string cleanKey(const std::string& key);

    int refCount = 0;
    bool showAll = false;
    bool toggleRow = false;
    std::string activeQuery;
    std::string allQuery;
    std::map<std::string, std::string> keyToText;
    std::vector<std::string> lines;

private:
    ~GXRowSource() = default;  // only release() deletes
};
