#pragma once
#include <cstdint>
#include <map>
#include <string>

class MPData;
class Method;
class ObjectManager;
class TiXmlNode;
class Type;

// A named, typed object whose properties and methods are reached by name.
//
// Separately built modules derive from this class, so the order of its
// virtual operations below is part of its binary interface: never reorder,
// insert or remove one. A subclass that overrides setProperty, getProperty or
// callMethod should say `using Object::setProperty;` (and so on) to keep the
// by-name overloads visible. A module takes Object's code from the program
// that loads it, so that program exports its symbols (ENABLE_EXPORTS).
class Object {
public:
    Object();
    // The copy takes name, type and flags; its reference count starts at 0.
    Object(const Object& o);
    // Takes name, type and flags; keeps this object's own reference count.
    Object& operator=(const Object& o);

    // Virtual operations, in slot order.
    virtual ~Object();
    virtual bool init();
    virtual bool setProperty(MPData* record);
    virtual bool getProperty(MPData* record);
    virtual bool callMethod(Method* m);
    virtual void clone(Object* source);
    virtual bool editProperty(const std::string& name);
    virtual void step(float dt);
    virtual char* getFrameData(int a, int b, float* out);
    virtual std::string getTypeName();
    virtual void setItem(int item);
    virtual int getLastItem();
    virtual bool getAudio(int a, int b, short* out);
    virtual void checkType(ObjectManager* om);
    virtual std::string getSoundFile();

    std::string getName() const { return name; }
    void setName(const std::string& n) { name = n; }
    Type* getType() const { return type; }
    void setType(Type* t) { type = t; }
    bool getCanDelete() const { return canDelete; }
    void setCanDelete(bool b) { canDelete = b; }
    bool getModified() const { return modified; }
    void setModified(bool b) { modified = b; }
    int getRefCount() const { return refCount; }

    void ref();
    // Drops one reference; the last one deletes the object. Throws
    // OMException when the count was not raised, leaving the object alone.
    void unref();
    // The object's address in lower-case hexadecimal, at pointer width.
    std::string getId() const;
    // The type named typeName (global object manager) is this object's type
    // or one of its ancestors.
    bool isTypeOf(const std::string& typeName) const;
    Method* getMethod(const char* methodName) const;
    // Runs a method of that name without arguments.
    bool callMethod(const std::string& methodName);

    // Converts value by the declared kind of the property and hands it to
    // the virtual setProperty. context reaches the record for array kinds.
    bool setProperty(const std::string& propName, const std::string& value, Object* context);
    // Hands a kind-3 (pointer) record to the virtual setProperty.
    bool setProperty(const std::string& propName, void* pointer);
    // Hands a kind-0 record holding value to the virtual setProperty.
    bool setString(const std::string& propName, const std::string& value);
    // The property as text; empty when unknown.
    std::string getString(const std::string& propName);
    // The property as text by the kind its getter reports; "Error!" when unknown.
    std::string getPropertyText(const std::string& propName);
    // The object held by a property of the object kind; null otherwise.
    Object* getObjectProperty(const std::string& propName);

    // Sets properties from name/value pairs in key order; results ignored.
    void fromLine(std::map<std::string, std::string>& pairs);
    // Appends an "Object" element describing this object to parent.
    void toXml(TiXmlNode* parent);
    // Reads property elements among the children of node.
    void fromXml(TiXmlNode* node);

    // Fills t as the root type "Object".
    static void seedType(Type* t);

protected:
    std::string name;
    Type* type = nullptr;
    bool modified = false;
    bool canDelete = true;
    int32_t refCount = 0;
};
