/*
 * Pins down ParseHelper's text utilities by feeding each one edge inputs and asserting the exact
 * result, so the tables of cases read as its specification. The cases cover failed parses,
 * overflow, empty input, quoting, and output vectors that already hold data. One test builds a
 * comma-decimal locale and switches the whole process to it, to show that number conversion keeps
 * the dot. That test restores the C locale and removes its folder at the end, because the setting
 * is process-wide and later tests expect C.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ParseHelper.h"

using Strings = std::vector<std::string>;

TEST(ParseHelper, NumbersToText) {
    EXPECT_EQ(ParseHelper::itos(0), "0");
    EXPECT_EQ(ParseHelper::itos(-42), "-42");
    EXPECT_EQ(ParseHelper::itos(2147483647), "2147483647");
    // With precision -1, 0.1 prints as 0.10000000000000001 while 1.5 stays 1.5. Other precisions
    // give that many decimals, rounded.
    EXPECT_EQ(ParseHelper::dtos(0.1, -1), "0.10000000000000001");
    EXPECT_EQ(ParseHelper::dtos(2.0, 2), "2.00");
    EXPECT_EQ(ParseHelper::dtos(1.5, -1), "1.5");
    EXPECT_EQ(ParseHelper::dtos(-3.14159, 3), "-3.142");
    EXPECT_EQ(ParseHelper::dtos(25.0, 0), "25");
}

// def is what stoi returns when no number can be read or the number does not fit an int.
struct StoiCase {
    const char* text;
    int def;
    int want;
};

TEST(ParseHelper, TextToInt) {
    // Leading whitespace and a sign are accepted, and reading stops at the first non-digit, so
    // 0x10 gives 0 and the tab-newline case gives 8. 2147483648 is one past the int maximum and
    // falls back to 9, while -2147483648 fits exactly.
    const StoiCase cases[] = {
        {"12abc", 0, 12},       {"  -7", 0, -7},   {"+5", 0, 5},          {"abc", 7, 7},
        {"", 3, 3},             {"-", 3, 3},       {"99999999999", 1, 1}, {"-2147483648", 0, -2147483648},
        {"2147483648", 9, 9},   {"\t\n 8 9", 0, 8}, {"0x10", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHelper::stoi(c.text, c.def), c.want) << c.text;
}

TEST(ParseHelper, TextToDoubleAndHex) {
    // Unlike stoi, unreadable text gives 0 rather than the default; only empty text returns the
    // default.
    EXPECT_EQ(ParseHelper::stod("abc", 5.0), 0.0);
    EXPECT_EQ(ParseHelper::stod("", 5.0), 5.0);
    EXPECT_EQ(ParseHelper::stod(" 2.5x", 0), 2.5);
    EXPECT_EQ(ParseHelper::stod("-1e3", 0), -1000.0);
    EXPECT_EQ(ParseHelper::stod("+.5", 0), 0.5);
    // A comma is not a decimal mark, so reading stops at 0.
    EXPECT_EQ(ParseHelper::stod("0,5", 0), 0.0);

    // A 0x prefix and either letter case are accepted and a trailing CR LF is ignored. Anything
    // unreadable, or above 0x7fffffff as 100000000 is, gives 0.
    const std::pair<const char*, int> hex[] = {
        {"1a", 26}, {"0x1A", 26}, {"FF\r\n", 255}, {"zz", 0}, {"", 0}, {"7fffffff", 0x7fffffff},
        {"100000000", 0}, {"ffffffffffffffffff", 0}, {"0x", 0},
    };
    for (const auto& [text, want] : hex) EXPECT_EQ(ParseHelper::hexToInt(text), want) << text;
}

TEST(ParseHelper, NumberTextIgnoresTheLocale) {
    // Build a comma-decimal locale in a private folder and switch to it.
    char tmpl[] = "/tmp/zorvik-locale.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::filesystem::path dir = tmpl;
    // localedef compiles the locale into the private folder, and LOCPATH below makes the C library
    // look there, so nothing has to be installed system-wide.
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' 2>/dev/null";
    // std::system returns a wait status whose bits 8 to 15 hold the exit code, so the mask checks
    // that localedef exited with 0.
    ASSERT_EQ(std::system(cmd.c_str()) & 0xff00, 0) << "localedef could not build de_DE.UTF-8";
    setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Confirms that printf now writes a comma; otherwise the checks below would pass under any
    // locale and prove nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale did not switch the decimal mark";

    EXPECT_EQ(ParseHelper::dtos(0.5, 2), "0.50");
    EXPECT_EQ(ParseHelper::dtos(0.1, -1), "0.10000000000000001");
    EXPECT_EQ(ParseHelper::stod("2.5", 0), 2.5);
    // Under the comma locale, stod still stops at the comma and reads 2.
    EXPECT_EQ(ParseHelper::stod("2,5", 0), 2.0);
    EXPECT_EQ(ParseHelper::itos(-1234567), "-1234567");
    FloatArray f;
    // The float array parser also keeps the dot, while the comma and space separate the pieces.
    ParseHelper::getFloatArray(f, "1.5, 2.25");
    ASSERT_EQ(f.count, 2);
    EXPECT_EQ(f.data[1], 2.25f);

    // The locale is process-wide, so it and LOCPATH are reset before later tests run.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
}

TEST(ParseHelper, CaseTrimAndQuotes) {
    // Only ASCII letters change case; the non-ASCII bytes pass through as they are.
    EXPECT_EQ(ParseHelper::toLower("AbC-\xC3\x89"), "abc-\xC3\x89");
    EXPECT_EQ(ParseHelper::toUpper("abc-1"), "ABC-1");
    // trim strips spaces, tabs, CR and LF from both ends and leaves inner spaces.
    EXPECT_EQ(ParseHelper::trim(" \t\r\n "), "");
    EXPECT_EQ(ParseHelper::trim("  a b  "), "a b");
    EXPECT_EQ(ParseHelper::trim("\ta\n"), "a");

    // A leading ', " or ` is removed together with a trailing quote of any of these kinds, even a
    // different one. A trailing quote alone stays, and a lone ' or " becomes empty while a lone `
    // is kept.
    const std::pair<const char*, const char*> quotes[] = {
        {"'abc\"", "abc"}, {"'abc", "abc"}, {"`", "`"}, {"\"", ""}, {"'", ""}, {"", ""},
        {"x", "x"},        {"abc'", "abc'"}, {"\"a b\"", "a b"}, {"``", ""},
    };
    for (const auto& [in, want] : quotes) EXPECT_EQ(ParseHelper::unquote(in), want) << in;
}

TEST(ParseHelper, PrefixAndSuffix) {
    // A third argument of true ignores case. An empty suffix matches any non-empty text but not
    // empty text, and a suffix longer than the text does not match.
    EXPECT_TRUE(ParseHelper::endsWith("clip.WAV", ".wav", true));
    EXPECT_FALSE(ParseHelper::endsWith("", "", true));
    EXPECT_TRUE(ParseHelper::endsWith("a", "", true));
    EXPECT_FALSE(ParseHelper::endsWith("wav", ".wav", true));
    EXPECT_FALSE(ParseHelper::startsWith("-t", "-target", true));
    // An empty prefix matches; a prefix longer than the text does not.
    EXPECT_TRUE(ParseHelper::startsWith("anything", "", false));
    EXPECT_TRUE(ParseHelper::startsWith("-Target", "-t", true));
    EXPECT_FALSE(ParseHelper::startsWith("-Target", "-t", false));
    EXPECT_TRUE(ParseHelper::startsWith("Status: 200", "status", true));
}

TEST(ParseHelper, WideTextIsUtf8) {
    EXPECT_EQ(ParseHelper::stdToW("abc"), L"abc");
    // stdToW decodes UTF-8 into one wide character per code point and wToStd encodes it back, so
    // each sample, the empty one included, round-trips.
    EXPECT_EQ(ParseHelper::stdToW("\xC3\xA9"), std::wstring(1, wchar_t(0xE9)));
    EXPECT_EQ(ParseHelper::wToStd(std::wstring(1, wchar_t(0xE9))), "\xC3\xA9");
    const std::string samples[] = {"/home/a/Vid\xC3\xA9os/clip.mp4", "\xE2\x82\xAC 5", "\xF0\x9F\x8E\xA5", ""};
    for (const auto& s : samples) EXPECT_EQ(ParseHelper::wToStd(ParseHelper::stdToW(s)), s);
    // A byte that is not UTF-8 is kept as its own character.
    EXPECT_EQ(ParseHelper::stdToW("a\xE9z"), (std::wstring{L'a', wchar_t(0xE9), L'z'}));
}

TEST(ParseHelper, Paths) {
    // The cut is at the last slash or backslash, whichever comes later; a separator at the very
    // start, or none at all, gives empty text.
    EXPECT_EQ(ParseHelper::dirFromPath("C:\\a\\b"), "C:\\a");
    EXPECT_EQ(ParseHelper::dirFromPath("/home/u/x.mp4"), "/home/u");
    EXPECT_EQ(ParseHelper::dirFromPath("a/b\\c"), "a/b");
    EXPECT_EQ(ParseHelper::dirFromPath("/x"), "");
    EXPECT_EQ(ParseHelper::dirFromPath("file.txt"), "");
}

TEST(ParseHelper, IntArrays) {
    IntArray a;
    // Empty text resets count to 0.
    ParseHelper::getIntArray(a, "");
    EXPECT_EQ(a.count, 0);
    // Commas, spaces and tabs all separate pieces.
    ParseHelper::getIntArray(a, "10, 20\t30");
    ASSERT_EQ(a.count, 3);
    EXPECT_EQ(a.data[0], 10);
    EXPECT_EQ(a.data[1], 20);
    EXPECT_EQ(a.data[2], 30);
    // Text made only of separators leaves count and data as they were.
    ParseHelper::getIntArray(a, " , ");
    EXPECT_EQ(a.count, 3) << "no pieces leaves the array as it was";
    // Each piece goes through stoi with default 0, so x and the overflowing piece both become 0.
    ParseHelper::getIntArray(a, "x,99999999999,-4");
    ASSERT_EQ(a.count, 3);
    EXPECT_EQ(a.data[0], 0);
    EXPECT_EQ(a.data[1], 0);
    EXPECT_EQ(a.data[2], -4);
}

TEST(ParseHelper, Splitting) {
    Strings out;
    // Empty pieces are dropped. By default the output is cleared first; false as the fourth
    // argument appends instead.
    ParseHelper::fillStringVector(",a,,b,", out, ",");
    EXPECT_EQ(out, (Strings{"a", "b"}));
    ParseHelper::fillStringVector("c", out, ",", false);
    EXPECT_EQ(out, (Strings{"a", "b", "c"}));
    ParseHelper::fillStringVector("", out, ",");
    EXPECT_TRUE(out.empty());

    struct Case {
        const char* text;
        const char* delims;
        Strings pieces;
        std::vector<int> ends;
    };
    const Case cases[] = {
        {",a,,b,", ",", {"", "a", "b"}, {',', ',', ','}},
        {"a+b", "+", {"a", "b"}, {'+', 0}},
        {"a+-b", "+-", {"a", "b"}, {'+', 0}},
        {"abc", ",", {"abc"}, {0}},
    };
    for (const auto& c : cases) {
        Strings pieces{"stale"};
        std::vector<int> ends;
        ParseHelper::tokenize(c.text, pieces, c.delims, ends);
        EXPECT_EQ(pieces, c.pieces) << c.text;
        EXPECT_EQ(ends, c.ends) << c.text;
    }

    // Into vectors that hold something: the pieces start afresh, the end
    // characters are appended.
    Strings pieces{"old", "older"};
    std::vector<int> ends{'x'};
    ParseHelper::tokenize("a+b", pieces, "+", ends);
    EXPECT_EQ(pieces, (Strings{"a", "b"}));
    EXPECT_EQ(ends, (std::vector<int>{'x', '+', 0}));

    std::string token = "kept";
    // Starting at the end of the text returns -1 and leaves token untouched.
    EXPECT_EQ(ParseHelper::nextToken("abc", 3, token, ","), -1);
    EXPECT_EQ(token, "kept");
}

TEST(ParseHelper, QuotedPairsAndAttributes) {
    Strings out;
    // Quoted values keep the spaces and delimiters inside them and lose their quotes; a word with
    // no value still appears.
    ParseHelper::splitPairs("a='x y' b", out, "= ");
    EXPECT_EQ(out, (Strings{"a", "x y", "b"}));
    ParseHelper::splitPairs("k=\"a=b\"", out, "=");
    EXPECT_EQ(out, (Strings{"k", "a=b"}));

    // A bare word becomes a name with an empty value.
    auto pairs = ParseHelper::parseAttributes("readonly name=\"a b\" width=80", " ");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].name, "readonly");
    EXPECT_EQ(pairs[0].value, "");
    EXPECT_EQ(pairs[1].name, "name");
    EXPECT_EQ(pairs[1].value, "a b");
    EXPECT_EQ(pairs[2].value, "80");

    // A bare word after a pair shifts the pairing: x gets an empty value, 1 becomes a name, and
    // flag becomes its value.
    pairs = ParseHelper::parseAttributes("x=1 flag y=2", " ");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].name, "x");
    EXPECT_EQ(pairs[0].value, "");
    EXPECT_EQ(pairs[1].name, "1");
    EXPECT_EQ(pairs[1].value, "flag");
    EXPECT_EQ(pairs[2].name, "y");
    EXPECT_EQ(pairs[2].value, "2");

    NameValue nv{"Name", "VALUE"};
    // toLower lowers both the name and the value.
    nv.toLower();
    EXPECT_EQ(nv.name, "name");
    EXPECT_EQ(nv.value, "value");
}

TEST(ParseHelper, HexBytes) {
    const unsigned char b[] = {0x00, 0xFF, 0x0A, 0x1B};
    // Each byte becomes two uppercase, zero-padded hex digits, and a count of 0 gives empty text.
    EXPECT_EQ(ParseHelper::toHex(b, 2), "00FF");
    EXPECT_EQ(ParseHelper::toHex(b + 2, 2), "0A1B");
    EXPECT_EQ(ParseHelper::toHex(b, 0), "");
}
