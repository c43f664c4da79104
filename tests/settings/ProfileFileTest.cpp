/*
 * Checks reading and writing integers in an INI file, the INI path derived from an executable's
 * path, and the mapping of COM numbers to device paths. The table-driven tests put a row's text
 * into a fresh temporary folder, make one call and compare the returned number or the whole
 * resulting file. Failed writes must throw an error that names the path. Each test that touches
 * files has its own folder, removed at the end, so no state passes from one test to the next.
 */
#include "settings/ProfileFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "profile-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
        // constant string.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // A test may have taken away write permission, without which the entries inside could not
        // be removed. The error codes keep both calls from throwing out of the destructor.
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so a write that created nothing shows up as
// a text mismatch.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ReadRow {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits or underscores.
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
    if (row.file)
        WriteText(path, *row.file);
    // No row stores 77 in its file, so getting 77 always means the fallback was used.
    EXPECT_EQ(ProfileFile(path).ReadInteger(row.section, row.key, 77), row.expected);
}

// Hex is taken as a 32-bit pattern: $1F is 1 * 16 + 15 = 31, and $FFFFFFFF has all bits set, which
// is -1 as a signed int. 4294967296 is 2^32, one more than 32 bits hold, so it gives the fallback,
// as does any value with text left over, such as 12abc. With duplicates the first one counts, even
// when a later section differs only in case.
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
        ReadRow{"KeyOfAnotherSection", "[SELECT]\ncomport=2\n[Sign]\n", "Sign", "comport", 77}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteRow {
    const char* name;
    std::optional<std::string> before;
    const char* section;
    const char* key;
    int value;
    // The complete file expected afterwards, so a lost comment, a moved line or a changed line
    // ending fails the test.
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
    EXPECT_EQ(ReadText(path), row.after);
}

// A replaced line takes the caller's spelling of the key: ComPort=1 becomes comport=4, while the
// [SIGN] header and the later comport=9 stay. A new key goes after the last entry of its section,
// before the blank line that separates the next one. A missing section is added at the end.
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
                 "[Sign]\r\ncomport=2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFileTest, UnwritableFolderThrowsWithThePathAndLeavesTheFile) {
    // Permission bits do not stop root, so the write would succeed and no exception would come.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    WriteText(path, "[Sign]\ncomport=2\n");
    // Only the folder loses write permission. The file can still be read, which the last check
    // relies on.
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    try {
        ProfileFile(path).WriteInteger("Sign", "comport", 5);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    // The three numbers tell the outcomes apart: 2 is the old value kept, 5 would be the new one
    // written, and 1 the fallback for a lost file or key.
    EXPECT_EQ(ProfileFile(path).ReadInteger("Sign", "comport", 1), 2);
}

struct UnwritableRow {
    const char* name;
    // A function and not a fixed string, because the temporary folder exists only once the test
    // runs. The lambdas in the table capture nothing, so they convert to this pointer type.
    std::string (*path)(const TempFolder&);
};

class UnwritableTest : public ::testing::TestWithParam<UnwritableRow> {};

TEST_P(UnwritableTest, ThrowsWithThePath) {
    TempFolder folder;
    const std::string path = GetParam().path(folder);
    try {
        ProfileFile(path).WriteInteger("Sign", "comport", 5);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
}

// Both work for root too, whom a read-only folder does not stop.
INSTANTIATE_TEST_SUITE_P(
    Rules, UnwritableTest,
    ::testing::Values(
        UnwritableRow{"MissingFolder",
                      [](const TempFolder& f) { return f.file("gone/counter-display.INI"); }},
        UnwritableRow{"FolderThatTakesNoFiles",
                      [](const TempFolder&) { return std::string("/proc/counter-display.INI"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFileTest, IniPathReplacesTheExtension) {
    EXPECT_EQ(IniPathForExecutable("/opt/cd/counter-display"), "/opt/cd/counter-display.INI");
    EXPECT_EQ(IniPathForExecutable("/opt/my tools/counter-display.bin"),
              "/opt/my tools/counter-display.INI");
    // The dot in v1.2 belongs to a folder. Only the last path component counts for the extension,
    // so .INI is appended here and the folder name stays whole.
    EXPECT_EQ(IniPathForExecutable("/opt/v1.2/counter-display"), "/opt/v1.2/counter-display.INI");
}

TEST(ProfileFileTest, PortsSectionMapsComNumbersAndIsReadAtEveryCall) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    // Made before the file exists and used again after it is written, so a resolver that read the
    // settings only once would fail the second check.
    const PortResolver resolve = IniPortResolver(path);
    // Without a mapping, COMn becomes ttyS(n-1): 3 gives ttyS2 and, further down, 1 gives ttyS0.
    EXPECT_EQ(resolve(3), "/dev/ttyS2");
    // Differs in case from the usual [Ports] and COM3 and has blanks around the equals sign. The
    // blank inside the path must survive.
    WriteText(path, "[ports]\ncom3 = /dev/serial/by-id/usb adapter\n");
    EXPECT_EQ(resolve(3), "/dev/serial/by-id/usb adapter");
    EXPECT_EQ(resolve(1), "/dev/ttyS0");
}

} // namespace
} // namespace cd
