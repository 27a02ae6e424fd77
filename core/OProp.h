#pragma once
#include <string>

class Object;

// A reference to one property of an object: the value of kind 12.
class OProp {
public:
    OProp() = default;
    // Parses "object.property"; see parse.
    explicit OProp(const std::string& text);

    // Splits at "." (empty pieces dropped): the first piece names an object
    // of the global object manager ("NULL" for none), the second the
    // property; further pieces are ignored.
    void parse(const std::string& text);
    // "objectName.property", or "NULL.property" without an object.
    std::string getText() const;

    Object* object = nullptr;
    std::string property;
};
