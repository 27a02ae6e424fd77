/*
 * A single-pass scanner cuts text into items, which are then read as key:value pairs, either into
 * a map or by a linear search in get. parse chooses the pair characters: a text starting with "["
 * loses its outer brackets and is split at bracket pairs when the inner text starts with "[",
 * otherwise at braces; any other text is split at braces.
 */
#include "gx/JsonNode.h"

#include "core/ParseHelper.h"

namespace {

// Key and value of an item split at runs of colons; false when it has no key.
bool keyValue(const std::string& item, std::string& key, std::string& value, bool& hasValue) {
    std::vector<std::string> pieces;
    // Only the first two pieces count: "a:b:c" gives key a and value b.
    ParseHelper::fillStringVector(item, pieces, ":");
    if (pieces.empty()) return false;
    key = ParseHelper::unquote(pieces[0]);
    hasValue = pieces.size() > 1;
    value = hasValue ? ParseHelper::unquote(pieces[1]) : std::string();
    return true;
}

}  // namespace

void JsonNode::parse(const std::string& text) {
    if (text.empty()) return;
    if (text[0] == '[') {
        // The "[" test above uses the untrimmed text, so a list with leading blanks takes the
        // brace path.
        const std::string t = ParseHelper::trim(text);
        // A list without its closing bracket was cut off: an element it
        // opened and never closed is no item.
        const bool cut = t.size() < 2 || t.back() != ']';
        // Example: "[{a:1},{b:2" has no final "]", so inner is "{a:1},{b:2"; split keeps "a:1" and
        // drops the unclosed "{b:2".
        const std::string inner = t.substr(1, cut ? std::string::npos : t.size() - 2);
        if (!inner.empty() && inner[0] == '[')
            split(inner, '[', ']', ',', cut);
        else
            split(inner, '{', '}', ',', cut);
        return;
    }
    split(text, '{', '}', ',');
}

void JsonNode::split(const std::string& text, char open, char close, char separator, bool closedOnly) {
    items.clear();
    bool escape = false, quoted = false, inside = false, started = false;
    std::string piece;
    for (const char c : text) {
        if (escape) {
            switch (c) {
                case 'n': piece += '\n'; break;
                case 'r': piece += '\r'; break;
                case '"': piece += '"'; break;
                case '\\': piece += '\\'; break;
                default: break;
            }
            escape = false;
        } else if (c == '"') {
            piece += c;
            quoted = !quoted;
        } else if (quoted) {
            piece += c;
        } else if (c == '\\') {
            escape = true;
        } else if (!inside) {
            if (c == open) {
                // Once a pair has opened, separators outside pairs are no longer split at; the
                // next open clears them, so "{a},{b}" gives a and b.
                started = inside = true;
                piece.clear();
            } else if (started) {
                piece += c;
            } else if (c == separator) {
                items.push_back(piece);
                piece.clear();
            } else {
                piece += c;
            }
        } else if (c == close) {
            inside = false;
            items.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (inside && closedOnly) return;
    // Here an unclosed pair still becomes an item, as does leftover text, unless that is exactly
    // "]" or "}".
    if (!piece.empty() && piece != "]" && piece != "}") items.push_back(piece);
}

void JsonNode::buildMap() {
    values.clear();
    std::string key, value;
    bool hasValue = false;
    for (const std::string& item : items)
        if (keyValue(item, key, value, hasValue) && hasValue) values[key] = value;
}

std::string JsonNode::getItem(int i) const {
    if (i < 0 || i >= count()) return {};
    return items[size_t(i)];
}

JsonNode JsonNode::getChild(int i) const {
    JsonNode child;
    if (i < 0 || i >= count()) return child;
    child.parse(items[size_t(i)]);
    child.buildMap();
    return child;
}

std::string JsonNode::get(const std::string& k) const {
    if (!values.empty()) {
        const auto found = values.find(k);
        return found == values.end() ? std::string() : found->second;
    }
    std::string key, value;
    bool hasValue = false;
    for (const std::string& item : items)
        if (keyValue(item, key, value, hasValue) && hasValue && key == k) return value;
    return {};
}
