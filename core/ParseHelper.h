#pragma once
#include <string>
#include <vector>

#include "core/IntArray.h"

// One name/value pair of an attribute list.
struct NameValue {
    std::string name;
    std::string value;
    void toLower();
};

// Number and text helpers. None throws; number conversions ignore the
// process locale.
class ParseHelper {
public:
    static std::string itos(int v);
    // precision -1: %.17g; otherwise fixed with that many decimals.
    static std::string dtos(double v, int precision);
    // Leading integer as a stream reads it; def when there is none or it
    // does not fit an int.
    static int stoi(const std::string& s, int def);
    // Empty text gives def; unreadable text gives 0.0.
    static double stod(const std::string& s, double def);
    // %x with optional 0x; 0 when unreadable or out of range.
    static int hexToInt(const std::string& s);
    static std::string toHex(const unsigned char* bytes, int n);
    static std::string toLower(const std::string& s);
    static std::string toUpper(const std::string& s);
    static std::string trim(const std::string& s);
    static std::string unquote(const std::string& s);
    static bool startsWith(const std::string& s, const std::string& prefix, bool ignoreCase);
    static bool endsWith(const std::string& s, const std::string& suffix, bool ignoreCase);

    // UTF-8 to and from wide text. Bytes that are not valid UTF-8 become the
    // character of the same value, so nothing is dropped.
    static std::wstring stdToW(const std::string& s);
    static std::string wToStd(const std::wstring& w);

    static std::string dirFromPath(const std::string& path);
    static void getIntArray(IntArray& out, const std::string& s);
    static void getFloatArray(FloatArray& out, const std::string& s);

    static int nextToken(const std::string& s, int pos, std::string& token,
                         const std::string& delimiters, int* endChar = nullptr);
    static void fillStringVector(const std::string& s, std::vector<std::string>& out,
                                 const std::string& delimiters, bool clear = true);
    static void tokenize(const std::string& s, std::vector<std::string>& pieces,
                         const std::string& delimiters, std::vector<int>& ends);
    static int splitQuoted(const std::string& s, int pos, std::string& token,
                           const std::string& delimiters);
    static void splitPairs(const std::string& s, std::vector<std::string>& out,
                           const std::string& delimiters);
    static std::vector<NameValue> parseAttributes(const std::string& s,
                                                  const std::string& extraDelimiters);
};
