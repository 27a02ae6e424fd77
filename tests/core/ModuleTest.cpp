// An Object subclass from a separately built shared module, used through the
// program's own Object interface.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "core/MPData.h"
#include "core/Method.h"
#include "core/Object.h"
#include "core/ObjectManager.h"
#include "core/Type.h"

TEST(ObjectModule, SubclassFromASharedModule) {
    // ZORVIK_TEST_MODULE names the shared module built for the test; RTLD_NOW resolves all of its
    // symbols at load time, so a missing one fails here instead of at its first call.
    void* lib = dlopen(ZORVIK_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // The module exports two plain functions: one fills a Type, and the other returns how many
    // module objects are alive.
    auto seed = reinterpret_cast<void (*)(Type*)>(dlsym(lib, "zorvikModuleSeed"));
    auto live = reinterpret_cast<int (*)()>(dlsym(lib, "zorvikModuleLive"));
    ASSERT_NE(seed, nullptr);
    ASSERT_NE(live, nullptr);
    {
        ObjectManager om;
        om.setAsGlobalOm();
        Type* t = new Type();
        seed(t);
        // Registering the type under its own name lets getType and isTypeOf find it through the
        // global manager.
        om.types[t->getName()] = t;
        ASSERT_EQ(om.getType("Counter"), t);
        ASSERT_NE(t->factory, nullptr);

        Object* c = t->factory(t, "c1");
        EXPECT_EQ(live(), 1);
        EXPECT_TRUE(c->isTypeOf("Object"));
        EXPECT_TRUE(c->isTypeOf("Counter"));
        EXPECT_EQ(c->getString("name"), "c1");

        // Every virtual slot reaches the module's own operation.
        EXPECT_TRUE(c->init());
        EXPECT_TRUE(c->setProperty("count", "41", nullptr));
        // The default init returns true, so this false result shows that the call reached the
        // module's own init.
        EXPECT_FALSE(c->init());
        EXPECT_TRUE(c->callMethod("increment"));
        EXPECT_EQ(c->getPropertyText("count"), "42");
        Method* declared = c->getMethod("increment");
        ASSERT_NE(declared, nullptr);
        Method call(*declared);
        EXPECT_TRUE(c->callMethod(&call));
        // Through the copied Method the count goes from 42 to 43, and the result carries the new
        // value as text.
        EXPECT_EQ(call.result.getString(), "43");
        EXPECT_TRUE(c->setString("label", "hello"));
        EXPECT_TRUE(c->editProperty("label"));
        EXPECT_FALSE(c->editProperty("count"));
        // A step of 2 takes the count from 43 to 45, which getFrameData then reports through its
        // float output.
        c->step(2.0f);
        float f = 0;
        EXPECT_STREQ(c->getFrameData(0, 0, &f), "frame");
        EXPECT_EQ(f, 45.0f);
        EXPECT_EQ(c->getTypeName(), "Counter");
        c->setItem(7);
        EXPECT_EQ(c->getLastItem(), 7);
        short audio[3] = {};
        EXPECT_TRUE(c->getAudio(3, 5, audio));
        EXPECT_EQ(audio[2], 5);
        c->checkType(&om);
        EXPECT_EQ(c->getLastItem(), 99);
        EXPECT_EQ(c->getSoundFile(), "counter.wav");

        // Persistence and cloning go through the module's accessors.
        TiXmlDocument doc;
        c->toXml(&doc);
        TiXmlElement* object = doc.FirstChildElement("Object");
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->Attribute("Type"), "Counter");
        // The first child element holds UID and the second holds the count, so the count must be
        // the saved "45".
        EXPECT_STREQ(object->FirstChildElement()->NextSiblingElement()->GetText(), "45");  // after "UID"
        Object* d = t->factory(t, "d");
        d->fromXml(object);
        EXPECT_EQ(d->getPropertyText("count"), "45");
        EXPECT_EQ(d->getString("label"), "hello");
        EXPECT_EQ(d->getName(), "c1");
        d->clone(c);
        EXPECT_EQ(d->getString("label"), "hello+");

        // The last reference ends the object through the module's destructor.
        d->ref();
        d->unref();
        // c and d made two live objects; releasing d's only reference leaves 1, and deleting c
        // leaves 0.
        EXPECT_EQ(live(), 1);
        delete c;
        EXPECT_EQ(live(), 0);
    }
    // Leaving the block destroys the manager, which clears the global pointer; dlclose comes only
    // after every module object has been destroyed.
    EXPECT_EQ(getObjectManager(), nullptr);
    dlclose(lib);
}
