#pragma once
#include <list>
#include <map>
#include <string>

class Object;
class Type;

// The registry of types (and of named objects) of the object model. One
// manager can be made the process-wide one.
class ObjectManager {
public:
    // Registers the seeded root type "Object".
    ObjectManager();
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;
    // Deletes the registered types; clears the global pointer when it is this.
    virtual ~ObjectManager();

    // Deletes every registered type, "Object" included.
    void removeTypes();
    // Follows an alias, then the registered type of that name; null when none.
    Type* getType(const std::string& name) const;
    // The first object whose name equals name exactly; null when none.
    Object* findObject(const std::string& name) const;
    std::string getDocDir() const;
    // A name with ":" or a leading "/" or "\" as it is; otherwise joined to
    // the document folder.
    std::string resolvePath(const std::string& name) const;
    void setAsGlobalOm();

    // Callers register a type by storing it under its name; owned.
    std::map<std::string, Type*> types;
    // Not owned.
    std::list<Object*> objects;
    std::string documentPath;
    // name -> type name, consulted by getType.
    std::map<std::string, std::string> aliases;
    // The window that owns the manager's objects, if any; not owned.
    void* ownerWindow = nullptr;
};

// The global manager; null before setAsGlobalOm and after its destruction.
ObjectManager* getObjectManager();
