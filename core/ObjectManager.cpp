/*
 * Keeps the registry of types, the list of named objects and one process-wide manager pointer that
 * any manager can claim with setAsGlobalOm. The constructor registers the seeded root type under
 * its own name. The destructor gives up the global slot only if the slot still points at this
 * manager, then deletes the types it owns.
 */
#include "core/ObjectManager.h"

#include <atomic>

#include "core/FileHelper.h"
#include "core/Object.h"
#include "core/Type.h"

namespace {
std::atomic<ObjectManager*> g_objectManager{nullptr};
}  // namespace

ObjectManager* getObjectManager() { return g_objectManager.load(); }

ObjectManager::ObjectManager() {
    Type* t = new Type();
    Object::seedType(t);
    types[t->getName()] = t;
}

ObjectManager::~ObjectManager() {
    ObjectManager* self = this;
    // Compare-and-swap, so destroying a manager that is not the global one leaves the current
    // global manager registered.
    g_objectManager.compare_exchange_strong(self, nullptr);
    removeTypes();
}

void ObjectManager::removeTypes() {
    for (auto& entry : types) delete entry.second;
    types.clear();
}

Type* ObjectManager::getType(const std::string& name) const {
    auto alias = aliases.find(name);
    // An alias is followed once, not chained to a further alias.
    const std::string& key = alias == aliases.end() ? name : alias->second;
    auto it = types.find(key);
    return it == types.end() ? nullptr : it->second;
}

Object* ObjectManager::findObject(const std::string& name) const {
    // Linear scan in list order; the first match wins and null entries are skipped.
    for (Object* o : objects)
        if (o && o->getName() == name) return o;
    return nullptr;
}

std::string ObjectManager::getDocDir() const { return FileHelper::dirFromPath(documentPath); }

std::string ObjectManager::resolvePath(const std::string& name) const {
    if (name.find(':') != std::string::npos || (!name.empty() && (name[0] == '/' || name[0] == '\\')))
        return name;
    // Linux paths keep "/" as their separator.
    std::string folder = getDocDir();
    // The slash is added only when missing; an empty folder leaves the name unchanged.
    if (!folder.empty() && folder.back() != '/') folder += "/";
    return folder + name;
}

void ObjectManager::setAsGlobalOm() { g_objectManager.store(this); }
