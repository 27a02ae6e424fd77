/*
 * Holds the program's text and number helpers, written so that the process locale never affects
 * them. Number parsing skips blanks and a sign itself before handing the digits to std::from_chars
 * or its own digit loop. The tokenizers share a cursor protocol: nextToken and splitQuoted take a
 * position and return the next one, len + 1 after the last token and -1 once the end is passed.
 * fillStringVector, tokenize and splitPairs loop on that cursor, and parseAttributes pairs up what
 * splitPairs yields.
 */
#include "core/ParseHelper.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdio>

namespace {

// A fixed ASCII set, so no locale can widen what counts as white space.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool isQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

bool isDelim(char c, const std::string& delimiters) { return delimiters.find(c) != std::string::npos; }

// Skips leading white space and one sign; returns the index behind them.
size_t skipBlanksAndSign(const std::string& s, bool& negative) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    negative = false;
    // Only one sign is taken; a second one is left for the caller to reject.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    return i;
}

// Reads a double the way "%lf" does, without the locale: leading white space,
// an optional sign, then a decimal (or inf/nan) number. False when none.
bool scanDouble(const std::string& s, double& out) {
    bool neg = false;
    size_t i = skipBlanksAndSign(s, neg);
    // A sign right after the first one means no number, so "--5" is unreadable.
    if (i >= s.size() || s[i] == '+' || s[i] == '-') return false;
    double v = 0;
    // The general format reads both plain decimals and exponent notation.
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone here; scanf gives HUGE_VAL, or 0 on underflow.
        std::string number(s.data() + i, r.ptr);
        auto e = number.find_first_of("eE");
        // "1e-400" underflows and gives 0; "1e400" gives HUGE_VAL.
        bool underflow = e != std::string::npos && e + 1 < number.size() && number[e + 1] == '-';
        v = underflow ? 0.0 : HUGE_VAL;
    }
    // The sign is applied last, so "-1e400" gives -HUGE_VAL.
    out = neg ? -v : v;
    return true;
}

void appendUtf8(std::string& out, uint32_t cp) {
    // One to four bytes by range; for example U+00E9 becomes 0xC3 0xA9.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

void NameValue::toLower() {
    // ASCII-only lowering of both parts, as ParseHelper::toLower does.
    name = ParseHelper::toLower(name);
    value = ParseHelper::toLower(value);
}

std::string ParseHelper::itos(int v) {
    char buf[16];
    // Sixteen bytes hold the longest int text, "-2147483648", which has 11 characters.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string ParseHelper::dtos(double v, int precision) {
    char buf[512];
    std::to_chars_result r;
    if (precision == -1)
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    else
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision < 0 ? 0 : precision);
    // A result longer than the buffer, such as a huge value printed with many decimals, yields
    // empty text.
    if (r.ec != std::errc()) return std::string();
    return std::string(buf, r.ptr);
}

int ParseHelper::stoi(const std::string& s, int def) {
    bool neg = false;
    size_t i = skipBlanksAndSign(s, neg);
    // The first character after the optional sign must be a digit, or def is returned.
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return def;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // The bound INT_MAX + 1 lets "-2147483648" reach INT_MIN, and stopping early keeps long
        // digit runs from overflowing the long long.
        if (v > (long long)INT_MAX + 1) return def;
    }
    if (neg) v = -v;
    // "2147483648" passes the loop but exceeds INT_MAX once its sign is applied, so it gives def.
    if (v > INT_MAX || v < INT_MIN) return def;
    return int(v);
}

double ParseHelper::stod(const std::string& s, double def) {
    if (s.empty()) return def;
    double v = 0;
    // def covers only empty text; unreadable text returns 0.0.
    return scanDouble(s, v) ? v : 0.0;
}

int ParseHelper::hexToInt(const std::string& s) {
    bool neg = false;
    size_t i = skipBlanksAndSign(s, neg);
    // The prefix is looked for after the optional sign, so "-0x1F" reads as -31.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        // "0x" with no digit behind it reads as the 0.
        if (i + 2 >= s.size() || !std::isxdigit((unsigned char)s[i + 2])) return 0;
        i += 2;
    }
    long long v = 0;
    bool any = false;
    for (; i < s.size() && std::isxdigit((unsigned char)s[i]); ++i) {
        char c = s[i];
        // Digit value: 'F' or 'f' gives 15.
        int d = (c >= '0' && c <= '9') ? c - '0' : lowerAscii(c) - 'a' + 10;
        v = v * 16 + d;
        any = true;
        // Anything above INT_MAX gives 0, so "80000000" reads as 0 rather than as a negative
        // number.
        if (v > INT_MAX) return 0;
    }
    if (!any) return 0;
    return int(neg ? -v : v);
}

std::string ParseHelper::toHex(const unsigned char* bytes, int n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    if (n < 1 || !bytes) return out;
    out.reserve(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        // High nibble first in upper case: bytes {0x0A, 0xFF} give "0AFF".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string ParseHelper::toLower(const std::string& s) {
    std::string out(s);
    // Only ASCII letters change; the bytes of multi-byte UTF-8 characters are left as they are.
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string ParseHelper::toUpper(const std::string& s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::string ParseHelper::trim(const std::string& s) {
    // Vertical tab and form feed are not trimmed, although isBlank counts them as blanks.
    const char* set = " \r\n\t";
    size_t b = s.find_first_not_of(set);
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(set);
    return s.substr(b, e - b + 1);
}

std::string ParseHelper::unquote(const std::string& s) {
    if (s.size() < 2) {
        // A lone double or single quote becomes empty; a lone backtick or any other single
        // character stays.
        if (s == "\"" || s == "'") return std::string();
        return s;
    }
    if (!isQuote(s.front())) return s;
    // The two quotes need not match: 'abc" gives abc. Without a closing quote only the opening one
    // is dropped.
    if (isQuote(s.back())) return s.substr(1, s.size() - 2);
    return s.substr(1);
}

bool ParseHelper::startsWith(const std::string& s, const std::string& prefix, bool ignoreCase) {
    if (prefix.size() > s.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (ignoreCase ? lowerAscii(a) != lowerAscii(b) : a != b) return false;
    }
    return true;
}

bool ParseHelper::endsWith(const std::string& s, const std::string& suffix, bool ignoreCase) {
    // Empty text never ends with anything, not even an empty suffix, while startsWith("", "") is
    // true.
    if (s.empty() || suffix.size() > s.size()) return false;
    const size_t off = s.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = s[off + i], b = suffix[i];
        if (ignoreCase ? lowerAscii(a) != lowerAscii(b) : a != b) return false;
    }
    return true;
}

std::wstring ParseHelper::stdToW(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or 0xF8 and above gives 0 and is kept as a single byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        uint32_t cp = 0;
        // A sequence cut off by the end of the text is treated as invalid.
        bool ok = len > 0 && i + size_t(len) <= n;
        if (ok) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k < len && ok; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            static const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            // Overlong forms, values beyond U+10FFFF and surrogate values are rejected, so each
            // invalid byte is kept on its own.
            if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        }
        if (ok) {
            out += wchar_t(cp);
            i += size_t(len);
        } else {
            out += wchar_t(c);  // not UTF-8: keep the byte as its Latin-1 character
            ++i;
        }
    }
    return out;
}

std::string ParseHelper::wToStd(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = uint32_t(w[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // A surrogate pair in 16-bit wchar_t is joined: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size()) {
                uint32_t lo = uint32_t(w[i + 1]);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    ++i;
                }
            }
        }
        // A lone surrogate or an out-of-range value becomes U+FFFD. A byte that stdToW kept as
        // Latin-1, such as 0xE9, comes back as the two bytes 0xC3 0xA9.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        appendUtf8(out, cp);
    }
    return out;
}

std::string ParseHelper::dirFromPath(const std::string& path) {
    size_t p = path.find_last_of("\\/");
    // A separator at index 0 gives empty text: "/file" yields "" and "a/b/c.txt" yields "a/b".
    if (p == std::string::npos || p == 0) return std::string();
    return path.substr(0, p);
}

void ParseHelper::getIntArray(IntArray& out, const std::string& s) {
    std::vector<std::string> pieces;
    // Comma, space and tab separate values and empty pieces are dropped, so "1, 2,,3" gives 1, 2,
    // 3; a piece that is not a number becomes 0.
    fillStringVector(s, pieces, ", \t", true);
    // Input with no pieces leaves out unchanged.
    if (pieces.empty()) return;
    std::vector<int32_t> values;
    for (const auto& p : pieces) values.push_back(stoi(p, 0));
    out.assign(values.data(), int(values.size()));
}

void ParseHelper::getFloatArray(FloatArray& out, const std::string& s) {
    std::vector<std::string> pieces;
    fillStringVector(s, pieces, ", \t", true);
    if (pieces.empty()) return;
    std::vector<float> values;
    for (const auto& p : pieces) values.push_back(float(stod(p, 0.0)));
    out.assign(values.data(), int(values.size()));
}

int ParseHelper::nextToken(const std::string& s, int pos, std::string& token,
                           const std::string& delimiters, int* endChar) {
    const int len = int(s.size());
    // A position outside the text is the end signal, -1.
    if (pos < 0 || pos >= len) return -1;
    int runStart = -1;
    for (int i = pos; i < len; ++i) {
        if (isDelim(s[size_t(i)], delimiters)) {
            // A run of delimiters counts as one separator: the token ends at the run's first
            // delimiter and the next position is just past the run.
            if (runStart < 0) runStart = i;
        } else if (runStart >= 0) {
            token = s.substr(size_t(pos), size_t(runStart - pos));
            // endChar receives the first delimiter of the run.
            if (endChar) *endChar = (signed char)s[size_t(runStart)];
            return i;
        }
    }
    const int end = runStart >= 0 ? runStart : len;
    token = s.substr(size_t(pos), size_t(end - pos));
    // A token that reaches the end of the text reports endChar 0; a trailing run reports its first
    // delimiter.
    if (endChar) *endChar = end < len ? (signed char)s[size_t(end)] : 0;
    // For "a,,b" with ",": the first call returns token "a" and position 3, the next returns "b"
    // and 5, and the third returns -1. A leading delimiter yields an empty first token.
    return len + 1;
}

void ParseHelper::fillStringVector(const std::string& s, std::vector<std::string>& out,
                                   const std::string& delimiters, bool clear) {
    if (clear) out.clear();
    std::string token;
    for (int pos = 0; (pos = nextToken(s, pos, token, delimiters)) >= 0;)
        if (!token.empty()) out.push_back(token);
}

void ParseHelper::tokenize(const std::string& s, std::vector<std::string>& pieces,
                           const std::string& delimiters, std::vector<int>& ends) {
    pieces.clear();
    std::string token;
    int end = 0;
    // Unlike fillStringVector, empty tokens are kept, and ends is appended to without being
    // cleared.
    for (int pos = 0; (pos = nextToken(s, pos, token, delimiters, &end)) >= 0;) {
        pieces.push_back(token);
        ends.push_back(end);
    }
}

int ParseHelper::splitQuoted(const std::string& s, int pos, std::string& token,
                             const std::string& delimiters) {
    const int len = int(s.size());
    if (pos < 0 || pos >= len) return -1;
    int runStart = -1;
    char quote = 0;
    for (int i = pos; i < len; ++i) {
        const char c = s[size_t(i)];
        // Inside quotes every character, delimiters included, is skipped until the same quote
        // character comes again.
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (isDelim(c, delimiters)) {
            if (runStart < 0) runStart = i;
            continue;
        }
        if (runStart >= 0) {
            token = s.substr(size_t(pos), size_t(runStart - pos));
            return i;
        }
        // A quote opens only where a token starts or continues; the backtick does not open one
        // here, although unquote strips it.
        if (c == '\'' || c == '"') quote = c;
    }
    const int end = runStart >= 0 ? runStart : len;
    token = s.substr(size_t(pos), size_t(end - pos));
    return len + 1;
}

void ParseHelper::splitPairs(const std::string& s, std::vector<std::string>& out,
                             const std::string& delimiters) {
    out.clear();
    std::string token;
    for (int pos = 0; (pos = splitQuoted(s, pos, token, delimiters)) >= 0;)
        if (!token.empty()) out.push_back(unquote(token));
}

std::vector<NameValue> ParseHelper::parseAttributes(const std::string& s,
                                                    const std::string& extraDelimiters) {
    std::vector<std::string> pieces;
    // "=" joins the delimiters, so names and values alternate: a=1 b="x y" with " " gives a, 1, b,
    // x y.
    splitPairs(s, pieces, "=" + extraDelimiters);
    // With an odd count an empty value is inserted after the first name: "flag a=1" gives flag =
    // "" and a = 1.
    if (pieces.size() % 2 == 1) pieces.insert(pieces.begin() + 1, std::string());
    std::vector<NameValue> out;
    // Values are unquoted a second time, so a doubly quoted value loses both layers.
    for (size_t k = 0; k + 1 < pieces.size(); k += 2) out.push_back({pieces[k], unquote(pieces[k + 1])});
    return out;
}
