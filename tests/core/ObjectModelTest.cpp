// Types, objects and the object manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ProbeObject.h"
#include "core/OMException.h"

namespace {

// The fixture supplies om and probeType; these tests expect the "Object" type to be seeded and
// probeType to be registered as "Probe".
class ObjectModel : public ::testing::Test, public ObjectModelFixture {};

// Arguments are named "a0", "a1" and so on, so the tests can tell declarations apart by argCount
// and argument name.
Method methodWithArgs(const std::string& name, int n) {
    Method m(name);
    m.setArgCount(n);
    for (int i = 0; i < n; ++i) m.args[i].name = "a" + std::to_string(i);
    return m;
}

}  // namespace

TEST_F(ObjectModel, ManagerSeedsTheObjectType) {
    Type* t = om->getType("Object");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getName(), "Object");
    EXPECT_EQ(t->parent, nullptr);
    // The seeded Object type has no parent and declares exactly two text properties.
    EXPECT_EQ(t->kinds, (std::map<std::string, int>{{"UID", MP_TEXT}, {"name", MP_TEXT}}));
    Method* m = t->getMethod("getProperty");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->argCount, 1);
    EXPECT_EQ(m->args[0].name, "name");
    EXPECT_EQ(m->args[0].kind, MP_TEXT);
    EXPECT_EQ(t->getMethod("other"), nullptr);
    EXPECT_EQ(t->getMethod(nullptr), nullptr);

    // Type lookup is case-sensitive.
    EXPECT_EQ(om->getType("object"), nullptr);
    // removeTypes drops both the seeded types and the registered types.
    om->removeTypes();
    EXPECT_EQ(om->getType("Object"), nullptr);
    EXPECT_EQ(om->getType("Probe"), nullptr);
    EXPECT_TRUE(om->types.empty());
}

TEST_F(ObjectModel, AliasesLeadToTypes) {
    om->aliases["P"] = "Probe";
    om->aliases["Gone"] = "Missing";
    EXPECT_EQ(om->getType("P"), probeType);
    // An alias to a missing type gives null, even though the lookup never finds a type named
    // "Gone" anyway.
    EXPECT_EQ(om->getType("Gone"), nullptr);
    // An alias hides a type of the same name.
    om->aliases["Object"] = "Probe";
    EXPECT_EQ(om->getType("Object"), probeType);
}

TEST_F(ObjectModel, FindObjectMatchesNamesExactly) {
    Object a, b, c;
    a.setName("one");
    b.setName("two");
    c.setName("two");
    // A null entry is skipped, and of the two objects named "two" the one listed first is
    // returned.
    om->objects = {&a, nullptr, &b, &c};
    EXPECT_EQ(om->findObject("two"), &b);
    EXPECT_EQ(om->findObject("One"), nullptr);
    EXPECT_EQ(om->findObject(""), nullptr);
}

TEST_F(ObjectModel, ResolvePath) {
    struct Case {
        std::string doc, name, expected;
    };
    // With an empty document path, or one with no folder, the name is returned as it is. Otherwise
    // a relative name is joined to the document's folder. Names that start with a slash, a
    // backslash, a drive letter or a scheme are kept unchanged.
    const Case cases[] = {
        {"", "C:/x.wav", "C:/x.wav"},
        {"", "x.wav", "x.wav"},
        {"/home/u/show.xml", "x.wav", "/home/u/x.wav"},
        {"/home/u/show.xml", "sub/x.wav", "/home/u/sub/x.wav"},
        {"/home/u/show.xml", "/abs/x.wav", "/abs/x.wav"},
        {"/home/u/show.xml", "\\x.wav", "\\x.wav"},
        {"/home/u/show.xml", "http://h/x.wav", "http://h/x.wav"},
        {"show.xml", "x.wav", "x.wav"},
    };
    for (const auto& c : cases) {
        om->documentPath = c.doc;
        EXPECT_EQ(om->resolvePath(c.name), c.expected) << c.doc << " + " << c.name;
    }
}

TEST(ObjectManagerGlobal, PointerFollowsTheManagersLife) {
    auto* first = new ObjectManager();
    first->setAsGlobalOm();
    EXPECT_EQ(getObjectManager(), first);
    {
        // Only the manager set as the global one clears the pointer when it is destroyed.
        ObjectManager other;  // not the global one: its end changes nothing
    }
    EXPECT_EQ(getObjectManager(), first);
    delete first;
    EXPECT_EQ(getObjectManager(), nullptr);

    Object o;
    o.setType(nullptr);
    EXPECT_FALSE(o.isTypeOf("Object"));
    Type t;
    Object::seedType(&t);
    o.setType(&t);
    // isTypeOf looks up the name through the global manager, so without one it returns false even
    // for a type seeded like Object.
    EXPECT_FALSE(o.isTypeOf("Object"));  // no manager to ask
}

TEST_F(ObjectModel, PropertyShadowingAndTheFrozenMergedTable) {
    Type child;
    child.typeName = "Child";
    child.parent = probeType;
    probeType->addProperty("volume", MP_FLOAT);
    child.addProperty("volume", MP_INT);
    child.addProperty("own", MP_BOOL);

    // getPropertyType walks up from the child, so the nearest declaration wins: volume is MP_INT,
    // and name comes from Object.
    EXPECT_EQ(child.getPropertyType("volume"), MP_INT);
    EXPECT_EQ(child.getPropertyType("name"), MP_TEXT);
    EXPECT_EQ(child.getPropertyType("missing"), -1);
    const std::map<std::string, int> merged = {
        {"UID", MP_TEXT}, {"name", MP_TEXT}, {"own", MP_BOOL}, {"volume", MP_FLOAT}};
    // The merged table keeps the ancestor's kind instead, so volume is MP_FLOAT here.
    EXPECT_EQ(child.getAllProperties(), merged);

    // Later declarations reach getPropertyType but not the built table.
    child.addProperty("late", MP_INT);
    probeType->addProperty("later", MP_INT);
    child.addProperty("own", MP_TEXT);
    EXPECT_EQ(child.getPropertyType("late"), MP_INT);
    EXPECT_EQ(child.getPropertyType("later"), MP_INT);
    EXPECT_EQ(child.getPropertyType("own"), MP_TEXT);
    // The table is built once: later declarations and redeclarations don't show in it, and every
    // call returns the same map object.
    EXPECT_EQ(child.getAllProperties(), merged);
    EXPECT_EQ(&child.getAllProperties(), &child.getAllProperties());
}

TEST_F(ObjectModel, MethodShadowingAndReplacement) {
    Type child;
    child.parent = probeType;
    probeType->addMethod(methodWithArgs("run", 1));
    child.addMethod(methodWithArgs("run", 2));
    child.addMethod("stop");

    // The most distant ancestor wins in the merged table.
    Method* run = child.getMethod("run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->argCount, 1);
    EXPECT_EQ(child.methods.at("run")->argCount, 2);
    ASSERT_NE(child.getMethod("stop"), nullptr);
    EXPECT_EQ(child.getMethod("stop")->argCount, 0);
    EXPECT_NE(child.getMethod("getProperty"), nullptr);
    EXPECT_EQ(probeType->getMethod("run")->argCount, 1);

    // Replacing declarations after the tables were built: the frozen tables
    // keep pointing at live methods (the sanitizer build checks the reads).
    probeType->addMethod(methodWithArgs("run", 3));
    probeType->addMethod("run");
    child.addMethod("stop");
    child.addMethod(methodWithArgs("stop", 4));
    EXPECT_EQ(child.getMethod("run")->argCount, 1);
    EXPECT_EQ(child.getMethod("run")->args[0].name, "a0");
    EXPECT_EQ(probeType->getMethod("run")->getName(), "run");
    EXPECT_EQ(probeType->getMethod("run")->argCount, 1);
    EXPECT_EQ(child.getMethod("stop")->argCount, 0);
    EXPECT_EQ(child.methods.at("stop")->argCount, 4);
    EXPECT_EQ(probeType->methods.at("run")->argCount, 0);

    // A stored method is a copy.
    Method outside = methodWithArgs("copyMe", 1);
    child.addMethod(outside);
    outside.args[0].name = "changed";
    // addMethod stores its own copy, so later changes to the caller's Method don't reach the type.
    EXPECT_EQ(child.methods.at("copyMe")->args[0].name, "a0");
}

TEST_F(ObjectModel, InheritsAndIsTypeOfFollowTheChain) {
    Type* sound = new Type();
    sound->typeName = "Sound";
    sound->parent = om->getType("Object");
    om->types["Sound"] = sound;
    Type* loud = new Type();
    loud->typeName = "Loud";
    loud->parent = sound;
    om->types["Loud"] = loud;

    // inherits follows parent links and counts a type as inheriting from itself; a null or
    // unrelated type gives false.
    EXPECT_TRUE(loud->inherits(loud));
    EXPECT_TRUE(loud->inherits(sound));
    EXPECT_TRUE(loud->inherits(om->getType("Object")));
    EXPECT_FALSE(sound->inherits(loud));
    EXPECT_FALSE(sound->inherits(nullptr));
    EXPECT_FALSE(sound->inherits(probeType));

    Object o;
    // An object with no type is a type of nothing, not even "Object".
    EXPECT_FALSE(o.isTypeOf("Object"));
    o.setType(sound);
    EXPECT_TRUE(o.isTypeOf("Object"));
    EXPECT_TRUE(o.isTypeOf("Sound"));
    EXPECT_FALSE(o.isTypeOf("Loud"));
    EXPECT_FALSE(o.isTypeOf("Probe"));
    EXPECT_FALSE(o.isTypeOf("Nothing"));
    o.setType(loud);
    EXPECT_TRUE(o.isTypeOf("Sound"));

    // A parent loop does not hang the walks.
    Type a, b;
    a.parent = &b;
    b.parent = &a;
    // a and b are each other's parent; every walk must still end, with no match, -1 and an empty
    // table.
    EXPECT_FALSE(a.inherits(probeType));
    EXPECT_EQ(a.getPropertyType("x"), -1);
    EXPECT_TRUE(a.getAllProperties().empty());
}

TEST_F(ObjectModel, NewObjectProperties) {
    Object o;
    o.setType(om->getType("Object"));
    EXPECT_EQ(o.getString("name"), "");
    EXPECT_EQ(o.getPropertyText("name"), "");
    // UID is the object's address in lowercase hex with two digits per byte, for example 16
    // characters on a 64-bit build.
    const std::string id = o.getPropertyText("UID");
    EXPECT_EQ(id, o.getId());
    EXPECT_EQ(id.size(), sizeof(void*) * 2);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::stoull(id, nullptr, 16), reinterpret_cast<uintptr_t>(&o));
    // For an unknown property, the text is "Error!", the string is empty and the object is null.
    EXPECT_EQ(o.getPropertyText("other"), "Error!");
    EXPECT_EQ(o.getString("other"), "");
    EXPECT_EQ(o.getObjectProperty("other"), nullptr);
    EXPECT_EQ(o.getString("UID"), id);
    EXPECT_TRUE(o.getCanDelete());
    EXPECT_FALSE(o.getModified());
    EXPECT_EQ(o.getRefCount(), 0);

    // The defaults of the module hooks.
    EXPECT_TRUE(o.init());
    EXPECT_FALSE(o.editProperty("name"));
    EXPECT_EQ(o.getFrameData(0, 0, nullptr), nullptr);
    EXPECT_EQ(o.getTypeName(), "");
    EXPECT_EQ(o.getSoundFile(), "");
    EXPECT_EQ(o.getLastItem(), -1);
    EXPECT_FALSE(o.getAudio(0, 0, nullptr));
}

TEST_F(ObjectModel, RenamingThroughTheNameProperty) {
    ProbeObject o;
    o.setType(probeType);
    // Both spellings rename the object directly, without passing a record to the virtual setter
    // and without marking the object modified.
    for (const char* key : {"Name", "name"}) {
        const std::string value = std::string("x-") + key;
        EXPECT_TRUE(o.setProperty(key, value, nullptr));
        EXPECT_EQ(o.getString("name"), value);
        EXPECT_EQ(o.getName(), value);
    }
    EXPECT_TRUE(o.seen.empty());  // no record reached the virtual setter
    EXPECT_FALSE(o.getModified());

    // A record named "Name" renames through the virtual setter.
    MPData rec("Name");
    rec.setString("rec");
    EXPECT_TRUE(o.setProperty(&rec));
    EXPECT_EQ(o.getName(), "rec");
    EXPECT_TRUE(o.getModified());

    // "UID" and unknown names are accepted and ignored.
    Object plain;
    // The UID can't be overwritten, but both calls still return true and mark the object modified.
    EXPECT_TRUE(plain.setString("UID", "123"));
    EXPECT_TRUE(plain.setProperty("whatever", "1", nullptr));
    EXPECT_TRUE(plain.getModified());
    EXPECT_EQ(plain.getString("UID"), plain.getId());
    EXPECT_FALSE(plain.setProperty(static_cast<MPData*>(nullptr)));
}

TEST_F(ObjectModel, SettersHandOnTheirRecords) {
    ProbeObject o;
    int target = 0;
    // A pointer is passed on as an MP_POINTER record whose text reads "Error!".
    EXPECT_TRUE(o.setProperty("ptr", &target));
    EXPECT_EQ(o.seen.back().kind, MP_POINTER);
    EXPECT_EQ(o.seen.back().text, "Error!");
    EXPECT_TRUE(o.setString("s", "value"));
    EXPECT_EQ(o.seen.back().kind, MP_TEXT);
    EXPECT_EQ(o.seen.back().text, "value");
    // No type: every text is kept as text.
    EXPECT_TRUE(o.setProperty("n", "12", nullptr));
    EXPECT_EQ(o.seen.back().kind, MP_TEXT);
    EXPECT_EQ(o.seen.back().text, "12");
}

TEST_F(ObjectModel, ObjectPropertyOnlyForTheObjectKind) {
    ProbeObject holder, target;
    holder.setType(probeType);
    probeType->addProperty("ref", MP_OBJECT);
    probeType->addProperty("label", MP_TEXT);
    holder.objects["ref"] = &target;
    holder.texts["label"] = "some text";
    EXPECT_EQ(holder.getObjectProperty("ref"), &target);
    // Only a property declared as MP_OBJECT yields an object; text properties and the built-in
    // name and UID give null.
    EXPECT_EQ(holder.getObjectProperty("label"), nullptr);
    EXPECT_EQ(holder.getObjectProperty("name"), nullptr);
    EXPECT_EQ(holder.getObjectProperty("UID"), nullptr);
    holder.objects["ref"] = nullptr;
    EXPECT_EQ(holder.getObjectProperty("ref"), nullptr);
    // A null object property reads as the text "NULL".
    EXPECT_EQ(holder.getPropertyText("ref"), "NULL");
}

TEST_F(ObjectModel, MethodsByName) {
    Object o;
    o.setName("speaker");
    // Without a type no method is found by name, so calling by name fails, and a null Method fails
    // as well.
    EXPECT_FALSE(o.callMethod("getProperty"));  // no argument
    EXPECT_FALSE(o.callMethod("other"));
    EXPECT_FALSE(o.callMethod(static_cast<Method*>(nullptr)));
    EXPECT_EQ(o.getMethod("getProperty"), nullptr);  // no type

    o.setType(om->getType("Object"));
    Method* declared = o.getMethod("getProperty");
    ASSERT_NE(declared, nullptr);
    Method call(*declared);
    // The argument names the property, and the result is its text: "name" gives "speaker", "UID"
    // gives the id, and an unknown name gives "" rather than getPropertyText's "Error!".
    call.args[0].setString("name");
    EXPECT_TRUE(o.callMethod(&call));
    EXPECT_EQ(call.result.getString(), "speaker");
    call.args[0].setString("UID");
    EXPECT_TRUE(o.callMethod(&call));
    EXPECT_EQ(call.result.getString(), o.getId());
    call.args[0].setString("unknown");
    EXPECT_TRUE(o.callMethod(&call));
    EXPECT_EQ(call.result.getString(), "");

    Method other = methodWithArgs("other", 1);
    other.result.setString("untouched");
    // A method the type does not declare fails and leaves the result untouched.
    EXPECT_FALSE(o.callMethod(&other));
    EXPECT_EQ(other.result.getString(), "untouched");
}

TEST_F(ObjectModel, ReferenceCounting) {
    bool deleted = false;
    auto* o = new ProbeObject(&deleted);
    o->ref();
    o->unref();
    EXPECT_TRUE(deleted);

    deleted = false;
    o = new ProbeObject(&deleted);
    try {
        // Releasing at a count of zero throws, deletes nothing and leaves the count at 0.
        o->unref();
        ADD_FAILURE() << "no exception";
    } catch (OMException e) {
        EXPECT_EQ(e.message, "Error in reference counting for Object");
    }
    EXPECT_FALSE(deleted);
    EXPECT_EQ(o->getRefCount(), 0);
    // The failed call did not spoil the count: one reference still ends it.
    o->ref();
    o->ref();
    // After two refs the first unref leaves a count of 1; only the second, which brings it to
    // zero, deletes the object.
    o->unref();
    EXPECT_FALSE(deleted);
    o->unref();
    EXPECT_TRUE(deleted);
}

TEST_F(ObjectModel, CopiesStartTheirOwnCount) {
    Object a;
    a.setName("a");
    a.setType(probeType);
    a.setCanDelete(false);
    a.setModified(true);
    a.ref();
    a.ref();
    // A copy takes the name, type and flags, but its reference count starts at 0.
    Object copy(a);
    EXPECT_EQ(copy.getName(), "a");
    EXPECT_EQ(copy.getType(), probeType);
    EXPECT_FALSE(copy.getCanDelete());
    EXPECT_TRUE(copy.getModified());
    EXPECT_EQ(copy.getRefCount(), 0);
    Object assigned;
    assigned.ref();
    // Assignment copies the same fields but keeps the target's count of 1 and its own UID, which
    // comes from its address.
    assigned = a;
    EXPECT_EQ(assigned.getName(), "a");
    EXPECT_EQ(assigned.getRefCount(), 1);
    EXPECT_NE(assigned.getId(), a.getId());
}

// The order of virtual slots is the binary interface of separately built
// modules; Itanium member pointers carry 1 + the slot's byte offset.
TEST(ObjectInterface, VirtualSlotsKeepTheirOrder) {
    // Under the Itanium ABI a virtual member pointer's first word is 1 plus the slot's byte offset
    // in the vtable. For example, on a 64-bit build slot 2 is offset 16, so raw[0] is 17 and (17 -
    // 1) / 8 gives 2.
    auto slot = [](auto member) {
        // Itanium member function pointers are two words: the function word and the this
        // adjustment.
        static_assert(sizeof(member) == 2 * sizeof(ptrdiff_t));
        ptrdiff_t raw[2];
        std::memcpy(raw, &member, sizeof raw);
        EXPECT_EQ(raw[0] & 1, 1) << "not virtual";
        return int((raw[0] - 1) / ptrdiff_t(sizeof(void*)));
    };
    // Slots 0 and 1 hold the two destructor entries.
    EXPECT_EQ(slot(&Object::init), 2);
    EXPECT_EQ(slot(static_cast<bool (Object::*)(MPData*)>(&Object::setProperty)), 3);
    EXPECT_EQ(slot(&Object::getProperty), 4);
    EXPECT_EQ(slot(static_cast<bool (Object::*)(Method*)>(&Object::callMethod)), 5);
    EXPECT_EQ(slot(&Object::clone), 6);
    EXPECT_EQ(slot(&Object::editProperty), 7);
    EXPECT_EQ(slot(&Object::step), 8);
    EXPECT_EQ(slot(&Object::getFrameData), 9);
    EXPECT_EQ(slot(&Object::getTypeName), 10);
    EXPECT_EQ(slot(&Object::setItem), 11);
    EXPECT_EQ(slot(&Object::getLastItem), 12);
    EXPECT_EQ(slot(&Object::getAudio), 13);
    EXPECT_EQ(slot(&Object::checkType), 14);
    EXPECT_EQ(slot(&Object::getSoundFile), 15);
}
