// Objects written to and read from XML, set from name/value maps and cloned.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "ProbeObject.h"

namespace {

// Each test gets a fresh fixture: gtest builds the Test base first, then ObjectModelFixture makes
// a new global ObjectManager with its own Probe type, so properties one test adds to probeType
// belong to that test's type only.
class ObjectXml : public ::testing::Test, public ObjectModelFixture {
protected:
    // The document's text without indentation or line breaks.
    static std::string compact(const TiXmlNode& node) {
        TiXmlPrinter printer;
        // Stream printing lets a whole document compare against a single string literal.
        printer.SetStreamPrinting();
        node.Accept(&printer);
        return printer.Str();
    }

    // Writes o into a document, prints it and parses it back, as a file would.
    static std::string writeAndReparse(Object& o, TiXmlDocument& reparsed) {
        TiXmlDocument doc;
        o.toXml(&doc);
        TiXmlPrinter printer;
        doc.Accept(&printer);
        // Parsing the printed text, rather than reusing doc, puts the escaping of names and values
        // to the test; a parse error is reported, but the printed text is still returned so
        // callers can search it.
        reparsed.Parse(printer.CStr());
        EXPECT_FALSE(reparsed.Error()) << reparsed.ErrorDesc();
        return printer.Str();
    }

    // Returns the first child element whose Name attribute equals name, skipping elements that
    // have no Name, or nullptr when none matches.
    static TiXmlElement* propertyElement(TiXmlNode* object, const std::string& name) {
        for (TiXmlElement* e = object->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const char* n = e->Attribute("Name");
            if (n && name == n) return e;
        }
        return nullptr;
    }

    // Lists the Names of the child elements in document order. An element without Name, such as a
    // node copied from an XML-string property, shows as its tag in angle brackets, e.g. <data>.
    static std::vector<std::string> childNames(TiXmlNode* object) {
        std::vector<std::string> names;
        for (TiXmlElement* e = object->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const char* n = e->Attribute("Name");
            names.push_back(n ? n : "<" + e->ValueStr() + ">");
        }
        return names;
    }
};

}  // namespace

// The exact layout is Type, Name and UID attributes on the Object element, then one Property per
// declared property with its kind name. UID comes before name because properties come in byte
// order and U (0x55) sorts before n (0x6E).
TEST_F(ObjectXml, BaseObjectIsWrittenExactly) {
    Object o;
    o.setName("s1");
    o.setType(om->getType("Object"));
    TiXmlDocument doc;
    o.toXml(&doc);
    const std::string id = o.getId();
    EXPECT_EQ(compact(doc), "<Object Type=\"Object\" Name=\"s1\" UID=\"" + id +
                                "\"><Property Name=\"UID\" Type=\"Text\">" + id +
                                "</Property><Property Name=\"name\" Type=\"Text\">s1</Property></Object>");
}

TEST_F(ObjectXml, WithoutATypeNothingHappens) {
    Object o;
    o.setName("s1");
    TiXmlDocument doc;
    o.toXml(&doc);
    EXPECT_TRUE(doc.NoChildren());
    // Null documents and elements are accepted and have no effect.
    o.toXml(nullptr);
    o.fromXml(nullptr);

    ProbeObject source;
    source.setType(probeType);
    source.setName("src");
    ProbeObject target;
    // Cloning into an untyped target hands on nothing, so its name stays empty and setProperty is
    // never called.
    target.clone(&source);
    EXPECT_EQ(target.getName(), "");
    EXPECT_TRUE(target.seen.empty());
}

TEST_F(ObjectXml, PropertiesComeInByteOrderWithTheirKindNames) {
    probeType->addProperty("zeta", MP_TEXT);
    probeType->addProperty("Alpha", MP_INT);
    probeType->addProperty("beta", MP_BOOL);
    probeType->addProperty("_x", MP_DOUBLE);
    probeType->addProperty("odd", 16);
    ProbeObject o;
    o.setType(probeType);
    o.setProperty("Alpha", "12", nullptr);
    o.setProperty("beta", "true", nullptr);
    TiXmlDocument doc;
    o.toXml(&doc);
    TiXmlElement* object = doc.FirstChildElement("Object");
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->Attribute("Type"), "Probe");
    // Byte order puts capitals first, then the underscore, then lowercase: A (0x41), U (0x55), _
    // (0x5F), b (0x62), then n, o, z.
    EXPECT_EQ(childNames(object), (std::vector<std::string>{"Alpha", "UID", "_x", "beta", "name", "odd", "zeta"}));
    std::vector<std::string> kinds, texts;
    for (TiXmlElement* e = object->FirstChildElement(); e; e = e->NextSiblingElement()) {
        kinds.push_back(e->Attribute("Type"));
        texts.push_back(e->GetText() ? e->GetText() : "");
    }
    // Integer, Boolean and Text are the names written for those kinds. The unset double _x and
    // odd, declared with kind 16, both get Error! as their Type, while the unset text property
    // zeta still reads Text.
    EXPECT_EQ(kinds, (std::vector<std::string>{"Integer", "Text", "Error!", "Boolean", "Text", "Error!", "Text"}));
    EXPECT_EQ(texts[0], "12");
    // beta was set from true but comes back as True, the form that getProperty compares against.
    EXPECT_EQ(texts[3], "True");
    EXPECT_EQ(texts[2], "Error!");  // an unset property prints as an unknown value
}

TEST_F(ObjectXml, RoundTripThroughText) {
    probeType->addProperty("gain", MP_FLOAT);
    probeType->addProperty("count", MP_INT);
    probeType->addProperty("loop", MP_BOOL);
    probeType->addProperty("file", MP_FILE);
    probeType->addProperty("notes", MP_BIG_STRING);
    probeType->addProperty("ratio", MP_DOUBLE);
    ProbeObject src;
    src.setType(probeType);
    // The name holds <, >, & and quotes, which must be escaped on printing and restored on parsing
    // to survive the round trip.
    src.setName("s<1>&\"q\"");
    src.setProperty("gain", "0.25", nullptr);
    src.setProperty("count", "-3", nullptr);
    src.setProperty("loop", "T", nullptr);
    src.setProperty("file", "/tmp/a b.wav", nullptr);
    src.setProperty("notes", "x < y & z", nullptr);
    src.setProperty("ratio", "2.5", nullptr);

    TiXmlDocument reparsed;
    writeAndReparse(src, reparsed);
    ProbeObject dst;
    dst.setType(probeType);
    dst.fromXml(reparsed.FirstChildElement("Object"));
    // Each value compares as text, so gain and loop, set from 0.25 and T, only have to print the
    // same on both sides.
    for (const char* name : {"name", "gain", "count", "loop", "file", "notes", "ratio"})
        EXPECT_EQ(dst.getPropertyText(name), src.getPropertyText(name)) << name;
    // The identifier is handed on but not taken.
    EXPECT_EQ(dst.callsFor("UID"), 1);
    // ProbeObject never stores UID, so getString goes to Object for it; equality with getId shows
    // the id in the document was not adopted.
    EXPECT_EQ(dst.getString("UID"), dst.getId());
    // Values arrive converted by the declared kind.
    ASSERT_EQ(dst.callsFor("count"), 1);
    for (const auto& s : dst.seen) {
        if (s.name == "count") { EXPECT_EQ(s.kind, MP_INT); }
    }
}

TEST_F(ObjectXml, ObjectKindCarriesTheIdAndReadsBackAsNull) {
    probeType->addProperty("ref", MP_OBJECT);
    ProbeObject holder, target;
    target.setName("target");
    holder.setType(probeType);
    // An entry in objects, even a null one, makes getProperty answer with kind MP_OBJECT instead
    // of falling back to Object.
    holder.objects["ref"] = nullptr;
    TiXmlDocument doc;
    holder.toXml(&doc);
    TiXmlElement* ref = propertyElement(doc.FirstChildElement(), "ref");
    ASSERT_NE(ref, nullptr);
    // A null reference prints as NULL followed by two zeros per pointer byte, which is 16 zeros
    // when pointers are 8 bytes.
    EXPECT_EQ(std::string(ref->GetText()), "NULL" + std::string(sizeof(void*) * 2, '0'));

    ProbeObject reader;
    reader.setType(probeType);
    // Reading that text back gives one MP_OBJECT call with a null pointer.
    reader.fromXml(doc.FirstChildElement());
    ASSERT_EQ(reader.callsFor("ref"), 1);
    EXPECT_EQ(reader.seen.back().name, "ref");
    EXPECT_EQ(reader.seen.back().kind, MP_OBJECT);
    EXPECT_EQ(reader.seen.back().object, nullptr);

    holder.objects["ref"] = &target;
    TiXmlDocument doc2;
    holder.toXml(&doc2);
    ref = propertyElement(doc2.FirstChildElement(), "ref");
    ASSERT_NE(ref, nullptr);
    // A set reference writes the target's name followed directly by its id, with no separator.
    EXPECT_EQ(std::string(ref->GetText()), "target" + target.getId());
}

TEST_F(ObjectXml, XmlStringIsCopiedUnderTheObjectAndEndsReading) {
    probeType->addProperty("aaa", MP_TEXT);
    probeType->addProperty("mid", MP_XML_STRING);
    probeType->addProperty("zzz", MP_TEXT);
    ProbeObject src;
    src.setType(probeType);
    src.setName("src");
    src.setProperty("aaa", "first", nullptr);
    src.setProperty("mid", "<data x=\"1\"/>", nullptr);
    src.setProperty("zzz", "last", nullptr);
    TiXmlDocument reparsed;
    writeAndReparse(src, reparsed);
    TiXmlElement* object = reparsed.FirstChildElement("Object");
    ASSERT_NE(object, nullptr);
    // The XML-string property is not written as a Property element but as its parsed node, placed
    // where mid sorts, between aaa and name.
    EXPECT_EQ(childNames(object), (std::vector<std::string>{"UID", "aaa", "<data>", "name", "zzz"}));
    TiXmlElement* data = object->FirstChildElement("data");
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->Attribute("x"), "1");
    // The copied element keeps its attribute and stays empty.
    EXPECT_TRUE(data->NoChildren());

    ProbeObject dst;
    dst.setType(probeType);
    dst.setName("kept");
    dst.texts["zzz"] = "old";
    // Reading stops at the first element without a Name, here the copied data node, so aaa is set
    // while name and zzz after it keep their old values.
    dst.fromXml(object);
    EXPECT_EQ(dst.getString("aaa"), "first");
    EXPECT_EQ(dst.getName(), "kept");
    EXPECT_EQ(dst.getString("zzz"), "old");
}

TEST_F(ObjectXml, XmlStringFirstNodeOfAnyKindOrNothing) {
    probeType->addProperty("mid", MP_XML_STRING);
    struct Case {
        std::string text;
        std::string written;  // what appears between the UID and name elements
    };
    // Only the first parsed node is written. Empty, blank or plain text produces nothing, a
    // leading comment is kept and the element after it dropped, and a nested element is copied
    // whole while its sibling is dropped.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"plain words", ""},
        {"<!-- note --><later/>", "<!-- note -->"},
        {"<a><b>t</b></a><second/>", "<a><b>t</b></a>"},
    };
    for (const auto& c : cases) {
        ProbeObject o;
        o.setType(probeType);
        o.setName("n");
        // Setting texts directly skips setProperty, so the raw text reaches toXml unchanged.
        o.texts["mid"] = c.text;
        TiXmlDocument doc;
        o.toXml(&doc);
        const std::string id = o.getId();
        EXPECT_EQ(compact(doc), "<Object Type=\"Probe\" Name=\"n\" UID=\"" + id +
                                    "\"><Property Name=\"UID\" Type=\"Text\">" + id + "</Property>" +
                                    c.written + "<Property Name=\"name\" Type=\"Text\">n</Property></Object>")
            << c.text;
    }
}

TEST_F(ObjectXml, EmptyTextIsSkippedOnReading) {
    probeType->addProperty("label", MP_TEXT);
    ProbeObject src;
    src.setType(probeType);
    src.texts["label"] = "";
    TiXmlDocument reparsed;
    const std::string text = writeAndReparse(src, reparsed);
    // Writing still emits an empty Property element for the empty text.
    EXPECT_NE(text.find("<Property Name=\"label\" Type=\"Text\"></Property>"), std::string::npos) << text;
    ProbeObject dst;
    dst.setType(probeType);
    dst.texts["label"] = "keep";
    // On reading, an element with no text makes no setProperty call, so keep survives.
    dst.fromXml(reparsed.FirstChildElement());
    EXPECT_EQ(dst.getString("label"), "keep");
    EXPECT_EQ(dst.callsFor("label"), 0);
}

TEST_F(ObjectXml, PasswordIsNeverWritten) {
    probeType->addProperty("secret", MP_PASSWORD);
    Type child;
    child.typeName = "Child";
    child.parent = probeType;
    child.addProperty("hidden", MP_PASSWORD);
    probeType->addProperty("hidden", MP_TEXT);  // the merged table says Text
    // Runs once with probeType, where hidden is Text, and once with child, which declares hidden
    // itself as a password.
    for (Type* t : {probeType, &child}) {
        ProbeObject o;
        o.setType(t);
        // Setting texts directly makes both values available to getProperty, so only the writer
        // can be what leaves them out.
        o.texts["secret"] = "hunter2";
        o.texts["hidden"] = "swordfish";
        TiXmlDocument reparsed;
        const std::string text = writeAndReparse(o, reparsed);
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        // Password in the child only, though its merged table holds the parent's Text.
        EXPECT_EQ(text.find("swordfish") == std::string::npos, t == &child) << text;
        TiXmlElement* object = reparsed.FirstChildElement();
        // Password properties still get an element, named but without their value.
        EXPECT_EQ(childNames(object), (std::vector<std::string>{"UID", "hidden", "name", "secret"}));

        ProbeObject dst;
        dst.setType(t);
        dst.texts["secret"] = "unchanged";
        dst.fromXml(object);
        // Reading the password element back leaves the target's value as it was.
        EXPECT_EQ(dst.getString("secret"), "unchanged");
    }
}

TEST_F(ObjectXml, ReadingSkipsOtherNodesAndStopsWithoutAName) {
    probeType->addProperty("a", MP_TEXT);
    probeType->addProperty("b", MP_INT);
    probeType->addProperty("c", MP_TEXT);
    probeType->addProperty("x", MP_TEXT);
    probeType->addProperty("y", MP_TEXT);
    TiXmlDocument doc;
    // Stray text and comments are not elements and are passed over. Tag names are not checked, so
    // the Other element still sets b.
    doc.Parse(
        "<Object>"
        "  stray text"
        "  <Property Name=\"a\" Type=\"Text\">one</Property>"
        "  <!-- a comment -->"
        "  <Other Name=\"b\">7</Other>"
        "  <Property Name=\"c\"><inner/></Property>"
        "  <Property Name=\"x\" Type=\"XMLString\"><v k=\"1\">t</v></Property>"
        "  <Property Name=\"y\" Type=\"XmlString\">plain</Property>"
        "  <Property Type=\"Text\">no name</Property>"
        "  <Property Name=\"a\" Type=\"Text\">never</Property>"
        "</Object>");
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    ProbeObject o;
    o.setType(probeType);
    o.fromXml(doc.FirstChildElement());
    EXPECT_EQ(o.getString("a"), "one");
    EXPECT_EQ(o.getPropertyText("b"), "7");
    // seen[0] is a and seen[1] is b, converted to its declared MP_INT.
    EXPECT_EQ(o.seen[1].kind, MP_INT);
    // For an element, TinyXML's Value is its tag name, so the child <inner/> yields inner.
    EXPECT_EQ(o.getString("c"), "inner");  // the first child's value
    // The exact spelling XMLString makes the whole Property element, printed with line breaks and
    // a tab, the value.
    EXPECT_EQ(o.getString("x"),
              "<Property Name=\"x\" Type=\"XMLString\">\n\t<v k=\"1\">t</v>\n</Property>\n");
    // XmlString, spelled in another case, does not match and is read as ordinary text.
    EXPECT_EQ(o.getString("y"), "plain");
    // The Property without a Name ends reading, so the later a with never is not applied.
    EXPECT_EQ(o.callsFor("a"), 1);
    for (const auto& s : o.seen) EXPECT_EQ(s.context, nullptr) << s.name;  // text kinds carry none
}

TEST_F(ObjectXml, ArraysGetTheObjectAsContext) {
    probeType->addProperty("levels", MP_INT_ARRAY);
    TiXmlDocument doc;
    // The outer tag is not checked either; the array's value is its numbers separated by a space.
    doc.Parse("<O><Property Name=\"levels\">4 5</Property></O>");
    ProbeObject o;
    o.setType(probeType);
    o.fromXml(doc.FirstChildElement());
    ASSERT_EQ(o.seen.size(), 1u);
    // Array kinds receive the reading object as context, unlike the text kinds.
    EXPECT_EQ(o.seen[0].context, &o);
    EXPECT_EQ(o.seen[0].numbers, (std::vector<double>{4, 5}));
}

TEST_F(ObjectXml, FromLineSetsPairsInKeyOrder) {
    Object base;
    base.setType(om->getType("Object"));
    const std::string id = base.getId();
    std::map<std::string, std::string> pairs = {{"name", "a"}, {"UID", "x"}};
    // For a plain Object, name sets the name while UID is ignored, so the id stays what it was.
    base.fromLine(pairs);
    EXPECT_EQ(base.getName(), "a");
    EXPECT_EQ(base.getString("UID"), id);

    probeType->addProperty("n", MP_INT);
    ProbeObject o;
    o.setType(probeType);
    // std::map orders its keys by byte, so the pairs are handled as B (0x42), Name (0x4E), n
    // (0x6E).
    std::map<std::string, std::string> more = {{"n", "5"}, {"Name", "b"}, {"B", "t"}};
    o.fromLine(more);
    EXPECT_EQ(o.getName(), "b");
    // Name sets the name without reaching setProperty, so only B and n are recorded; B is passed
    // on even though Probe does not declare it.
    ASSERT_EQ(o.seen.size(), 2u);
    EXPECT_EQ(o.seen[0].name, "B");
    EXPECT_EQ(o.seen[1].name, "n");
    EXPECT_EQ(o.seen[1].kind, MP_INT);
}

TEST_F(ObjectXml, CloneCopiesWhatTheSourceHas) {
    probeType->addProperty("gain", MP_FLOAT);
    probeType->addProperty("label", MP_TEXT);
    ProbeObject src;
    src.setType(probeType);
    src.setName("source");
    src.setProperty("gain", "0.5", nullptr);

    ProbeObject dst;
    dst.setType(probeType);
    dst.texts["label"] = "mine";
    // clone hands on name, gain and UID from the source, but the id is not adopted.
    dst.clone(&src);
    EXPECT_EQ(dst.getName(), "source");
    EXPECT_EQ(dst.getPropertyText("gain"), "0.5");
    EXPECT_EQ(dst.getString("UID"), dst.getId());
    // The source has no "label": nothing is handed on for it.
    EXPECT_EQ(dst.callsFor("label"), 0);
    // label keeps the target's own value.
    EXPECT_EQ(dst.getString("label"), "mine");
    // A null source is accepted.
    dst.clone(nullptr);

    // A plain source answers only name and UID.
    Object plain;
    plain.setName("plain");
    ProbeObject third;
    third.setType(probeType);
    // plain was never given a type, yet it still serves as a source for a typed target.
    third.clone(&plain);
    EXPECT_EQ(third.getName(), "plain");
    EXPECT_EQ(third.seen.size(), 2u);  // "UID" and "name"
}
