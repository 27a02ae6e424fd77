#pragma once
#include <string>
#include <vector>

// One record of a profile: a leaf (name and value) or a group (children).
struct GXProfileProperty {
    std::string value;
    std::string name;
    std::vector<GXProfileProperty> children;
};

// Reads and writes "profile.xml" of one application and profile under the
// user's configuration folder. Throws SQLException.
class GXProfile {
public:
    virtual ~GXProfile() = default;

    void load(const std::string& app, const std::string& profile);
    void readFile(const std::string& path);
    void save(const std::string& app, const std::string& profile);
    // Appends the XML of the record's children to out.
    void writeProperties(std::string& out, const GXProfileProperty& record, int depth);
    void addProperty(const std::string& name, const std::string& value);
    int getCount() const { return int(root.children.size()); }
    GXProfileProperty& getProperty(int i) { return root.children[size_t(i)]; }

    static std::string checkDir(const std::string& kind, const std::string& company, const std::string& product);
    static std::string findApp(const std::string& company, const std::string& app);
    static std::string appDataFolder();
    static std::string documentsFolder();
    static std::string programFilesFolder();

    // "<app data>/app/profile"; throws SQLException "problem" for names that
    // are empty or could leave their folder.
    static std::string profileFolder(const std::string& app, const std::string& profile);
    // A single folder name: not empty, no separators, no "..".
    static bool isSafeName(const std::string& name);
    // The text as it appears inside an XML element or attribute value.
    static std::string escape(const std::string& text);

    GXProfileProperty root;
};
