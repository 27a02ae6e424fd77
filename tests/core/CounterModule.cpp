// A separately built module: one Object subclass, its type and its factory.
// It is linked against nothing; Object's code comes from the loading program.
#include <string>

#include "core/MPData.h"
#include "core/Method.h"
#include "core/Object.h"
#include "core/ObjectManager.h"
#include "core/Type.h"

namespace {

// Goes up in each constructor and down in each destructor, and zorvikModuleLive returns it, so a
// Counter made by the factory and not yet deleted shows as a nonzero count.
int g_live = 0;

class Counter : public Object {
public:
    using Object::callMethod;
    using Object::setProperty;

    Counter() { ++g_live; }
    ~Counter() override { --g_live; }

    // Succeeds only while count is still 0, so a count set to anything else before init makes it
    // fail.
    bool init() override { return count == 0; }

    bool setProperty(MPData* r) override {
        // Set on every call, even when the name is unknown and the base class handles it.
        modified = true;
        // A "count" of any kind but MP_INT is not taken here and falls through to
        // Object::setProperty.
        if (r->name == "count" && r->kind == MP_INT) {
            count = r->value.i;
            return true;
        }
        if (r->name == "label") {
            label = r->getString();
            return true;
        }
        return Object::setProperty(r);
    }

    bool getProperty(MPData* r) override {
        if (r->name == "count") {
            r->kind = MP_INT;
            r->value.i = count;
            return true;
        }
        if (r->name == "label") {
            r->kind = MP_TEXT;
            // Points into label's own buffer, so it is valid only until label changes or the
            // object is deleted.
            r->value.s = label.c_str();
            return true;
        }
        return Object::getProperty(r);
    }

    bool callMethod(Method* m) override {
        if (m->name == "increment") {
            ++count;
            m->result.kind = MP_INT;
            m->result.value.i = count;
            return true;
        }
        return Object::callMethod(m);
    }

    void clone(Object* source) override {
        Object::clone(source);
        // After the base class's copy, label gets one more "+", so a clone of a clone ends in
        // "++".
        label += "+";
    }

    bool editProperty(const std::string& n) override { return n == "label"; }
    // dt is truncated toward zero: 1.9 adds 1 and 0.5 adds nothing.
    void step(float dt) override { count += int(dt); }
    char* getFrameData(int, int, float* out) override {
        if (out) *out = float(count);
        // Always the same six-byte buffer, which the object owns.
        return frame;
    }
    std::string getTypeName() override { return "Counter"; }
    void setItem(int i) override { item = i; }
    int getLastItem() override { return item; }
    // out must have room for n shorts; each one gets v.
    bool getAudio(int n, int v, short* out) override {
        for (int i = 0; i < n; ++i) out[i] = short(v);
        return true;
    }
    // 99 when the manager's registered "Counter" type is this object's type; -99 otherwise, also
    // with a null manager.
    void checkType(ObjectManager* om) override { item = om && om->getType("Counter") == type ? 99 : -99; }
    std::string getSoundFile() override { return "counter.wav"; }

private:
    int count = 0;
    int item = 0;
    std::string label;
    char frame[6] = "frame";
};

Object* create(Type* t, const char* name) {
    Counter* c = new Counter();
    c->setType(t);
    // A null name becomes an empty one.
    c->setName(name ? name : "");
    return c;
}

}  // namespace

extern "C" {

void zorvikModuleSeed(Type* t) {
    ObjectManager* om = getObjectManager();
    t->typeName = "Counter";
    // With no manager, the type has no parent.
    t->parent = om ? om->getType("Object") : nullptr;
    t->factory = create;
    t->addProperty("count", MP_INT);
    t->addProperty("label", MP_TEXT);
    t->addMethod("increment");
}

int zorvikModuleLive() { return g_live; }

}
