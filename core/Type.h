#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Method;
class Object;
class Type;

// Makes an object of a type under a name.
using ObjectFactory = Object* (*)(Type* type, const char* name);

// The declared properties and methods of a class of objects, with one parent.
// The merged tables (ancestors' declarations and this type's own) are built
// on first use and then stay as they are; on a name clash the most distant
// ancestor wins there, while getPropertyType answers from the nearest type.
class Type {
public:
    Type();
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;
    virtual ~Type();

    // Declares (or redeclares) a property; true.
    bool addProperty(const char* name, int kind);
    // Stores a new empty method under the name.
    void addMethod(const std::string& name);
    // Stores a copy of m under its name.
    void addMethod(const Method& m);
    // Kind from this type, else from the nearest ancestor; -1 when undeclared.
    int getPropertyType(const std::string& name) const;
    const std::map<std::string, int>& getAllProperties();
    const std::map<std::string, Method*>& getAllMethods();
    // From the merged method table; null when absent.
    Method* getMethod(const char* name);
    // t is this type or one of its ancestors.
    bool inherits(const Type* t) const;
    std::string getName() const { return typeName; }
    static std::string kindName(int kind);

    std::map<std::string, int> kinds;
    std::map<std::string, Method*> methods;
    std::unique_ptr<std::map<std::string, Method*>> allMethods;
    std::unique_ptr<std::map<std::string, int>> allProperties;
    Type* parent = nullptr;
    ObjectFactory factory = nullptr;
    std::string typeName;

private:
    void storeMethod(const std::string& name, Method* m);
    void fillProperties(std::map<std::string, int>& table, int depth) const;
    void fillMethods(std::map<std::string, Method*>& table, int depth) const;

    // Methods replaced by a later declaration. Merged tables, here or in a
    // child type, may still point at them, so they live as long as the type.
    std::vector<std::unique_ptr<Method>> replaced;
};
