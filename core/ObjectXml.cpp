// XML writing and reading, map input and property copying of Object.
#include <tinyxml.h>

#include "core/MPData.h"
#include "core/Object.h"
#include "core/Type.h"

namespace {

// An object's id, or zeros of the same width for none.
std::string idOrZeros(const Object* o) {
    // Same width as getId, so each written reference has the same length whether set or not.
    return o ? o->getId() : std::string(sizeof(void*) * 2, '0');
}

}  // namespace

void Object::toXml(TiXmlNode* parent) {
    // Without a type there is no property list, so nothing is written.
    if (!type || !parent) return;
    TiXmlElement element("Object");
    element.SetAttribute("Type", type->getName());
    element.SetAttribute("Name", name);
    element.SetAttribute("UID", getId());
    for (const auto& [propName, kind] : type->getAllProperties()) {
        // An XML-string property is embedded as parsed XML instead of a Property element; text
        // that does not parse adds nothing.
        if (kind == MP_XML_STRING) {
            TiXmlDocument doc;
            doc.Parse(getPropertyText(propName).c_str());
            if (const TiXmlNode* first = doc.FirstChild()) element.InsertEndChild(*first);
            continue;
        }
        TiXmlElement prop("Property");
        prop.SetAttribute("Name", propName);
        prop.SetAttribute("Type", Type::kindName(kind));
        // A password never leaves the object in clear text.
        if (kind != MP_PASSWORD && type->getPropertyType(propName) != MP_PASSWORD) {
            std::string text = getPropertyText(propName);
            // An object property gets the referenced object's id appended to its text, or zeros
            // when it holds none.
            if (kind == MP_OBJECT) text += idOrZeros(getObjectProperty(propName));
            prop.InsertEndChild(TiXmlText(text));
        }
        element.InsertEndChild(prop);
    }
    parent->InsertEndChild(element);
}

void Object::fromXml(TiXmlNode* node) {
    if (!node) return;
    for (TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string* propName = e->Attribute(std::string("Name"));
        // The first child without a Name attribute ends reading, so later children are not read.
        if (!propName) break;
        // An element without content leaves the property unchanged.
        if (e->NoChildren()) continue;
        const char* kindText = e->Attribute("Type");
        std::string value;
        // An XMLString element is printed whole, its own tags included, with tab indentation.
        if (kindText && std::string(kindText) == "XMLString") {
            TiXmlPrinter printer;
            printer.SetIndent("\t");
            printer.SetLineBreak("\n");
            e->Accept(&printer);
            value = printer.Str();
        } else {
            value = e->FirstChild()->ValueStr();
        }
        setProperty(*propName, value, this);
    }
}

void Object::fromLine(std::map<std::string, std::string>& pairs) {
    // std::map visits keys in sorted order, so a setter that depends on another property sees them
    // alphabetically, not in input order.
    for (const auto& [key, value] : pairs) setProperty(key, value, nullptr);
}

void Object::clone(Object* source) {
    if (!type || !source) return;
    for (const auto& entry : type->getAllProperties()) {
        // The record is built without a kind; the source's getter fills in the kind and the value.
        MPData rec(entry.first);
        // Only what the source really has is handed on.
        if (source->getProperty(&rec)) setProperty(&rec);
    }
}
