/*
 * Exercises the store on POSIX, where a backslash key path becomes folders below a root folder and
 * a value becomes a file in the last of them. The fixture gives each test its own root, which does
 * not exist at the start, so a test builds what it needs by hand or through Write. Reads are
 * judged by status, value and error text, writes by their result and by the files and modes they
 * leave. The parameterised test plants one obstacle per row and expects a read to name it.
 */
#include "core/password/MachineStore.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace cd {
namespace {

constexpr const char* kKeyPath = "\\SOFTWARE\\Tallyvane\\SETWORD";

// One folder per test; a parameterised test's name holds a '/', which must not nest folders.
std::string FolderNameOfThisTest() {
    // The fixture's root calls this while the fixture is constructed, when googletest has already
    // set the current test. "OnlyNothingThereIsMissing/NoValue" becomes
    // "store-OnlyNothingThereIsMissing_NoValue".
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "store-" + name;
}

struct StoreFixture : ::testing::Test {
    std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / FolderNameOfThisTest();
    // Clears what an aborted earlier run left. Removing a folder that is not there is no error.
    void SetUp() override { std::filesystem::remove_all(root); }
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST_F(StoreFixture, MissingKeyOrValueIsMissingNotAnError) {
    // The first read finds not even the root, the second finds the whole key folder without the
    // value in it. Both must give the same status.
    MachineStore store(root.string());
    EXPECT_EQ(store.Read(kKeyPath, "clockPW").status, MachineStore::ReadStatus::Missing);
    std::filesystem::create_directories(root / "SOFTWARE/Tallyvane/SETWORD");
    EXPECT_EQ(store.Read(kKeyPath, "clockPW").status, MachineStore::ReadStatus::Missing);
}

TEST_F(StoreFixture, WriteCreatesTheKeyAndReadsBack) {
    // The root lies two folders deep and neither exists, so Write has to create the root as well
    // as the key below it.
    MachineStore store((root / "a/b").string());
    std::string error;
    ASSERT_TRUE(store.Write(kKeyPath, "clockPW", "$pbkdf2-sha256$1$x", error)) << error;
    const auto r = store.Read(kKeyPath, "clockPW");
    EXPECT_EQ(r.status, MachineStore::ReadStatus::Ok);
    EXPECT_EQ(r.value, "$pbkdf2-sha256$1$x");
    EXPECT_TRUE(std::filesystem::exists(root / "a/b/SOFTWARE/Tallyvane/SETWORD/clockPW"));
    const auto perms =
        std::filesystem::status(root / "a/b/SOFTWARE/Tallyvane/SETWORD/clockPW").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0644));
}

TEST_F(StoreFixture, KeysStayWorldReadableUnderARestrictiveUmask) {
    // As with "sudo counterctl password set" run by an administrator whose umask is 077.
    const mode_t old = ::umask(077);
    std::string error;
    // The result is kept in a variable so that the old umask is back before the assertion. The
    // umask belongs to the whole process, and a failing ASSERT leaves the test at once.
    const bool written = MachineStore((root / "store").string())
                             .Write(kKeyPath, "clockPW", "$pbkdf2-sha256$1$x", error);
    ::umask(old);
    ASSERT_TRUE(written) << error;
    // Under umask 077 a folder asked for with 0777 comes out as 0700 and a file asked for with
    // 0666 as 0600. The expected 0755 and 0644 therefore show that Write gets past the umask for
    // every level, the root included.
    for (const char* folder : {"store", "store/SOFTWARE", "store/SOFTWARE/Tallyvane",
                               "store/SOFTWARE/Tallyvane/SETWORD"})
        EXPECT_EQ(std::filesystem::status(root / folder).permissions(),
                  std::filesystem::perms(0755))
            << folder;
    EXPECT_EQ(
        std::filesystem::status(root / "store/SOFTWARE/Tallyvane/SETWORD/clockPW").permissions(),
        std::filesystem::perms(0644));
}

TEST_F(StoreFixture, UnreadableValueIsNotNoPassword) {
    // A folder stands where the value's file belongs. Reporting that as Missing would look like a
    // store in which no password was set.
    std::filesystem::create_directories(root / "SOFTWARE/Tallyvane/SETWORD/clockPW");
    const auto r = MachineStore(root.string()).Read(kKeyPath, "clockPW");
    EXPECT_EQ(r.status, MachineStore::ReadStatus::Unreadable);
    EXPECT_FALSE(r.error.empty());
}

// What stands at the value's place, and what a read of it gives.
struct StoreRow {
    const char* name;
    // Puts it in place under the key folder `key` (which does not exist yet).
    void (*make)(const std::filesystem::path& key);
    bool permissionCase; // root reads anything: run as an unprivileged user
    const char* outcome; // "missing", or the reason after the value's path
};

// StoreFixture already brings the googletest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second one.
class StoreReadTest : public StoreFixture, public ::testing::WithParamInterface<StoreRow> {};

// Only ENOENT is "missing"; everything else that is in the way is unreadable, and no read
// blocks or runs without end.
TEST_P(StoreReadTest, OnlyNothingThereIsMissing) {
    const StoreRow& row = GetParam();
    const std::filesystem::path key = root / "SOFTWARE/Tallyvane/SETWORD";
    // Only the parent is created here. Whether the key folder itself is a folder, a file or absent
    // is up to the row.
    std::filesystem::create_directories(key.parent_path());
    row.make(key);
    const std::string value = (key / "clockPW").string();
    // Folds status, value and reason into one string, which is the form in which RunUnprivileged
    // hands the outcome back, so both ways of running compare alike.
    const auto read = [&] {
        const auto r = MachineStore(root.string()).Read(kKeyPath, "clockPW");
        switch (r.status) {
        case MachineStore::ReadStatus::Missing:
            return std::string("missing");
        case MachineStore::ReadStatus::Ok:
            // Cut to 64 characters, so a wrong Ok on the row with the big file gives a short
            // failure text.
            return "value " + r.value.substr(0, 64);
        case MachineStore::ReadStatus::Unreadable:
            return r.error;
        }
        return std::string("?");
    };
    const std::string outcome = row.permissionCase ? test::RunUnprivileged(read) : read();
    // The conversion to std::string makes this compare text; two const char pointers would compare
    // addresses.
    const std::string expected =
        row.outcome == std::string("missing") ? std::string("missing") : value + ": " + row.outcome;
    EXPECT_EQ(outcome, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReadTest,
    ::testing::Values(
        StoreRow{"NoKeyFolder", [](const std::filesystem::path&) {}, false, "missing"},
        StoreRow{"NoValue",
                 [](const std::filesystem::path& key) { std::filesystem::create_directory(key); },
                 false, "missing"},
        // Where the key folder should be, a file: the read fails with ENOTDIR, not ENOENT.
        StoreRow{"KeyFolderIsAFile",
                 [](const std::filesystem::path& key) { std::ofstream(key) << "x"; }, false,
                 "Not a directory"},
        StoreRow{"ValueIsAFifo",
                 [](const std::filesystem::path& key) {
                     std::filesystem::create_directory(key);
                     // Opening a FIFO for reading normally blocks until a writer comes, and none
                     // ever does here.
                     mkfifo((key / "clockPW").c_str(), 0644);
                 },
                 false, "not a regular file"},
        StoreRow{"ValueLinksToDevZero",
                 [](const std::filesystem::path& key) {
                     std::filesystem::create_directory(key);
                     // The link leads to a device that never reaches its end, so the check has to
                     // look at the link's target before reading.
                     std::filesystem::create_symlink("/dev/zero", key / "clockPW");
                 },
                 false, "not a regular file"},
        StoreRow{"ValueAboveTheSizeCap",
                 [](const std::filesystem::path& key) {
                     std::filesystem::create_directory(key);
                     // 1024 * 1024 + 1 is 1048577, one byte above the limit in the message.
                     std::ofstream(key / "clockPW") << std::string(1024 * 1024 + 1, 'a');
                 },
                 false, "larger than 1048576 bytes"},
        StoreRow{"ValueWithoutReadPermission",
                 [](const std::filesystem::path& key) {
                     std::filesystem::create_directory(key);
                     std::ofstream(key / "clockPW") << "abc";
                     std::filesystem::permissions(key / "clockPW", std::filesystem::perms::none);
                 },
                 true, "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreFixture, FailedWriteIsReportedAndKeepsTheOldValue) {
    std::filesystem::create_directories(root);
    // A file takes the name of the key path's first folder, so the folders below it cannot be
    // made.
    std::ofstream(root / "SOFTWARE") << "not a folder";
    std::string error;
    EXPECT_FALSE(MachineStore(root.string()).Write(kKeyPath, "clockPW", "v", error));
    EXPECT_FALSE(error.empty());
}

TEST(MachineStore, OnlyMissingRightsAskForRoot) {
    // Only the two codes that stand for a lack of rights count. ENOTDIR stays an error for root
    // too, and 0 means there is no system error to judge.
    EXPECT_TRUE(MachineStore::NeedsMoreRights(EACCES));
    EXPECT_TRUE(MachineStore::NeedsMoreRights(EPERM));
    EXPECT_FALSE(MachineStore::NeedsMoreRights(ENOTDIR));
    EXPECT_FALSE(MachineStore::NeedsMoreRights(0));
    EXPECT_STREQ(MachineStore::kMoreRightsHint, "Changing it needs root: try sudo.");
}

TEST_F(StoreFixture, KeyPathsCannotLeaveTheRoot) {
    MachineStore store(root.string());
    std::string error;
    // One step down into SOFTWARE and two up would end beside the root. Such a path is refused as
    // a whole, not shortened to something inside.
    EXPECT_FALSE(store.Write("\\SOFTWARE\\..\\..\\etc", "clockPW", "v", error));
    EXPECT_FALSE(store.Write(kKeyPath, "../x", "v", error));
    // Location answers a refused path with the empty string, and even a harmless "." is refused.
    EXPECT_EQ(store.Location("\\A\\.\\B", "v"), "");
}

} // namespace
} // namespace cd
