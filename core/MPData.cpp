/*
 * Implements the value record whose union member is chosen by kind. A text value lives in the
 * record's own text, with value.s pointing into it. A heap value is freed by releaseOwned only
 * when owns is set. Copies go through the copy constructor, which carries over a value only for
 * some kinds. Moves go through takeFrom, which re-points a value that lay inside the moved text.
 * getString and getBool convert the value by kind.
 */
#include "core/MPData.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <vector>

#include "core/OProp.h"
#include "core/Object.h"
#include "core/ParseHelper.h"

namespace {

// These are the kinds whose value is read through s, here and in getBool.
bool isCharKind(int32_t kind) {
    switch (kind) {
    case MP_TEXT: case MP_FILE: case MP_SELECTION: case MP_BIG_STRING: case MP_XML_STRING:
    case MP_PASSWORD: case MP_CRYPT: case MP_COLOR:
        return true;
    default:
        return false;
    }
}

// A float as an output stream writes it: 6 significant digits.
std::string floatText(float v) {
    char buf[64];
    // This is general notation at precision 6: 0.1f gives "0.1" and 1234567.0f gives
    // "1.23457e+06".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

// count values of type T at p, each through toText, joined by ",".
template <typename T, typename ToText>
std::string joinValues(const void* p, int32_t count, ToText toText) {
    const T* v = static_cast<const T*>(p);
    std::string out;
    // A null p gives "" whatever count says.
    for (int32_t i = 0; v && i < count; ++i) {
        if (i) out += ',';
        out += toText(v[i]);
    }
    return out;
}

}  // namespace

// Zeroing the whole union makes every member read as zero or null.
MPData::MPData() { std::memset(&value, 0, sizeof value); }

MPData::MPData(const std::string& name, int32_t kind) : kind(kind), name(name) {
    std::memset(&value, 0, sizeof value);
}

MPData::MPData(const MPData& o) : kind(o.kind), name(o.name) {
    std::memset(&value, 0, sizeof value);
    switch (o.kind) {
    case MP_TEXT: case MP_FILE: case MP_PASSWORD: case MP_CRYPT: case MP_COLOR:
        // Deep copy: the new record owns its own characters.
        if (o.value.s) {
            text = o.value.s;
            value.s = text.c_str();
        }
        break;
    case MP_FLOAT: case MP_INT: case MP_LIST:
        // A list pointer is shared while owns stays false in the copy, so only the source ever
        // frees the list.
        value = o.value;
        break;
    case MP_FLOAT_ARRAY:
        value = o.value;
        count = o.count;
        break;
    case MP_BOOL:
        value.b = o.value.b;
        break;
    default:
        break;
    }
}

MPData::MPData(MPData&& o) noexcept { takeFrom(o); }

MPData& MPData::operator=(const MPData& o) {
    if (this != &o) {
        // The copy is built before anything is released, so a throwing copy leaves this record
        // unchanged.
        MPData copy(o);
        releaseOwned();
        takeFrom(copy);
    }
    return *this;
}

MPData& MPData::operator=(MPData&& o) noexcept {
    if (this != &o) {
        releaseOwned();
        takeFrom(o);
    }
    return *this;
}

MPData::~MPData() { releaseOwned(); }

bool MPData::pointsIntoText() const {
    if (!isCharKind(kind) || !value.s) return false;
    // std::less_equal orders any two pointers, whereas a plain <= between unrelated pointers is
    // unspecified.
    std::less_equal<const char*> le;
    return le(text.data(), value.s) && le(value.s, text.data() + text.size());
}

void MPData::takeFrom(MPData& o) noexcept {
    const bool inText = o.pointsIntoText();
    // The offset is taken before text moves, since a short string's characters move with the
    // object: s at old data()+3 becomes new data()+3.
    const size_t offset = inText ? size_t(o.value.s - o.text.data()) : 0;
    count = o.count;
    kind = o.kind;
    context = o.context;
    name = std::move(o.name);
    text = std::move(o.text);
    value = o.value;
    owns = o.owns;
    if (inText) value.s = text.data() + offset;
    // Clearing the source's owns passes the duty to free to this record, so the heap value is
    // freed once.
    o.owns = false;
    o.count = 0;
    o.text.clear();
    std::memset(&o.value, 0, sizeof o.value);
}

void MPData::releaseOwned() {
    // Only MP_TEXT, the two float array kinds and MP_LIST are freed; other owned kinds are just
    // forgotten.
    if (owns && value.p) {
        switch (kind) {
        case MP_TEXT: delete[] value.s; break;
        case MP_FLOAT_ARRAY: case MP_FLOATS: delete[] static_cast<float*>(value.p); break;
        case MP_LIST: delete static_cast<MPList*>(value.p); break;
        default: break;
        }
    }
    owns = false;
    // The union is cleared but text is not.
    std::memset(&value, 0, sizeof value);
}

void MPData::setString(const std::string& s) {
    // The old owned buffer is freed before value is re-pointed at text, or its address would be
    // lost.
    releaseOwned();
    text = s;
    value.s = text.c_str();
    kind = MP_TEXT;
}

bool MPData::textFlag(const std::string& s) { return !s.empty() && (s[0] == 't' || s[0] == 'T'); }

bool MPData::getBool() const {
    switch (kind) {
    case MP_BOOL: return value.b;
    case MP_FLOAT: return value.f != 0;
    case MP_INT: return value.i != 0;
    case MP_DOUBLE: return value.d != 0;
    // "true" and "T1" give true, while "False" and "yes" give false.
    default: return isCharKind(kind) && textFlag(getString());
    }
}

std::string MPData::getString() const {
    switch (kind) {
    case MP_TEXT: case MP_FILE: case MP_BIG_STRING: case MP_XML_STRING: case MP_PASSWORD:
    case MP_CRYPT:
        // A null s falls back to text for these kinds, whereas MP_SELECTION gives "".
        return value.s ? std::string(value.s) : text;
    case MP_SELECTION:
        return value.s ? std::string(value.s) : std::string();
    case MP_FLOAT:
        return ParseHelper::dtos(double(value.f), -1);
    case MP_INT:
        return ParseHelper::itos(value.i);
    case MP_FLOAT_ARRAY: case MP_FLOATS:
        // A non-empty text is taken in preference to formatting the floats.
        return text.empty() ? joinValues<float>(value.p, count, floatText) : text;
    case MP_OBJECT: {
        const Object* o = static_cast<const Object*>(value.p);
        return o ? o->getName() : std::string("NULL");
    }
    case MP_BOOL:
        return value.b ? "True" : "False";
    case MP_INT_ARRAY:
        return joinValues<int32_t>(value.p, count, ParseHelper::itos) + '\0';
    case MP_VECTOR: {
        const auto* v = static_cast<const std::vector<Object*>*>(value.p);
        std::string out;
        for (size_t i = 0; v && i < v->size(); ++i) {
            if (i) out += ", ";
            const Object* o = (*v)[i];
            // The id follows the name with no separator between them.
            out += o ? o->getName() + o->getId() : std::string("NULL");
        }
        return out;
    }
    case MP_OPROP: {
        const OProp* op = static_cast<const OProp*>(value.p);
        // A null OProp gives the text of a default OProp.
        return op ? op->getText() : OProp().getText();
    }
    case MP_STRING:
        return text;
    case MP_DOUBLE:
        return ParseHelper::dtos(value.d, -1);
    default:
        return "Error!";
    }
}
