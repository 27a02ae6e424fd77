#include "gx/JsonNode.h"

#include "core/ParseHelper.h"

void JsonNode::parse(const std::string& text) {
    if (text.empty()) return;
    if (text[0] == '[') {
        std::string inner = ParseHelper::trim(text);
        inner = inner.size() >= 2 ? inner.substr(1, inner.size() - 2) : std::string();
        if (!inner.empty() && inner[0] == '[')
            split(inner, '[', ']', ',');
        else
            split(inner, '{', '}', ',');
    } else {
        split(text, '{', '}', ',');
    }
}

void JsonNode::split(const std::string& text, char open, char close, char separator) {
    items.clear();
    bool escape = false, quoted = false, inside = false, started = false;
    std::string piece;
    for (char c : text) {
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
    if (!piece.empty() && piece != "]" && piece != "}") items.push_back(piece);
}

bool JsonNode::keyValue(const std::string& item, std::string& key, std::string& value, bool& hasValue) {
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(item, pieces, ":");
    if (pieces.empty()) return false;
    key = ParseHelper::unquote(pieces[0]);
    hasValue = pieces.size() > 1;
    value = hasValue ? ParseHelper::unquote(pieces[1]) : std::string();
    return true;
}

void JsonNode::buildMap() {
    for (const auto& item : items) {
        std::string key, value;
        bool hasValue = false;
        if (keyValue(item, key, value, hasValue) && hasValue) values[key] = value;
    }
}

JsonNode JsonNode::getChild(int i) const {
    JsonNode child;
    if (i < 0 || i >= int(items.size())) return child;
    child.parse(items[size_t(i)]);
    child.buildMap();
    return child;
}

std::string JsonNode::get(const std::string& key) const {
    if (!values.empty()) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    for (const auto& item : items) {
        std::string k, value;
        bool hasValue = false;
        if (keyValue(item, k, value, hasValue) && k == key) return value;
    }
    return "";
}
