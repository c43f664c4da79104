/*
 * Checks the functions that turn raw bytes into text for people, for JSON and for hex output. Two
 * tables drive most of it: one for WireBytes alone, and one that sends the same bytes through
 * Shown, Quoted and JsonText side by side, so that a difference between the forms is visible in
 * one row. Plain tests at the end cover the cut of long quotes, trimming and hex digits.
 */
#include "core/text/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace cd {
namespace {

// The input is a std::string and not a char pointer, so a case can hold a NUL byte if it gives its
// length.
struct ShowCase {
    const char* name;
    std::string bytes;
    const char* shown;
};

class WireBytesTest : public ::testing::TestWithParam<ShowCase> {};

TEST_P(WireBytesTest, ShowsEveryByteSoAPersonCanReadIt) {
    EXPECT_EQ(text::WireBytes(GetParam().bytes), GetParam().shown);
}

// The text "<STX>" stays as it is, while a real byte 02 becomes \x02, so the two cannot be
// confused. The backslash is escaped as \x5C for the same reason. The literal "\x02" is split from
// "A" because A is a hex digit and would be read into the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, WireBytesTest,
    ::testing::Values(ShowCase{"Frame", "<STX><1A><IN><ETX>", "<STX><1A><IN><ETX>"},
                      ShowCase{"ModuleLineEnd", "OK\r\n", "OK<CR><LF>"},
                      ShowCase{"RealControlBytes",
                               std::string("\x02"
                                           "A\x03",
                                           3),
                               "\\x02A\\x03"},
                      ShowCase{"NulAndDel", std::string("\0\x7f", 2), "\\x00\\x7F"},
                      ShowCase{"HighBytes", "\xff\x80", "\\xFF\\x80"},
                      ShowCase{"BackslashAndQuote", "a\\b\"", "a\\x5Cb\\x22"},
                      ShowCase{"BlanksKept", " A ", " A "}, ShowCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// One text through every form: what is not UTF-8 and what a terminal acts on is \xNN for
// people and U+00NN in JSON, byte by byte; good characters stay as they are.
struct RuleCase {
    const char* name;
    std::string text;
    const char* shown;
    const char* quoted;
    const char* json; // JsonText's bytes
};

class TextRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TextRule, EachFormFollowsTheOneRule) {
    const RuleCase& row = GetParam();
    EXPECT_EQ(text::Shown(row.text), row.shown);
    EXPECT_EQ(text::Quoted(row.text), row.quoted);
    EXPECT_EQ(text::JsonText(row.text), row.json);
}

// In the cut case FF can never occur in UTF-8 and C3 lacks its second byte, so people see \xFF\xC3
// and JSON gets U+00FF and U+00C3. C0 AF and ED A0 80 look like sequences but are not allowed
// ones, so they too are treated byte by byte.
const RuleCase kRuleCases[] = {
    RuleCase{"Ascii", "/dev/ttyUSB0", "/dev/ttyUSB0", "'/dev/ttyUSB0'", "/dev/ttyUSB0"},
#ifdef _WIN32
    // The folders of a path stay apart by one backslash, as the user writes them.
    RuleCase{"QuoteAndBackslash", "a'b\\c\"", "a'b\\c\"", "'a\\'b\\c\"'", "a'b\\c\""},
    RuleCase{"WindowsPath", "C:\\Daten\\B\u00fcro\\site.csv", "C:\\Daten\\B\u00fcro\\site.csv",
             "'C:\\Daten\\B\u00fcro\\site.csv'", "C:\\Daten\\B\u00fcro\\site.csv"},
#else
    RuleCase{"QuoteAndBackslash", "a'b\\c\"", "a'b\\c\"", "'a\\'b\\\\c\"'", "a'b\\c\""},
#endif
    RuleCase{"Utf8Kept", "\u00e4\u20ac", "\u00e4\u20ac", "'\u00e4\u20ac'", "\u00e4\u20ac"},
    RuleCase{"StrayAndCutBytes", "a\xff\xc3", "a\\xFF\\xC3", "'a\\xFF\\xC3'", "a\u00ff\u00c3"},
    RuleCase{"OverlongSlashAndSurrogate", "\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80",
             "'\\xC0\\xAF\\xED\\xA0\\x80'", "\u00c0\u00af\u00ed\u00a0\u0080"},
    // Controls are good UTF-8: JSON escapes them itself, people see their bytes.
    RuleCase{"EscapeC1AndBidi", "\x1b[2J\u009b\u202e", "\\x1B[2J\\xC2\\x9B\\xE2\\x80\\xAE",
             "'\\x1B[2J\\xC2\\x9B\\xE2\\x80\\xAE'", "\x1b[2J\u009b\u202e"},
    RuleCase{"Empty", "", "", "''", ""}};

INSTANTIATE_TEST_SUITE_P(Table, TextRule, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return info.param.name; });

// The limit counts characters, the note counts the bytes of the whole text: 70 umlauts of two
// bytes each are cut after 64 and reported as 140 bytes. Exactly 64 characters are not cut.
TEST(TextQuoted, CutsAfter64CharactersAndSaysTheLength) {
    std::string umlauts;
    for (int i = 0; i < 70; ++i)
        umlauts += "\u00e4";
    std::string first;
    for (int i = 0; i < 64; ++i)
        first += "\u00e4";
    EXPECT_EQ(text::Quoted(umlauts), "'" + first + "'... (140 bytes)");
    EXPECT_EQ(text::Quoted(std::string(64, 'A')), "'" + std::string(64, 'A') + "'");
}

TEST(TextTrimAndHex, BlanksOnlyAndUpperCaseDigits) {
    EXPECT_EQ(text::Trim("      Fail to Get Status      "), "Fail to Get Status");
    // Only spaces are trimmed: the tabs next to the A stay, and so do not count as blanks at the
    // edge.
    EXPECT_EQ(text::Trim(" \tA\t "), "\tA\t");
    EXPECT_EQ(text::Trim("   "), "");
    // The length 4 is needed because the text starts with a NUL, at which a plain literal would
    // end.
    EXPECT_EQ(text::Hex(std::string("\x00\x1a\xff<", 4)), "001AFF3C");
    EXPECT_EQ(text::HexByte(0xAB), "AB");
}

} // namespace
} // namespace cd
