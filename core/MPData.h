#pragma once
#include <cstdint>
#include <list>
#include <string>

class Object;

// Property kind codes. Type::kindName gives their names.
enum MPKind : int32_t {
    MP_UNKNOWN = -1,
    MP_TEXT = 0,
    MP_FLOAT = 1,
    MP_INT = 2,
    MP_POINTER = 3,
    MP_LIST = 4,
    MP_FILE = 5,
    MP_FLOAT_ARRAY = 6,
    MP_OBJECT = 7,
    MP_BOOL = 8,
    MP_INT_ARRAY = 9,
    MP_SELECTION = 10,
    MP_VECTOR = 11,
    MP_OPROP = 12,
    MP_BIG_STRING = 13,
    MP_XML_STRING = 14,
    MP_PASSWORD = 15,
    MP_STRING = 16,
    MP_CRYPT = 17,
    MP_COLOR = 18,
    MP_FLOATS = 19,
    MP_DOUBLE = 20,
};

// The list a kind-4 value points at.
using MPList = std::list<void*>;

// The typed value of a record. Which member is meant follows the kind:
// s for the text kinds, f for 1, i for 2, b for 8, d for 20, p for every
// pointer kind (3, 4, 6, 7, 9, 11, 12, 19).
union MPValue {
    const char* s;
    float f;
    int32_t i;
    void* p;
    bool b;
    double d;
};

// One named value travelling through the object model.
//
// A copy is a declaration copy: name and kind, and the value only for the
// kinds that carry it over (0, 1, 2, 4, 5, 15, 17, 18; 6 with its count;
// 8). A copied text value is copied into the new record's own text, so the
// copy never points into the source. Moves keep everything and keep a value
// that points into the record's own text pointing into it.
class MPData {
public:
    MPData();
    explicit MPData(const std::string& name, int32_t kind = MP_UNKNOWN);
    MPData(const MPData& o);
    MPData(MPData&& o) noexcept;
    MPData& operator=(const MPData& o);
    MPData& operator=(MPData&& o) noexcept;
    ~MPData();

    // text := s; value points at that copy; kind 0.
    void setString(const std::string& s);
    // The value as text, by kind.
    std::string getString() const;
    // The value as a flag, by kind: 8 its flag, 1, 2 and 20 not zero, the
    // text kinds the text rule (textFlag); false for the others.
    bool getBool() const;
    // A flag from text: true when it starts with "t" or "T".
    static bool textFlag(const std::string& s);

    int32_t count = 0;
    int32_t kind = MP_UNKNOWN;
    Object* context = nullptr;
    std::string name;
    std::string text;
    MPValue value;
    bool owns = false;

private:
    void releaseOwned();
    bool pointsIntoText() const;
    void takeFrom(MPData& o) noexcept;
};
