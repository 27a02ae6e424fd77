/*
 * Test doubles for the object model. ProbeObject logs a Seen copy of every record passed to
 * setProperty and keeps declared values other than name and UID in texts or objects. It then lets
 * Object handle the record as well. getProperty answers from those maps, converted by the declared
 * kind, and falls back to Object otherwise. ObjectModelFixture gives each test a new global
 * ObjectManager with a Probe type whose parent is Object, and tests add properties to that type.
 */
#pragma once
// An Object subclass for the object-model tests: it remembers every record
// handed to its setProperty and answers getProperty from what it was given.
#include <map>
#include <string>
#include <vector>

#include "core/MPData.h"
#include "core/Method.h"
#include "core/OProp.h"
#include "core/Object.h"
#include "core/ObjectManager.h"
#include "core/ParseHelper.h"
#include "core/Type.h"

class ProbeObject : public Object {
public:
    using Object::callMethod;
    using Object::setProperty;

    // What one setProperty call received, read while the record was alive.
    struct Seen {
        std::string name;
        int kind = -1;
        std::string text;  // MPData::getString of the record
        int count = 0;
        Object* context = nullptr;
        Object* object = nullptr;          // kind 7, or the OProp's object for 12
        std::string property;              // the OProp's property for 12
        std::vector<double> numbers;       // kinds 6 and 9
    };

    // deleted, when given, is set on destruction so a test can see the object go away.
    explicit ProbeObject(bool* deleted = nullptr) : deleted(deleted) {}
    ~ProbeObject() override {
        if (deleted) *deleted = true;
    }

    bool setProperty(MPData* r) override {
        Seen s;
        s.name = r->name;
        s.kind = r->kind;
        s.text = r->getString();
        s.count = r->count;
        s.context = r->context;
        if (r->kind == MP_OBJECT) s.object = static_cast<Object*>(r->value.p);
        if (r->kind == MP_OPROP && r->value.p) {
            const OProp* op = static_cast<const OProp*>(r->value.p);
            s.object = op->object;
            s.property = op->property;
        }
        // Reads count elements as floats or 32-bit ints according to the kind; a null pointer
        // skips the loop, and other kinds add nothing.
        for (int i = 0; i < r->count && r->value.p; ++i) {
            if (r->kind == MP_FLOAT_ARRAY) s.numbers.push_back(static_cast<const float*>(r->value.p)[i]);
            if (r->kind == MP_INT_ARRAY) s.numbers.push_back(static_cast<const int32_t*>(r->value.p)[i]);
        }
        seen.push_back(s);
        // Name, name, UID and undeclared names are recorded but not stored, so later reads of them
        // fall through to Object. That is why UID reads back as the object's own id.
        if (r->name != "name" && r->name != "Name" && r->name != "UID" && type &&
            type->getPropertyType(r->name) >= 0) {
            if (r->kind == MP_OBJECT) objects[r->name] = s.object;
            else texts[r->name] = s.text;
        }
        // Object still receives every record, including those not stored here.
        return Object::setProperty(r);
    }

    // Answers stored properties by their declared kind.
    bool getProperty(MPData* r) override {
        // kind is -1 without a type, so stored text then goes through setString.
        const int kind = type ? type->getPropertyType(r->name) : -1;
        auto obj = objects.find(r->name);
        // objects is checked first, so a stored null still answers as MP_OBJECT with a null
        // pointer.
        if (obj != objects.end()) {
            r->kind = MP_OBJECT;
            r->value.p = obj->second;
            return true;
        }
        auto it = texts.find(r->name);
        if (it == texts.end()) return Object::getProperty(r);
        const std::string& t = it->second;
        switch (kind) {
        case MP_FLOAT: r->value.f = float(ParseHelper::stod(t, 0)); r->kind = kind; break;
        case MP_INT: r->value.i = ParseHelper::stoi(t, 0); r->kind = kind; break;
        // Only the exact text True is true.
        case MP_BOOL: r->value.b = t == "True"; r->kind = kind; break;
        case MP_DOUBLE: r->value.d = ParseHelper::stod(t, 0); r->kind = kind; break;
        case MP_TEXT: case MP_FILE: case MP_BIG_STRING: case MP_XML_STRING: case MP_PASSWORD:
        case MP_CRYPT:
            // Points into the map's string, which stays valid until that entry is changed or
            // erased.
            r->value.s = t.c_str();
            r->kind = kind;
            break;
        default: r->setString(t); break;
        }
        return true;
    }

    int callsFor(const std::string& n) const {
        int c = 0;
        for (const auto& s : seen) c += s.name == n;
        return c;
    }

    std::vector<Seen> seen;
    std::map<std::string, std::string> texts;
    std::map<std::string, Object*> objects;
    bool* deleted;
};

// A global object manager for one test, with a "Probe" type below "Object".
class ObjectModelFixture {
public:
    // Makes the new manager global and adds Probe, whose parent is Object, to its types under that
    // name.
    ObjectModelFixture() {
        om = new ObjectManager();
        om->setAsGlobalOm();
        probeType = new Type();
        probeType->typeName = "Probe";
        probeType->parent = om->getType("Object");
        om->types["Probe"] = probeType;
    }
    ~ObjectModelFixture() { delete om; }

    ObjectManager* om;
    Type* probeType;
};
