#include "gx/GXProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/FileHelper.h"
#include "core/ParseHelper.h"
#include "core/StagedFile.h"
#include "gx/GXMessage.h"
#include "gx/SQLException.h"
#include "platform/Folders.h"

namespace {

constexpr unsigned kPrivateFolder = 0700;

// Writes all of content to a new file beside path (or the file a link
// there leads to), then renames it over that file. A file with other hard
// links (kept in a dotfiles folder) is written into once the new content is
// whole in a file of its own, and cut to its length. Temporary files of
// earlier saves cut short are removed; only names this program makes.
bool replaceFile(const std::string& path, const std::string& content, std::string& error) {
    StagedFile file;
    file.setWriteIntoLinked(true);
    file.setRemoveStaleWithData(true);
    error = file.inspect(path);
    if (!error.empty()) return false;
    const auto size = int64_t(content.size());
    // Written in place when the folder takes no new file: the room first,
    // then the content over the old, cut to its length.
    const bool ok = file.create(0600) && file.reserve(size) && file.write(content.data(), content.size()) &&
                    (!file.isDirect() || ::ftruncate(file.fd(), off_t(size)) == 0) && file.commit(true);
    if (!ok) error = std::strerror(errno);
    file.close();
    return ok;
}

}  // namespace

bool GXProfile::isSafeName(const std::string& name) {
    if (name.empty() || name == ".") return false;
    if (name.find("..") != std::string::npos) return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string GXProfile::profileFolder(const std::string& app, const std::string& profile) {
    if (!isSafeName(app) || !isSafeName(profile)) throw SQLException("problem");
    return appDataFolder() + "/" + app + "/" + profile;
}

std::string GXProfile::appDataFolder() { return platform::configFolder(); }
std::string GXProfile::documentsFolder() { return platform::documentsFolder(); }
std::string GXProfile::programFilesFolder() { return platform::programsFolder(); }

void GXProfile::load(const std::string& app, const std::string& profile) {
    root.children.clear();
    std::string folder = profileFolder(app, profile);
    if (!platform::makeFolders(folder, kPrivateFolder)) throw SQLException("problem creating " + folder);
    readFile(folder + "/profile.xml");
}

void GXProfile::readFile(const std::string& path) {
    // The parser takes a folder's size for a file's and asks for that much memory.
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw SQLException("can't read file");
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) throw SQLException("can't read file");
    const TiXmlElement* props = doc.FirstChildElement("Properties");
    if (!props) return;
    for (const TiXmlElement* e = props->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* name = e->Attribute("name");
        const TiXmlNode* first = e->FirstChild();
        if (!name || !first) continue;
        addProperty(name, first->ValueStr());
    }
}

std::string GXProfile::escape(const std::string& raw) {
    // Bytes that are not UTF-8 are taken as the characters of the same value,
    // so the file always parses as UTF-8.
    const std::string text = ParseHelper::wToStd(ParseHelper::stdToW(raw));
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 32) {
                    out += "&#x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                    out += ';';
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

void GXProfile::writeProperties(std::string& out, const GXProfileProperty& record, int depth) {
    const std::string indent(size_t(depth) * 4, ' ');
    for (const auto& child : record.children) {
        if (child.children.empty()) {
            out += indent + "<Property name=\"" + escape(child.name) + "\">" + escape(child.value) + "</Property>\n";
        } else {
            out += indent + "<Properties name=\"" + escape(child.name) + "\">\n";
            writeProperties(out, child, depth + 1);
            out += indent + "</Properties>\n";
        }
    }
}

void GXProfile::save(const std::string& app, const std::string& profile) {
    std::string folder = profileFolder(app, profile);
    if (!platform::makeFolders(folder, kPrivateFolder)) throw SQLException("problem");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                      "<!--OM1 File Version 0.02-->\n"
                      "<Properties>\n";
    writeProperties(xml, root, 1);
    xml += "</Properties>\n";
    std::string error;
    if (!replaceFile(folder + "/profile.xml", xml, error)) throw SQLException("can't write file: " + error);
}

void GXProfile::addProperty(const std::string& name, const std::string& value) {
    GXProfileProperty p;
    p.name = name;
    p.value = value;
    root.children.push_back(std::move(p));
}

std::string GXProfile::checkDir(const std::string& kind, const std::string& company, const std::string& product) {
    if (kind != "docs") return "error";
    if (!isSafeName(company) || !isSafeName(product)) throw SQLException("problem");
    std::string folder = documentsFolder() + "/" + company;
    if (!platform::makeFolder(folder, 0777)) throw SQLException("problem");
    folder += "/" + product;
    if (!platform::makeFolder(folder, 0777)) throw SQLException("problem");
    return folder;
}

std::string GXProfile::findApp(const std::string& company, const std::string& app) {
    const std::string tail = company + "/" + app + "/bin/" + app;
    for (const std::string& candidate : {programFilesFolder() + "/" + tail, "apps/" + tail}) {
        if (FileHelper::fileExists(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (!GXMessage::confirm("Can't find the application " + app + ". Would you like to search for it?")) return "";
    return GXMessage::chooseFile("Select File", "Application files (*)|*");
}
