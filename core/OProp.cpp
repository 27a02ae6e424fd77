/*
 * Resolves "object.property" text into an object pointer and a property name through the global
 * object manager, and writes the pair back as text; an unfound object, a missing manager or "NULL"
 * leaves the pointer null.
 */
#include "core/OProp.h"

#include <vector>

#include "core/Object.h"
#include "core/ObjectManager.h"
#include "core/ParseHelper.h"

OProp::OProp(const std::string& text) { parse(text); }

void OProp::parse(const std::string& text) {
    std::vector<std::string> pieces;
    ParseHelper::fillStringVector(text, pieces, ".", true);
    object = nullptr;
    property.clear();
    if (pieces.empty()) return;
    if (pieces[0] != "NULL") {
        ObjectManager* om = getObjectManager();
        if (om) object = om->findObject(pieces[0]);
    }
    if (pieces.size() > 1) property = pieces[1];
}

std::string OProp::getText() const {
    return (object ? object->getName() : std::string("NULL")) + "." + property;
}
