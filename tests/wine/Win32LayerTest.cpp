// The Windows platform layer on its own, run under Wine: port names and open failures, the
// regular-file reader, the settings file's rewrite and location, and the ports Windows lists.
#include "core/platform/RegularFile.h"
#include "core/port/PortDiscovery.h"
#include "core/port/SerialDeviceWin32.h"
#include "core/settings/ProfileFile.h"
#include "core/settings/SettingsLocation.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <windows.h>

namespace cd {
namespace {

using test::ReadText;

namespace fs = std::filesystem;
using TempFolder = test::PortableTempFolder;

// The name field becomes the end of the test's name through the generator lambda, so it has to be
// unique within the table and made of letters, digits or underscores, as GoogleTest demands.
struct NameRow {
    const char* name;
    const char* given;
    const char* opened;
};

// The fixture has no state of its own; it exists to bind the row type to the parameterized test.
class DeviceName : public ::testing::TestWithParam<NameRow> {};

TEST_P(DeviceName, ReachesPortsAboveNine) {
    EXPECT_EQ(Win32DeviceName(GetParam().given), GetParam().opened);
}

// COM in either case with one to three digits gains the prefix and keeps its spelling: com12
// becomes \\.\com12. COM0, COMX and COM1234 do not count as port names and pass through unchanged,
// as do a name that already has the prefix, which must not be doubled, and an ordinary path.
INSTANTIATE_TEST_SUITE_P(
    Win32, DeviceName,
    ::testing::Values(NameRow{"ComOne", "COM1", "\\\\.\\COM1"},
                      NameRow{"ComTwelveAnyCase", "com12", "\\\\.\\com12"},
                      NameRow{"ComOfThreeDigits", "COM256", "\\\\.\\COM256"},
                      NameRow{"AlreadyADeviceName", "\\\\.\\COM12", "\\\\.\\COM12"},
                      NameRow{"ComZeroIsNoPort", "COM0", "COM0"},
                      NameRow{"LettersAfterCom", "COMX", "COMX"},
                      NameRow{"TooManyDigits", "COM1234", "COM1234"},
                      NameRow{"PathAsGiven", "C:\\ports\\line", "C:\\ports\\line"}),
    [](const auto& info) { return std::string(info.param.name); });

// The error field is a Win32 error code of the kind GetLastError gives. It goes to the describing
// function as a plain argument, so the table needs no port that really fails.
struct ErrorRow {
    const char* name;
    unsigned long error;
    const char* text;
};

// The instantiation prefix registers these rows as Win32/OpenError, which keeps them apart from
// the plain OpenError suite that the TEST further down belongs to.
class OpenError : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(OpenError, GivesTheSameReasonsAsOnLinux) {
    EXPECT_EQ(DescribeWin32OpenError("COM5", GetParam().error), GetParam().text);
}

// Different codes may share one reason: a missing file and a missing path both mean no such
// device, and access denied and a sharing violation both mean the port is busy.
INSTANTIATE_TEST_SUITE_P(
    Win32, OpenError,
    ::testing::Values(ErrorRow{"FileNotFound", ERROR_FILE_NOT_FOUND, "COM5: no such device"},
                      ErrorRow{"PathNotFound", ERROR_PATH_NOT_FOUND, "COM5: no such device"},
                      ErrorRow{"AccessDenied", ERROR_ACCESS_DENIED,
                               "COM5: busy, another program is using the port"},
                      ErrorRow{"SharingViolation", ERROR_SHARING_VIOLATION,
                               "COM5: busy, another program is using the port"},
                      ErrorRow{"NoLineSettings", ERROR_INVALID_FUNCTION,
                               "COM5: not a serial port"}),
    [](const auto& info) { return std::string(info.param.name); });

// The system's own wording varies with language and Windows version, so this checks the shape
// alone: the port's name in front, some words after it, and none borrowed from the missing-device
// reason.
TEST(OpenError, OtherFailuresGiveTheSystemsWords) {
    const std::string text = DescribeWin32OpenError("COM5", ERROR_GEN_FAILURE);
    EXPECT_EQ(text.rfind("COM5: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("COM5: ").size()) << text;
    EXPECT_EQ(text.find("no such device"), std::string::npos) << text;
    // Windows message texts normally end in a line break, which must not get into an error meant
    // for one line.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

// Windows opens an ordinary file as readily as a port, so this refusal has to come from a check
// beyond the plain open.
TEST(Win32Port, FileInThePortsPlaceIsNotASerialPort) {
    TempFolder folder;
    const std::string path = folder.file("line");
    // The temporary stream closes at the end of the statement, so the file is complete and no
    // longer held when the port opens it.
    std::ofstream(path) << "x";
    Win32SerialDevice port;
    std::string error;
    EXPECT_EQ(port.open(path, 9600, error), -1);
    EXPECT_EQ(error, path + ": not a serial port");
}

struct FileRow {
    const char* name;
    // A function rather than a string, because the temporary folder does not exist until the test
    // body runs; it may also create the file it names.
    std::function<std::string(const TempFolder&)> place; // the path to read
    RegularFileRead::Status status;
    const char* reason; // "" where the system's words are not checked
};

class RegularFile : public ::testing::TestWithParam<FileRow> {};

TEST_P(RegularFile, OpensNoDeviceAndReadsOnlyFiles) {
    TempFolder folder;
    const RegularFileRead read = ReadRegularFile(GetParam().place(folder));
    EXPECT_EQ(read.status, GetParam().status);
    if (*GetParam().reason != '\0') {
        EXPECT_EQ(read.reason, GetParam().reason);
    }
}

// Missing is kept apart from Unreadable: an absent file or parent folder is the first, something
// present that must not be read is the second. NUL and COM1 are reserved device names, and COM1
// stays one even behind a folder's path, so a path that looks like a file can still lead to a
// port.
INSTANTIATE_TEST_SUITE_P(
    Win32, RegularFile,
    ::testing::Values(FileRow{"Missing", [](const TempFolder& f) { return f.file("none.INI"); },
                              RegularFileRead::Status::Missing, ""},
                      FileRow{"MissingFolder",
                              [](const TempFolder& f) { return f.file("none\\x.INI"); },
                              RegularFileRead::Status::Missing, ""},
                      FileRow{"Folder", [](const TempFolder& f) { return f.path(); },
                              RegularFileRead::Status::Unreadable, "Is a directory"},
                      FileRow{"NulDevice", [](const TempFolder&) { return std::string("NUL"); },
                              RegularFileRead::Status::Unreadable, "not a regular file"},
                      FileRow{"ComPortInAnyFolder",
                              [](const TempFolder& f) { return f.file("COM1"); },
                              RegularFileRead::Status::Unreadable, "not a regular file"},
                      FileRow{"AboveTheCap",
                              [](const TempFolder& f) {
                                  // One byte over the limit, 1048577 against 1048576. Together
                                  // with FileAtTheCapIsReadWhole it pins the exact boundary.
                                  std::ofstream(f.file("big.INI"), std::ios::binary)
                                      << std::string(kMaxReadFileBytes + 1, ';');
                                  return f.file("big.INI");
                              },
                              RegularFileRead::Status::Unreadable, "larger than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: a file of exactly kMaxReadFileBytes is accepted, and its content comes
// back uncut.
TEST(RegularFile, FileAtTheCapIsReadWhole) {
    TempFolder folder;
    const std::string path = folder.file("cap.INI");
    std::ofstream(path, std::ios::binary) << std::string(kMaxReadFileBytes, ';');
    const RegularFileRead read = ReadRegularFile(path);
    EXPECT_EQ(read.status, RegularFileRead::Status::Ok);
    EXPECT_EQ(read.content.size(), kMaxReadFileBytes);
}

// Turns success and failure into one string, so a test can compare either with a single check. An
// exception that is not a std::runtime_error passes through and fails the test.
std::string WriteOutcome(const std::string& path) {
    try {
        ProfileFile(path).WriteInteger("Sign", "comport", 5);
        return "written";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// A rewrite changes the one value and keeps the comment line, the order and the CRLF line ends.
TEST(ProfileFileWin32, RewriteReplacesTheFileAndLeavesNothingBeside) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    // Binary mode stores the bytes as given; text mode would turn each \n into \r\n and leave
    // \r\r\n in the file.
    std::ofstream(path, std::ios::binary) << "; kept\r\n[Sign]\r\ncomport=3\r\n";
    EXPECT_EQ(WriteOutcome(path), "written");
    EXPECT_EQ(ReadText(path), "; kept\r\n[Sign]\r\ncomport=5\r\n");
    // Counts the folder's entries: one means the settings file is alone, with no temporary or
    // backup file left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(ProfileFileWin32, ReadOnlyFileIsRefusedAndKept) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    std::ofstream(path, std::ios::binary) << "[Sign]\ncomport=3\n";
    // An assertion, since without the attribute the write would succeed and the test would prove
    // nothing about refusal.
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    // The outcome is held until the attribute is cleared, ahead of the checks: Windows refuses to
    // delete a read-only file, which would get in the way of removing the folder.
    const std::string outcome = WriteOutcome(path);
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Searching backwards from position 0 is a starts-with test. It stops at the opening bracket
    // because the reason that follows is the system's.
    EXPECT_EQ(outcome.rfind("Unable to write to " + path + " (", 0), 0u) << outcome;
    EXPECT_EQ(ReadText(path), "[Sign]\ncomport=3\n");
}

// Writing does not create the parent folder; that is the separate job of CreateSettingsFolder, so
// here the failure must surface and name the full path.
TEST(ProfileFileWin32, MissingFolderIsAWriteFailureWithThePath) {
    TempFolder folder;
    const std::string path = folder.file("gone\\counter-display.INI");
    EXPECT_EQ(WriteOutcome(path).rfind("Unable to write to " + path + " (", 0), 0u);
}

// Only a dot after the last backslash starts an extension. In C:\v1.2\counterctl the last dot
// belongs to the folder, and cutting there would give C:\v1.INI.
TEST(SettingsWin32, IniFileIsBesideTheExecutable) {
    EXPECT_EQ(IniPathForExecutable("C:\\Tools\\v1.2\\counter-display.exe"),
              "C:\\Tools\\v1.2\\counter-display.INI");
    EXPECT_EQ(IniPathForExecutable("C:\\v1.2\\counterctl"), "C:\\v1.2\\counterctl.INI");
}

// Where the executable's folder cannot be written (Program Files for a user), the file is the
// user's own under %APPDATA%; a file already beside the executable is taken wherever it is.
struct PlaceRow {
    const char* name;
    // Whether the test puts an INI file beside the program before the choice is made.
    bool iniBeside;
    // The answer given in place of a real permission check, so the row does not depend on the
    // rights of whoever runs the tests.
    bool folderWritable;
    const char* appData;
    const char* expected; // "beside" for the file beside the executable
    SettingsLocation::Source source;
};

class SettingsPlace : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(SettingsPlace, FollowsTheRuleOfTheInstalledCopy) {
    const PlaceRow& row = GetParam();
    TempFolder folder;
    const std::string exe = folder.file("counter-display.exe");
    if (row.iniBeside)
        std::ofstream(folder.file("counter-display.INI")) << "[Sign]\n";
    // Only the %APPDATA% member of the environment is filled, and the last argument replaces the
    // folder check with the row's fixed answer.
    const SettingsLocation location =
        ChooseSettingsFile(exe, {"", "", row.appData}, std::nullopt,
                           [&](const std::string&) { return row.folderWritable; });
    // The temporary folder's path is not known when the table is built, so the word "beside"
    // stands for it and is resolved here.
    const std::string expected =
        std::string(row.expected) == "beside" ? folder.file("counter-display.INI") : row.expected;
    EXPECT_EQ(location.path, expected);
    EXPECT_EQ(location.source, row.source);
}

using Source = SettingsLocation::Source;
// The order shown is: an existing file beside the program, then a writable program folder, then
// %APPDATA%. The last counts only as a full path, with a drive and root or a network share;
// C:AppData is relative to the drive's current folder and so falls back to the program's folder.
// Trailing separators are dropped before the subfolder is added.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsPlace,
    ::testing::Values(
        PlaceRow{"WritableFolder", false, true, "C:\\Users\\tech\\AppData\\Roaming", "beside",
                 Source::BesideExecutable},
        PlaceRow{"ProgramFiles", false, false, "C:\\Users\\tech\\AppData\\Roaming",
                 "C:\\Users\\tech\\AppData\\Roaming\\counter-display\\counter-display.INI",
                 Source::PerUser},
        PlaceRow{"TrailingSeparators", false, false, "C:\\Users\\tech\\AppData\\Roaming\\\\",
                 "C:\\Users\\tech\\AppData\\Roaming\\counter-display\\counter-display.INI",
                 Source::PerUser},
        PlaceRow{"Share", false, false, "\\\\server\\profiles\\tech",
                 "\\\\server\\profiles\\tech\\counter-display\\counter-display.INI",
                 Source::PerUser},
        PlaceRow{"ExistingFileInAReadOnlyFolder", true, false, "C:\\Users\\tech\\AppData\\Roaming",
                 "beside", Source::BesideExecutable},
        // Nowhere better: a save names the path beside the executable.
        PlaceRow{"NoAppData", false, false, "", "beside", Source::BesideExecutable},
        PlaceRow{"RelativeAppData", false, false, "AppData\\Roaming", "beside",
                 Source::BesideExecutable},
        PlaceRow{"DriveWithoutRoot", false, false, "C:AppData", "beside",
                 Source::BesideExecutable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsWin32, AppDataIsTheProcesssOwn) {
    const char* appData = std::getenv("APPDATA");
    ASSERT_NE(appData, nullptr) << "Wine sets %APPDATA% for every program";
    EXPECT_EQ(SettingsEnvironmentOfProcess().appData, appData);
    EXPECT_TRUE(SettingsEnvironmentOfProcess().xdgConfigHome.empty());
}

// The check makes a file and leaves none: a folder's attributes say nothing of its access list.
TEST(SettingsWin32, WritableFolderIsFoundByWritingAndLeftAsItWas) {
    TempFolder folder;
    EXPECT_TRUE(UserCanWriteFolder(folder.path()));
    EXPECT_TRUE(UserCanWriteFolder(folder.path() + "\\"));
    // Both checks above have run by now, so an empty folder shows that each removed its trial
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 0);
    EXPECT_FALSE(UserCanWriteFolder(folder.file("missing")));
    std::ofstream(folder.file("plain.txt")) << "x";
    // A path that exists but is a plain file is no folder to write into, however writable the file
    // is.
    EXPECT_FALSE(UserCanWriteFolder(folder.file("plain.txt")));
}

// Wine runs a program as an administrator's elevated run, which may write Program Files: the
// settings file is then the user's own, as root's is on Linux, unless one is beside the program.
TEST(SettingsWin32, PrivilegedRunMakesNoNewFileBesideTheProgram) {
    TempFolder folder;
    // Establishes that the folder itself is writable, so a refusal in the next check can come only
    // from the privileged run.
    ASSERT_TRUE(UserCanWriteFolder(folder.path()));
    // Holds for both kinds of run, which is why it stands before the skip.
    EXPECT_EQ(FolderTakesNewSettingsFile(folder.path()), !ProcessIsPrivileged());
    if (!ProcessIsPrivileged())
        GTEST_SKIP() << "this Wine runs programs without an administrator's elevated token";
    const SettingsEnvironment environment{"", "", "C:\\Users\\tech\\AppData\\Roaming"};
    const std::string exe = folder.file("counter-display.exe");
    // No folder check is passed here, unlike in SettingsPlace, so the default one decides.
    SettingsLocation location = ChooseSettingsFile(exe, environment, std::nullopt);
    EXPECT_EQ(location.path,
              "C:\\Users\\tech\\AppData\\Roaming\\counter-display\\counter-display.INI");
    EXPECT_EQ(location.source, SettingsLocation::Source::PerUser);
    // A portable copy's file, once there, is the one used by every run.
    std::ofstream(folder.file("counter-display.INI")) << "[Sign]\n";
    // The same call as before with one change, the file now beside the program, which outranks the
    // privileged run.
    location = ChooseSettingsFile(exe, environment, std::nullopt);
    EXPECT_EQ(location.path, folder.file("counter-display.INI"));
    EXPECT_EQ(location.source, SettingsLocation::Source::BesideExecutable);
}

// Takes the path of the INI file, not of its folder. Two levels are missing here, so both a and
// a\b have to be made.
TEST(SettingsWin32, SettingsFolderIsCreatedWithItsParents) {
    TempFolder folder;
    const std::string ini = folder.file("a\\b\\counter-display.INI");
    EXPECT_TRUE(CreateSettingsFolder(ini));
    EXPECT_TRUE(fs::is_directory(folder.file("a\\b")));
}

// The argument must have no influence on the result. Only the file name is compared, as the folder
// depends on where the tests were built; renaming the test program means changing it here too.
TEST(SettingsWin32, ExecutablePathIsTheRunningProgram) {
    const std::string path = ExecutablePathOfProcess("ignored");
    EXPECT_EQ(fs::path(path).filename().string(), "win32_layer_tests.exe") << path;
}

// The Wine session maps COM1 and COM3 for the port tests: Windows lists them in its device map.
TEST(PortDiscoveryWin32, ListsTheMappedPortsAndFindsThemByAnyName) {
    const std::vector<DetectedPort> ports = DiscoverSerialPorts();
    // The result points into the ports list, so the list has to outlive it. The lookup ignores
    // case, and preferredName still gives the listed spelling, COM3.
    const DetectedPort* com3 = FindDetectedPort("com3", ports);
    ASSERT_NE(com3, nullptr);
    EXPECT_EQ(com3->preferredName(), "COM3");
    // Comparing pointers shows that the device-prefixed name finds the very same entry, not merely
    // an equal one.
    EXPECT_EQ(FindDetectedPort("\\\\.\\COM3", ports), com3);
    EXPECT_TRUE(SerialDevicePresent("COM1", ports));
    EXPECT_FALSE(SerialDevicePresent("COM9", ports));
}

} // namespace
} // namespace cd
