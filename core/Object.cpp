/*
 * Holds the base behaviour of every object: the virtual getter and setter serve only the name and
 * UID, and reference counting deletes the object on its last release. The by-name helpers build an
 * MPData record, convert text by the kind its Type declares for the property, and pass the record
 * to the virtual setProperty, so a subclass sees one entry point for every source of values.
 * seedType fills the root type that ObjectManager registers first.
 */
#include "core/Object.h"

#include <charconv>
#include <cstdint>

#include "core/IntArray.h"
#include "core/MPData.h"
#include "core/Method.h"
#include "core/OMException.h"
#include "core/OProp.h"
#include "core/ObjectManager.h"
#include "core/ParseHelper.h"
#include "core/Type.h"

Object::Object() = default;

// References belong to the original instance, so the copy does not take them over and must be
// ref'd by whoever keeps it.
Object::Object(const Object& o)
    : name(o.name), type(o.type), modified(o.modified), canDelete(o.canDelete), refCount(0) {}

Object& Object::operator=(const Object& o) {
    if (this != &o) {
        name = o.name;
        type = o.type;
        modified = o.modified;
        canDelete = o.canDelete;
    }
    return *this;
}

Object::~Object() = default;

bool Object::init() { return true; }

bool Object::setProperty(MPData* record) {
    // modified is set before the null check, so even a rejected call marks the object as changed.
    modified = true;
    if (!record) return false;
    // Any other name is still answered true, so the base class accepts properties it does not
    // store.
    if (record->name == "name" || record->name == "Name") name = record->getString();
    return true;
}

bool Object::getProperty(MPData* record) {
    if (!record) return false;
    if (record->name == "name") {
        // The record points into the member string; the text stays valid only while the name is
        // unchanged and the object alive.
        record->value.s = name.c_str();
        record->kind = MP_TEXT;
        return true;
    }
    if (record->name == "UID") {
        record->setString(getId());
        return true;
    }
    return false;
}

bool Object::callMethod(Method* m) {
    // Only "getProperty" with at least one argument is served: the first argument's text names the
    // property, and its value comes back as text through getString.
    if (!m || m->name != "getProperty" || m->argCount < 1 || !m->args) return false;
    const std::string propName = m->args[0].getString();
    m->result.setString(getString(propName));
    return true;
}

bool Object::editProperty(const std::string&) { return false; }
void Object::step(float) {}
char* Object::getFrameData(int, int, float*) { return nullptr; }
std::string Object::getTypeName() { return std::string(); }
void Object::setItem(int) {}
int Object::getLastItem() { return -1; }
bool Object::getAudio(int, int, short*) { return false; }
void Object::checkType(ObjectManager*) {}
std::string Object::getSoundFile() { return std::string(); }

void Object::ref() { ++refCount; }

void Object::unref() {
    // The check comes before the decrement, so a count of zero throws instead of going negative.
    if (refCount <= 0) throw OMException("Error in reference counting for Object");
    // After the last release the object is gone; no caller may touch this pointer again.
    if (--refCount == 0) delete this;
}

std::string Object::getId() const {
    // Two hex digits per pointer byte: with 8-byte pointers, an address 0x1a2b prints as "1a2b"
    // and is padded with 12 zeros to "0000000000001a2b".
    constexpr int digits = int(sizeof(void*) * 2);
    char buf[digits + 1];
    auto r = std::to_chars(buf, buf + digits, reinterpret_cast<uintptr_t>(this), 16);
    const std::string hex(buf, r.ptr);
    return std::string(size_t(digits) - hex.size(), '0') + hex;
}

bool Object::isTypeOf(const std::string& typeName) const {
    if (!type) return false;
    ObjectManager* om = getObjectManager();
    if (!om) return false;
    // The name goes through the manager's aliases before the type lookup.
    return type->inherits(om->getType(typeName));
}

Method* Object::getMethod(const char* methodName) const {
    return type ? type->getMethod(methodName) : nullptr;
}

bool Object::callMethod(const std::string& methodName) {
    Method m(methodName);
    return callMethod(&m);
}

bool Object::setProperty(const std::string& propName, const std::string& value, Object* context) {
    // The name is stored here directly, so for it the virtual setter is not called.
    if (propName == "name" || propName == "Name") {
        name = value;
        return true;
    }
    // An object without a type gets MP_UNKNOWN and falls to the default branch.
    MPData rec(propName, type ? type->getPropertyType(propName) : MP_UNKNOWN);
    // The array lives until the setter returns; an empty one sets nothing.
    auto handOnArray = [&](auto& array) {
        if (array.count == 0) return false;
        rec.count = array.count;
        rec.value.p = array.data;
        rec.context = context;
        return setProperty(&rec);
    };
    switch (rec.kind) {
    case MP_TEXT: case MP_FILE: case MP_SELECTION: case MP_PASSWORD: case MP_CRYPT: case MP_COLOR:
        rec.value.s = value.c_str();
        // All the text-like kinds reach the setter as MP_TEXT, so a subclass tests one kind for
        // them.
        rec.kind = MP_TEXT;
        break;
    case MP_BIG_STRING: case MP_XML_STRING:
        rec.value.s = value.c_str();
        break;
    case MP_FLOAT:
        // Text that cannot be read as a number stores 0, not the previous value.
        rec.value.f = float(ParseHelper::stod(value, 0.0));
        break;
    case MP_INT:
        rec.value.i = ParseHelper::stoi(value, 0);
        break;
    case MP_DOUBLE:
        rec.value.d = ParseHelper::stod(value, 0.0);
        break;
    case MP_BOOL:
        rec.value.b = MPData::textFlag(value);
        break;
    case MP_OBJECT: {
        ObjectManager* om = getObjectManager();
        // An unknown object name hands on a null pointer.
        rec.value.p = om ? om->findObject(value) : nullptr;
        break;
    }
    case MP_FLOAT_ARRAY: {
        FloatArray floats;
        ParseHelper::getFloatArray(floats, value);
        return handOnArray(floats);
    }
    case MP_INT_ARRAY: {
        IntArray ints;
        ParseHelper::getIntArray(ints, value);
        return handOnArray(ints);
    }
    case MP_OPROP: {
        // The OProp lives only on this stack frame, so a setter that keeps it must copy it before
        // returning.
        OProp prop(value);
        rec.value.p = &prop;
        return setProperty(&rec);
    }
    default:
        // Pointer, list, vector and undeclared kinds keep the text itself.
        rec.setString(value);
        break;
    }
    return setProperty(&rec);
}

bool Object::setProperty(const std::string& propName, void* pointer) {
    MPData rec(propName, MP_POINTER);
    rec.value.p = pointer;
    return setProperty(&rec);
}

bool Object::setString(const std::string& propName, const std::string& value) {
    MPData rec(propName);
    rec.setString(value);
    return setProperty(&rec);
}

std::string Object::getString(const std::string& propName) {
    // MP_TEXT asks the getter for text; a getter that answers in another kind is converted by
    // getString.
    MPData rec(propName, MP_TEXT);
    getProperty(&rec);
    return rec.getString();
}

std::string Object::getPropertyText(const std::string& propName) {
    MPData rec(propName);
    getProperty(&rec);
    return rec.getString();
}

Object* Object::getObjectProperty(const std::string& propName) {
    MPData rec(propName);
    // The kind check guards the cast below: only an object-kind answer is read as an Object
    // pointer.
    if (!getProperty(&rec) || rec.kind != MP_OBJECT) return nullptr;
    return static_cast<Object*>(rec.value.p);
}

void Object::seedType(Type* t) {
    if (!t) return;
    // The root type has no parent, so every inheritance chain ends here.
    t->parent = nullptr;
    t->typeName = "Object";
    t->addProperty("name", MP_TEXT);
    t->addProperty("UID", MP_TEXT);
    Method m("getProperty");
    m.setArgCount(1);
    m.args[0].name = "name";
    m.args[0].kind = MP_TEXT;
    t->addMethod(m);
}
