// The profile file's rules, the same on every platform.
#include "core/settings/ProfileFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace cd {
namespace {

using test::ReadText;
using test::WriteText;
using TempFolder = test::PortableTempFolder;

// One read case: the text of the file, the section and key asked for, and the number expected
// back. No row stores 77 as a value, so an expected 77 can only mean that the read fell back.
struct ReadRow {
    const char* name;
    std::optional<std::string> file; // nothing: no file at all
    const char* section;
    const char* key;
    int expected; // the fallback is always 77
};

class ReadIntegerTest : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadIntegerTest, FollowsTheProfileRules) {
    const ReadRow& row = GetParam();
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    // A row with no text leaves the path missing, which is a different case from an empty file.
    if (row.file)
        WriteText(path, *row.file);
    EXPECT_EQ(ProfileFile(path).ReadInteger(row.section, row.key, 77), row.expected);
}

// Hex takes a $ or 0x prefix: $1F is 1 * 16 + 15 = 31. Eight F digits fill 32 bits and come back
// as -1, while 4294967296 needs a 33rd bit and gives the fallback. The whole value must be a
// number, so 12abc gives 77 and not 12. Of two equal keys or sections the first counts.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadIntegerTest,
    ::testing::Values(
        ReadRow{"MissingFile", std::nullopt, "Sign", "comport", 77},
        ReadRow{"MissingSection", "[Other]\ncomport=3\n", "Sign", "comport", 77},
        ReadRow{"MissingKey", "[Sign]\nbaud=3\n", "Sign", "comport", 77},
        ReadRow{"Decimal", "[Sign]\ncomport=3\n", "Sign", "comport", 3},
        ReadRow{"Negative", "[SELECT]\nselectitem=-3\n", "SELECT", "selectitem", -3},
        ReadRow{"BlanksAroundValue", "[Sign]\ncomport =  12  \n", "Sign", "comport", 12},
        ReadRow{"CrLfLines", "[Sign]\r\ncomport=5\r\n", "Sign", "comport", 5},
        ReadRow{"HexWithDollar", "[Sign]\ncomport=$1F\n", "Sign", "comport", 31},
        ReadRow{"HexWithZeroX", "[Sign]\ncomport=0x1f\n", "Sign", "comport", 31},
        ReadRow{"HexAllOnesIsMinusOne", "[Sign]\ncomport=$FFFFFFFF\n", "Sign", "comport", -1},
        ReadRow{"TextGivesDefault", "[Sign]\ncomport=COM3\n", "Sign", "comport", 77},
        ReadRow{"TrailingLettersGiveDefault", "[Sign]\ncomport=12abc\n", "Sign", "comport", 77},
        ReadRow{"FractionGivesDefault", "[Sign]\ncomport=1.5\n", "Sign", "comport", 77},
        ReadRow{"EmptyValueGivesDefault", "[Sign]\ncomport=\n", "Sign", "comport", 77},
        ReadRow{"BareDollarGivesDefault", "[Sign]\ncomport=$\n", "Sign", "comport", 77},
        ReadRow{"TooBigGivesDefault", "[Sign]\ncomport=4294967296\n", "Sign", "comport", 77},
        ReadRow{"NamesIgnoreCase", "[sign]\nCOMPORT=6\n", "Sign", "comport", 6},
        ReadRow{"FirstKeyWins", "[Sign]\ncomport=2\ncomport=4\n", "Sign", "comport", 2},
        ReadRow{"FirstSectionWins", "[Sign]\ncomport=2\n[SIGN]\ncomport=4\n", "Sign", "comport", 2},
        ReadRow{"CommentIsNoKey", "[Sign]\n;comport=2\n", "Sign", "comport", 77},
        ReadRow{"KeyOfAnotherSection", "[SELECT]\ncomport=2\n[Sign]\n", "Sign", "comport", 77},
        // Notepad's "UTF-8 with BOM": the mark is no part of the first section's name.
        ReadRow{"ByteOrderMark", "\xEF\xBB\xBF[Sign]\ncomport=5\n", "Sign", "comport", 5},
        ReadRow{"ByteOrderMarkCrLf", "\xEF\xBB\xBF[Sign]\r\ncomport=5\r\n", "Sign", "comport", 5},
        ReadRow{"ByteOrderMarkOnlyAtTheStart", "[SELECT]\n\xEF\xBB\xBF[Sign]\ncomport=5\n", "Sign",
                "comport", 77}),
    [](const auto& info) { return std::string(info.param.name); });

// One write case: the text before, the value written and the text expected after. No text before
// means that the write has to make the file.
struct WriteRow {
    const char* name;
    std::optional<std::string> before;
    const char* section;
    const char* key;
    int value;
    const char* after;
};

class WriteIntegerTest : public ::testing::TestWithParam<WriteRow> {};

TEST_P(WriteIntegerTest, KeepsEverythingElse) {
    const WriteRow& row = GetParam();
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    if (row.before)
        WriteText(path, *row.before);
    ProfileFile(path).WriteInteger(row.section, row.key, row.value);
    // The whole text is compared, not just the value read back, so a lost comment, a moved line or
    // a changed line end fails the row too.
    EXPECT_EQ(ReadText(path), row.after);
}

// A replaced line takes the caller's spelling of the key: ComPort=1 becomes comport=4, while the
// header [SIGN] and the later comport=9 stay. A new key goes after the last filled line of its
// section, so baud=9600 lands before the blank line above [Ports]. A section that is not there yet
// is added at the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Rules, WriteIntegerTest,
    ::testing::Values(
        WriteRow{"CreatesTheFile", std::nullopt, "Sign", "comport", 3, "[Sign]\ncomport=3\n"},
        WriteRow{"ReplacesInPlace", "; tool settings\n[Sign]\ncomport=1\nother=x\n", "Sign",
                 "comport", 3, "; tool settings\n[Sign]\ncomport=3\nother=x\n"},
        WriteRow{"ReplacesFirstMatchIgnoringCase", "[SIGN]\nComPort=1\ncomport=9\n", "Sign",
                 "comport", 4, "[SIGN]\ncomport=4\ncomport=9\n"},
        WriteRow{"AddsKeyToItsSection", "[Sign]\ncomport=3\n\n[Ports]\nCOM1=/dev/ttyUSB0\n", "Sign",
                 "baud", 9600, "[Sign]\ncomport=3\nbaud=9600\n\n[Ports]\nCOM1=/dev/ttyUSB0\n"},
        WriteRow{"AddsSectionAtTheEnd", "[Sign]\ncomport=3\n", "SELECT", "selectitem", -1,
                 "[Sign]\ncomport=3\n[SELECT]\nselectitem=-1\n"},
        WriteRow{"KeepsCrLf", "[Sign]\r\ncomport=1\r\n", "Sign", "comport", 2,
                 "[Sign]\r\ncomport=2\r\n"},
        WriteRow{"KeepsTheByteOrderMark", "\xEF\xBB\xBF[Sign]\r\ncomport=1\r\n", "Sign", "comport",
                 2, "\xEF\xBB\xBF[Sign]\r\ncomport=2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One delete case. The key taken out is the same for every row, COM2 of [Ports], so a row holds
// only the texts before and after.
struct DeleteRow {
    const char* name;
    std::optional<std::string> before;
    const char* after; // "<missing>" when no file is made
};

class DeleteKeyTest : public ::testing::TestWithParam<DeleteRow> {};

// A mapping taken out: its line goes, every other line stays; nothing missing is made.
TEST_P(DeleteKeyTest, TakesOutTheFirstMatchOnly) {
    const DeleteRow& row = GetParam();
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    if (row.before)
        WriteText(path, *row.before);
    ProfileFile(path).DeleteKey("Ports", "COM2");
    // Existence is checked first, so a file wrongly made by the delete would show up as its text
    // instead of the marker.
    EXPECT_EQ(std::filesystem::exists(path) ? ReadText(path) : std::string("<missing>"), row.after);
}

// Where before and after are equal, the key is absent from [Ports] and the text must not change.
// With two matches, com2=/dev/ttyUSB3 goes and COM2=later stays, which makes the duplicate the
// first match from then on.
INSTANTIATE_TEST_SUITE_P(
    Rules, DeleteKeyTest,
    ::testing::Values(
        DeleteRow{"NoFile", std::nullopt, "<missing>"},
        DeleteRow{"NoKey", "[Ports]\nCOM1=/dev/ttyUSB0\n", "[Ports]\nCOM1=/dev/ttyUSB0\n"},
        DeleteRow{"KeyOfAnotherSection", "[Sign]\nCOM2=x\n", "[Sign]\nCOM2=x\n"},
        DeleteRow{"FirstMatchIgnoringCase",
                  "; mine\n[ports]\ncom2=/dev/ttyUSB3\nCOM3=/dev/ttyUSB4\nCOM2=later\n",
                  "; mine\n[ports]\nCOM3=/dev/ttyUSB4\nCOM2=later\n"},
        DeleteRow{"KeepsCrLf", "[Ports]\r\nCOM2=a\r\nCOM1=b\r\n", "[Ports]\r\nCOM1=b\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cap is inclusive: a file of exactly 1048576 bytes is still read and rewritten.
TEST(ProfileRulesTest, FileAtTheSizeCapIsRead) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    std::string text = "; kept by hand\n[Sign]\ncomport=3\n";
    // The settings take 32 bytes, so the padding is 1048576 - 1 - 32 = 1048543 semicolons, and the
    // line end brings the total to the cap. Starting with a semicolon, the padding is a comment
    // line and adds no key.
    text += std::string(1024 * 1024 - 1 - text.size(), ';') + "\n";
    ASSERT_EQ(text.size(), 1024u * 1024u);
    WriteText(path, text);
    EXPECT_EQ(ProfileFile(path).ReadInteger("Sign", "comport", 77), 3);
    // The new value has as many digits as the old one, so the file stays at the cap. Writing 10
    // here would put it one byte over.
    ProfileFile(path).WriteInteger("Sign", "comport", 4);
    EXPECT_EQ(ProfileFile(path).ReadInteger("Sign", "comport", 77), 4);
}

// The extension is replaced, or .INI is added when the name has none; the folders, blanks
// included, stay as they are.
TEST(ProfileRulesTest, IniPathReplacesTheExtension) {
    EXPECT_EQ(IniPathForExecutable("/opt/cd/counter-display"), "/opt/cd/counter-display.INI");
    EXPECT_EQ(IniPathForExecutable("/opt/my tools/counter-display.bin"),
              "/opt/my tools/counter-display.INI");
    // The dot in v1.2 belongs to a folder. Cutting at the last dot of the whole path would give
    // /opt/v1.INI.
    EXPECT_EQ(IniPathForExecutable("/opt/v1.2/counter-display"), "/opt/v1.2/counter-display.INI");
}

TEST(ProfileRulesTest, PortsSectionMapsComNumbersAndIsReadAtEveryCall) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    // The resolver is made once, before the file exists, and serves every call below. One that
    // kept what it found here would fail as soon as the file is written.
    const PortResolver resolve = IniPortResolver(path);
    EXPECT_EQ(resolve(3), DefaultDeviceForCom(3));
    WriteText(path, "[ports]\ncom3 = /dev/serial/by-id/usb adapter\n");
    // The blank inside the device path belongs to the value; only the blanks around the equals
    // sign are dropped.
    EXPECT_EQ(resolve(3), "/dev/serial/by-id/usb adapter");
    // COM1 has no line of its own, so it gets its default even though the section is there.
    EXPECT_EQ(resolve(1), DefaultDeviceForCom(1));
    for (const char* eol : {"\n", "\r\n"}) {
        // The escape \xBF ends at the bracket, which is no hex digit, so the mark is exactly three
        // bytes.
        WriteText(path, std::string("\xEF\xBB\xBF[Ports]") + eol + "COM1=/dev/ttyUSB1" + eol);
        EXPECT_EQ(resolve(1), "/dev/ttyUSB1") << "with a byte-order mark, line end " << eol;
    }
}

// Only "1" switches RS-485 mode on, as "showwindow" takes only 1 for yes; a missing file, key
// or any other value leaves the line as it always was.
TEST(ProfileRulesTest, SignSectionSwitchesRs485ModeOnlyWithOne) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    // Nothing has been written yet, so this is the missing file.
    EXPECT_FALSE(IniLineOptions(path).rs485);
    // The pair type is spelled out because nested braces alone give the loop no type to deduce.
    // The value counts as a number, not as text: 0x1 switches the mode on just as 1 does.
    for (const auto& [text, on] :
         std::vector<std::pair<std::string, bool>>{{"[Sign]\ncomport=3\n", false},
                                                   {"[Sign]\nrs485=1\n", true},
                                                   {"[sign]\nRS485 = 0x1\n", true},
                                                   {"[Sign]\nrs485=0\n", false},
                                                   {"[Sign]\nrs485=2\n", false},
                                                   {"[Sign]\nrs485=yes\n", false},
                                                   {"[Ports]\nrs485=1\n", false}}) {
        WriteText(path, text);
        EXPECT_EQ(IniLineOptions(path).rs485, on) << text;
    }
}

// The echo and the direction delays sit beside rs485, read with it; a word the file does not
// know leaves the default, auto, and a delay beyond its range is held to it.
TEST(ProfileRulesTest, SignSectionSetsTheEchoAndTheDirectionDelays) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    EXPECT_EQ(IniLineOptions(path).echo, EchoMode::Auto);
    // The delays here are the expected results in milliseconds, after the range has been applied,
    // not the numbers in the text.
    struct Row {
        const char* text;
        EchoMode echo;
        int before, after;
    };
    // The fourth row meets both ends of the range: -3 comes back as 0 and 99999 as 1000. A delay
    // without a line is 0. No row sets rs485, so the echo and the delays are read whether or not
    // that key is there.
    for (const Row& row : {
             Row{"[Sign]\necho=on\n", EchoMode::On, 0, 0},
             Row{"[sign]\nEcho = OFF\n", EchoMode::Off, 0, 0},
             Row{"[Sign]\necho=auto\nrs485_delay_before=2\nrs485_delay_after=5\n", EchoMode::Auto,
                 2, 5},
             Row{"[Sign]\necho=yes\nrs485_delay_before=-3\nrs485_delay_after=99999\n",
                 EchoMode::Auto, 0, 1000},
             Row{"[Ports]\necho=on\n", EchoMode::Auto, 0, 0},
         }) {
        WriteText(path, row.text);
        const LineOptions options = IniLineOptions(path);
        // The text goes with each check because these rows have no names to tell them apart.
        EXPECT_EQ(options.echo, row.echo) << row.text;
        EXPECT_EQ(options.rs485DelayBeforeMs, row.before) << row.text;
        EXPECT_EQ(options.rs485DelayAfterMs, row.after) << row.text;
    }
}

} // namespace
} // namespace cd
