/*
 * Keeps a type's own property kinds and owned methods, and answers lookups through the parent
 * chain. getPropertyType and inherits step up one parent at a time. getAllProperties and
 * getAllMethods build a merged table once, recursing to the root first, and getMethod reads that
 * cached table. Redeclaring a method moves the old object into replaced rather than deleting it.
 */
#include "core/Type.h"

#include "core/Method.h"

namespace {
// Ancestor walks stop here, so a parent loop cannot hang the program.
constexpr int kMaxDepth = 256;
}  // namespace

Type::Type() = default;

Type::~Type() {
    // Only the methods still in the table are deleted here; the unique_ptrs in replaced free the
    // older ones.
    for (auto& entry : methods) delete entry.second;
}

bool Type::addProperty(const char* name, int kind) {
    if (!name) return false;
    kinds[name] = kind;
    return true;
}

void Type::storeMethod(const std::string& name, Method* m) {
    auto it = methods.find(name);
    if (it != methods.end()) {
        replaced.emplace_back(it->second);
        it->second = m;
    } else {
        methods.emplace(name, m);
    }
}

void Type::addMethod(const std::string& name) { storeMethod(name, new Method(name)); }

void Type::addMethod(const Method& m) { storeMethod(m.name, new Method(m)); }

int Type::getPropertyType(const std::string& name) const {
    const Type* t = this;
    // With a parent loop and no match, the cap ends the walk after 256 types and -1 is returned.
    for (int depth = 0; t && depth < kMaxDepth; ++depth, t = t->parent) {
        auto it = t->kinds.find(name);
        if (it != t->kinds.end()) return it->second;
    }
    return -1;
}

void Type::fillProperties(std::map<std::string, int>& table, int depth) const {
    if (parent && depth < kMaxDepth) parent->fillProperties(table, depth + 1);
    // insert leaves an existing key alone, and the parent's entries went in first, so an
    // ancestor's entry is kept over this type's.
    for (const auto& entry : kinds) table.insert(entry);
}

void Type::fillMethods(std::map<std::string, Method*>& table, int depth) const {
    if (parent && depth < kMaxDepth) parent->fillMethods(table, depth + 1);
    for (const auto& entry : methods) table.insert(entry);
}

const std::map<std::string, int>& Type::getAllProperties() {
    // Built once, so a property added after this call never shows in the returned table.
    if (!allProperties) {
        allProperties = std::make_unique<std::map<std::string, int>>();
        fillProperties(*allProperties, 0);
    }
    return *allProperties;
}

const std::map<std::string, Method*>& Type::getAllMethods() {
    if (!allMethods) {
        allMethods = std::make_unique<std::map<std::string, Method*>>();
        fillMethods(*allMethods, 0);
    }
    return *allMethods;
}

Method* Type::getMethod(const char* name) {
    if (!name) return nullptr;
    const auto& all = getAllMethods();
    auto it = all.find(name);
    return it == all.end() ? nullptr : it->second;
}

bool Type::inherits(const Type* t) const {
    if (!t) return false;
    const Type* p = this;
    for (int depth = 0; p && depth < kMaxDepth; ++depth, p = p->parent)
        if (p == t) return true;
    return false;
}

std::string Type::kindName(int kind) {
    static const char* const names[] = {
        "Text", "Single Float", "Integer", "Pointer", "List", "File", "Float Array",
        "Object", "Boolean", "Int Array", "Selection", "Vector", "OProp", "BigString",
        "XmlString", "Password", nullptr, "Crypt", "Color",
    };
    // Index 16 holds null, so kind 16 gives "Error!", like -1 or 19.
    if (kind < 0 || kind >= int(sizeof names / sizeof names[0]) || !names[kind]) return "Error!";
    return names[kind];
}
