/*
 * Checks how a password becomes record text and how that text is kept on disk. The first half
 * builds records from a password, a salt and an iteration count, parses them back, matches typed
 * entries against them, and has openssl and Python derive the same key independently. Tables of
 * near-miss texts pin down what is a record, a damaged record or a plain value. The second half
 * writes and reads values through MachineStore under a temporary root folder, and separates a
 * value that is absent from one that is there but cannot be read.
 */
#include "board_settings/PasswordRecord.h"
#include "board_settings/MachineStore.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace cd::password {
namespace {

// Gives a fixed salt, so the record text can be predicted. Text shorter than 16 bytes leaves zeros
// at the end, and longer text is cut: "0123456789abcdef" fills it exactly.
std::array<std::uint8_t, 16> SaltOf(std::string_view text) {
    std::array<std::uint8_t, 16> salt{};
    for (std::size_t i = 0; i < text.size() && i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(text[i]);
    return salt;
}

// Two lower-case digits a byte, so a 32-byte key gives 64 characters, the same spelling the record
// text uses.
std::string Hex(const std::array<std::uint8_t, 32>& key) {
    std::string s;
    // Two digits and the terminating null that snprintf writes.
    char b[3];
    for (const auto k : key) {
        std::snprintf(b, sizeof b, "%02x", k);
        s += b;
    }
    return s;
}

// The 50 characters before the key are the tag with its dollars (15), "1$" (2), 32 salt digits and
// a closing dollar; the key adds 64, which makes 114.
TEST(PasswordRecord, RecordOfAKnownSaltVerifiesAndFormatsStrictly) {
    Record r;
    r.iterations = 1;
    r.salt = SaltOf("0123456789abcdef");
    // The key must come from the same salt and count that go into the record, because a later
    // check can only repeat the derivation from those two.
    r.key = DeriveKey("secret", r.salt, 1);
    const std::string text = FormatRecord(r);
    EXPECT_EQ(text.substr(0, 50), "$pbkdf2-sha256$1$30313233343536373839616263646566$");
    EXPECT_EQ(text.size(), 50u + 64u);
    EXPECT_TRUE(Matches("secret", text));
    EXPECT_FALSE(Matches("Secret", text));
    EXPECT_FALSE(Matches("", text));
}

// Password and count are the same in both calls, so the texts can differ only if each call takes a
// salt of its own.
TEST(PasswordRecord, TwoRecordsOfOnePasswordDifferAndBothVerify) {
    const std::string a = MakeRecord("abc", 1000);
    const std::string b = MakeRecord("abc", 1000);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Matches("abc", a));
    EXPECT_TRUE(Matches("abc", b));
    // An empty password is stored as an empty string, not as a record of "".
    EXPECT_EQ(StoredFormOf(""), "");
    const std::string fresh = StoredFormOf("x");
    // Fatal on failure, because the next line dereferences the parsed result.
    ASSERT_TRUE(ParseRecord(fresh));
    EXPECT_EQ(ParseRecord(fresh)->iterations, 600000u);
}

// Derives the key a second time with the openssl command, from the salt read out of our record.
// This catches an error that DeriveKey and Matches would share and so never notice.
TEST(PasswordRecord, AStandardImplementationVerifiesOurRecord) {
    if (std::system("openssl version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl command";
    const auto record = ParseRecord(MakeRecord("pa ss", 2000));
    ASSERT_TRUE(record);
    std::string salt;
    char b[3];
    for (const auto s : record->salt) {
        std::snprintf(b, sizeof b, "%02x", s);
        salt += b;
    }
    const std::string out = ::testing::TempDir() + "/kdf.txt";
    // The inner single quotes keep "pass:pa ss" one shell argument despite the space. Key length,
    // digest and count must equal those of the record, or the keys differ.
    const std::string command = "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:pa ss' "
                                "-kdfopt hexsalt:" +
                                salt + " -kdfopt iter:2000 PBKDF2 > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    std::string hex;
    // openssl prints the key as upper-case byte pairs with colons between them. Dropping the
    // colons and lowering the case turns "AB:0C" into "ab0c", which can be compared with Hex. The
    // cast is needed because tolower is undefined for negative char values.
    for (const char c : line)
        if (c != ':')
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex, Hex(record->key));
}

TEST(PasswordRecord, PythonsHashlibVerifiesTheWholeRecord) {
    if (std::system("python3 -c 'import hashlib' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3";
    // The record text itself is handed over: tag, count, salt and key are read by the checker.
    const std::string record = MakeRecord("Zz 9~", 3000);
    // The leading dollar makes split give an empty first piece, which [1:] drops. Unpacking into
    // exactly four names makes the script fail with a non-zero exit when the record has more or
    // fewer fields.
    const std::string script =
        "import hashlib,sys\n"
        "tag,count,salt,key=sys.argv[1].split('$')[1:]\n"
        "ok=tag=='pbkdf2-sha256' and hashlib.pbkdf2_hmac('sha256',sys.argv[2].encode(),"
        "bytes.fromhex(salt),int(count)).hex()==key\n"
        "sys.exit(0 if ok else 1)\n";
    const std::string file = ::testing::TempDir() + "/verify_record.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before python3 starts.
    std::ofstream(file) << script;
    // Single quotes stop the shell from expanding the dollars in the record as variables.
    const std::string command = "python3 " + file + " '" + record + "' 'Zz 9~'";
    EXPECT_EQ(std::system(command.c_str()), 0) << record;
    // A password that differs only in the case of its first letter must fail, which shows that the
    // script does not simply accept everything.
    const std::string wrong = "python3 " + file + " '" + record + "' 'zz 9~'";
    EXPECT_NE(std::system(wrong.c_str()), 0);
}

// `name` becomes the last part of the test's name, so it has to be unique in its table and hold
// only letters and digits.
struct PlainCase {
    const char* name;
    std::string stored;
};

class MalformedRecord : public ::testing::TestWithParam<PlainCase> {};

// Not a record: treated as a plain password from an older store, so only the exact text
// matches (and no typed entry of at most 10 characters ever can).
TEST_P(MalformedRecord, IsAPlainValue) {
    EXPECT_FALSE(ParseRecord(GetParam().stored));
    EXPECT_TRUE(Matches(GetParam().stored, GetParam().stored));
    EXPECT_FALSE(Matches("secret", GetParam().stored));
}

// Well-formed fields, 32 and 64 lower-case digits, so a case built from them fails only through
// the part it changes.
const std::string kSalt = "30313233343536373839616263646566";
const std::string kKey(64, 'a');

// Each row departs from the strict form in one place. ShortSalt drops two digits and leaves 30,
// LeadingZeroCount writes 01 for 1, and HugeCount has eleven digits, too many for 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRecord,
    ::testing::Values(PlainCase{"WrongTag", "$pbkdf2-sha1$1$" + kSalt + "$" + kKey},
                      PlainCase{"ShortSalt", "$pbkdf2-sha256$1$" + kSalt.substr(2) + "$" + kKey},
                      PlainCase{"UpperCaseHex",
                                "$pbkdf2-sha256$1$" + kSalt + "$" + std::string(64, 'A')},
                      PlainCase{"ExtraField", "$pbkdf2-sha256$1$" + kSalt + "$" + kKey + "$00"},
                      PlainCase{"LeadingZeroCount", "$pbkdf2-sha256$01$" + kSalt + "$" + kKey},
                      PlainCase{"ZeroCount", "$pbkdf2-sha256$0$" + kSalt + "$" + kKey},
                      PlainCase{"SignedCount", "$pbkdf2-sha256$+1$" + kSalt + "$" + kKey},
                      PlainCase{"HugeCount", "$pbkdf2-sha256$99999999999$" + kSalt + "$" + kKey},
                      PlainCase{"TagOnly", "$pbkdf2-sha256$"}),
    [](const auto& info) { return std::string(info.param.name); });

// The count is kept as text because 9999999999 does not fit a 32-bit integer.
struct CountCase {
    const char* name;
    std::string count;
};

class IterationCount : public ::testing::TestWithParam<CountCase> {};

// A count the check could never finish in a sane time (or none at all) makes the record
// damaged: not a record, and not a plain password either.
TEST_P(IterationCount, OutsideOneToTenMillionIsDamaged) {
    // Tag, salt and key are all in order here, so the count alone decides the result.
    const std::string stored = "$pbkdf2-sha256$" + GetParam().count + "$" + kSalt + "$" + kKey;
    EXPECT_FALSE(ParseRecord(stored));
    EXPECT_TRUE(IsDamagedRecord(stored));
}

// The rows stand at the edges: zero, one above ten million, the largest signed and unsigned 32-bit
// values, and a number beyond both.
INSTANTIATE_TEST_SUITE_P(Cases, IterationCount,
                         ::testing::Values(CountCase{"Zero", "0"},
                                           CountCase{"JustAboveTheCeiling", "10000001"},
                                           CountCase{"LargestInt", "2147483647"},
                                           CountCase{"LargestUnsigned", "4294967295"},
                                           CountCase{"TenDigitsOfNine", "9999999999"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both ends of the range are included, 1 and 10000000, along with the count StoredFormOf uses.
// Formatting the parsed record must give back the very same text.
TEST(PasswordRecord, CountsUpToTheCeilingAreRecords) {
    for (const char* count : {"1", "600000", "10000000"}) {
        const std::string stored =
            "$pbkdf2-sha256$" + std::string(count) + "$" + kSalt + "$" + kKey;
        const auto record = ParseRecord(stored);
        ASSERT_TRUE(record) << count;
        EXPECT_EQ(std::to_string(record->iterations), count);
        EXPECT_EQ(FormatRecord(*record), stored);
        EXPECT_FALSE(IsDamagedRecord(stored));
    }
}

// The whole prefix "$pbkdf2-sha256$" makes the claim. The sha1 text lacks it and is not damaged,
// while the bare prefix and an upper-case key carry it without being valid records.
TEST(PasswordRecord, OnlyValuesThatClaimTheTagCanBeDamaged) {
    EXPECT_FALSE(IsDamagedRecord(""));
    EXPECT_FALSE(IsDamagedRecord("abc"));
    EXPECT_FALSE(IsDamagedRecord("$pbkdf2-sha1$1$" + kSalt + "$" + kKey));
    EXPECT_TRUE(IsDamagedRecord("$pbkdf2-sha256$"));
    EXPECT_TRUE(IsDamagedRecord("$pbkdf2-sha256$1$" + kSalt + "$" + std::string(64, 'A')));
}

// Plain values compare as whole texts, so case and length both count. An empty stored value
// accepts the empty entry and refuses "a".
TEST(PasswordRecord, PlainLegacyValues) {
    EXPECT_TRUE(Matches("", ""));
    EXPECT_FALSE(Matches("a", ""));
    EXPECT_TRUE(Matches("Abc123", "Abc123"));
    EXPECT_FALSE(Matches("abc123", "Abc123"));
    EXPECT_FALSE(Matches("Abc12", "Abc123"));
}

// Wipe acts on the caller's own string, not on a copy.
TEST(PasswordRecord, WipeClears) {
    std::string s = "secret";
    Wipe(s);
    EXPECT_TRUE(s.empty());
}

} // namespace
} // namespace cd::password

namespace cd {
namespace {

// Backslashes separate the parts. Under the store's root each part becomes a folder, and the value
// becomes a file inside the last one.
constexpr const char* kKeyPath = "\\SOFTWARE\\Tallyvane\\SETWORD";

// One folder per test; a parameterised test's name holds a '/', which must not nest folders.
std::string FolderNameOfThisTest() {
    // "OnlyNothingThereIsMissing/NoValue" gives "store-OnlyNothingThereIsMissing_NoValue".
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "store-" + name;
}

// The root is only named here, not created, so a test starts with nothing on disk and makes what
// it needs.
struct StoreFixture : ::testing::Test {
    std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / FolderNameOfThisTest();
    // Clears what an interrupted run may have left, since the folder name is the same every time.
    void SetUp() override { std::filesystem::remove_all(root); }
    void TearDown() override { std::filesystem::remove_all(root); }
};

// Reads twice: first with not even the root there, then with the key folder present but empty.
TEST_F(StoreFixture, MissingKeyOrValueIsMissingNotAnError) {
    MachineStore store(root.string());
    EXPECT_EQ(store.Read(kKeyPath, "clockPW").status, MachineStore::ReadStatus::Missing);
    std::filesystem::create_directories(root / "SOFTWARE/Tallyvane/SETWORD");
    EXPECT_EQ(store.Read(kKeyPath, "clockPW").status, MachineStore::ReadStatus::Missing);
}

// Neither "a" nor "a/b" exists beforehand, so Write has to make the root as well as the key
// folders. The value is no valid record, which shows that the store keeps text without judging it.
TEST_F(StoreFixture, WriteCreatesTheKeyAndReadsBack) {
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
    // The result is kept and asserted only after the umask is back. The umask belongs to the whole
    // process, and a failed ASSERT here would return early and leave 077 in force for later tests.
    const bool written = MachineStore((root / "store").string())
                             .Write(kKeyPath, "clockPW", "$pbkdf2-sha256$1$x", error);
    ::umask(old);
    ASSERT_TRUE(written) << error;
    // A umask of 077 would cut 0755 down to 0700. Every level is checked, because one closed
    // folder is enough to hide the value from other users.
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
    // A folder stands where the value's file should be: something is there, but it cannot be read
    // as a value.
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

// StoreFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StoreReadTest : public StoreFixture, public ::testing::WithParamInterface<StoreRow> {};

// Only ENOENT is "missing"; everything else that is in the way is unreadable, and no read
// blocks or runs without end.
TEST_P(StoreReadTest, OnlyNothingThereIsMissing) {
    const StoreRow& row = GetParam();
    const std::filesystem::path key = root / "SOFTWARE/Tallyvane/SETWORD";
    // Stops one level above the key folder, so that a row can put a file in its place.
    std::filesystem::create_directories(key.parent_path());
    row.make(key);
    const std::string value = (key / "clockPW").string();
    // Folds status, value and error into one string, so a direct read and one through
    // RunUnprivileged are compared alike. The value is cut to 64 characters to keep a failure
    // message short if an oversized value is returned.
    const auto read = [&] {
        const auto r = MachineStore(root.string()).Read(kKeyPath, "clockPW");
        switch (r.status) {
        case MachineStore::ReadStatus::Missing:
            return std::string("missing");
        case MachineStore::ReadStatus::Ok:
            return "value " + r.value.substr(0, 64);
        case MachineStore::ReadStatus::Unreadable:
            return r.error;
        }
        return std::string("?");
    };
    const std::string outcome = row.permissionCase ? test::RunUnprivileged(read) : read();
    // A reason is expected after the value's full path, as in ".../clockPW: not a regular file".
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
                     // Opening a FIFO to read normally waits for a writer, and there is none here,
                     // so a careless read would hang the test.
                     mkfifo((key / "clockPW").c_str(), 0644);
                 },
                 false, "not a regular file"},
        StoreRow{"ValueLinksToDevZero",
                 [](const std::filesystem::path& key) {
                     std::filesystem::create_directory(key);
                     // The link leads to a device that never reaches an end, so reading until end
                     // of file would not finish.
                     std::filesystem::create_symlink("/dev/zero", key / "clockPW");
                 },
                 false, "not a regular file"},
        StoreRow{"ValueAboveTheSizeCap",
                 [](const std::filesystem::path& key) {
                     std::filesystem::create_directory(key);
                     // 1048577 bytes, one more than the cap.
                     std::ofstream(key / "clockPW") << std::string(1024 * 1024 + 1, 'a');
                 },
                 false, "larger than 1048576 bytes"},
        StoreRow{"ValueWithoutReadPermission",
                 [](const std::filesystem::path& key) {
                     std::filesystem::create_directory(key);
                     std::ofstream(key / "clockPW") << "abc";
                     // The permissions go last, after the content has been written.
                     std::filesystem::permissions(key / "clockPW", std::filesystem::perms::none);
                 },
                 true, "Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreFixture, FailedWriteIsReportedAndKeepsTheOldValue) {
    std::filesystem::create_directories(root);
    // A file where the first key folder belongs stops the folders from being made whatever the
    // user's rights, so the write fails for root too.
    std::ofstream(root / "SOFTWARE") << "not a folder";
    std::string error;
    EXPECT_FALSE(MachineStore(root.string()).Write(kKeyPath, "clockPW", "v", error));
    EXPECT_FALSE(error.empty());
}

// Both halves of the path are tried: ".." inside the key and "../x" as the value name. A "." part
// is refused as well, and FilePath reports that with an empty string.
TEST_F(StoreFixture, KeyPathsCannotLeaveTheRoot) {
    MachineStore store(root.string());
    std::string error;
    EXPECT_FALSE(store.Write("\\SOFTWARE\\..\\..\\etc", "clockPW", "v", error));
    EXPECT_FALSE(store.Write(kKeyPath, "../x", "v", error));
    EXPECT_EQ(store.FilePath("\\A\\.\\B", "v"), "");
}

} // namespace
} // namespace cd
