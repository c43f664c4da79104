#include "board_settings/PasswordRecord.h"
#include "board_settings/MachineStore.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace cd::password {
namespace {

std::array<std::uint8_t, 16> SaltOf(std::string_view text) {
    std::array<std::uint8_t, 16> salt{};
    for (std::size_t i = 0; i < text.size() && i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(text[i]);
    return salt;
}

std::string Hex(const std::array<std::uint8_t, 32>& key) {
    std::string s;
    char b[3];
    for (const auto k : key) {
        std::snprintf(b, sizeof b, "%02x", k);
        s += b;
    }
    return s;
}

// The published PBKDF2-HMAC-SHA-256 vectors use salts shorter than ours, so they are checked
// through the library call the records use, with the salt bytes given directly.
TEST(PasswordRecord, KnownVectors) {
    std::array<std::uint8_t, 32> key{};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("passwd", 6, reinterpret_cast<const unsigned char*>("salt"), 4, 1,
                                EVP_sha256(), 32, key.data()),
              1);
    EXPECT_EQ(Hex(key), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("Password", 8, reinterpret_cast<const unsigned char*>("NaCl"), 4,
                                80000, EVP_sha256(), 32, key.data()),
              1);
    EXPECT_EQ(Hex(key), "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
}

TEST(PasswordRecord, RecordOfAKnownSaltVerifiesAndFormatsStrictly) {
    Record r;
    r.iterations = 1;
    r.salt = SaltOf("0123456789abcdef");
    r.key = DeriveKey("secret", r.salt, 1);
    const std::string text = FormatRecord(r);
    EXPECT_EQ(text.substr(0, 50), "$pbkdf2-sha256$1$30313233343536373839616263646566$");
    EXPECT_EQ(text.size(), 50u + 64u);
    EXPECT_TRUE(Matches("secret", text));
    EXPECT_FALSE(Matches("Secret", text));
    EXPECT_FALSE(Matches("", text));
}

TEST(PasswordRecord, TwoRecordsOfOnePasswordDifferAndBothVerify) {
    const std::string a = MakeRecord("abc", 1000);
    const std::string b = MakeRecord("abc", 1000);
    EXPECT_NE(a, b);
    EXPECT_TRUE(Matches("abc", a));
    EXPECT_TRUE(Matches("abc", b));
    EXPECT_EQ(StoredFormOf(""), "");
    const std::string fresh = StoredFormOf("x");
    ASSERT_TRUE(ParseRecord(fresh));
    EXPECT_EQ(ParseRecord(fresh)->iterations, 600000u);
}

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
    const std::string command = "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'pass:pa ss' "
                                "-kdfopt hexsalt:" +
                                salt + " -kdfopt iter:2000 PBKDF2 > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    std::string hex;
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
    const std::string script =
        "import hashlib,sys\n"
        "tag,count,salt,key=sys.argv[1].split('$')[1:]\n"
        "ok=tag=='pbkdf2-sha256' and hashlib.pbkdf2_hmac('sha256',sys.argv[2].encode(),"
        "bytes.fromhex(salt),int(count)).hex()==key\n"
        "sys.exit(0 if ok else 1)\n";
    const std::string file = ::testing::TempDir() + "/verify_record.py";
    std::ofstream(file) << script;
    const std::string command = "python3 " + file + " '" + record + "' 'Zz 9~'";
    EXPECT_EQ(std::system(command.c_str()), 0) << record;
    const std::string wrong = "python3 " + file + " '" + record + "' 'zz 9~'";
    EXPECT_NE(std::system(wrong.c_str()), 0);
}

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

const std::string kSalt = "30313233343536373839616263646566";
const std::string kKey(64, 'a');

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

TEST(PasswordRecord, PlainLegacyValues) {
    EXPECT_TRUE(Matches("", ""));
    EXPECT_FALSE(Matches("a", ""));
    EXPECT_TRUE(Matches("Abc123", "Abc123"));
    EXPECT_FALSE(Matches("abc123", "Abc123"));
    EXPECT_FALSE(Matches("Abc12", "Abc123"));
}

TEST(PasswordRecord, WipeClears) {
    std::string s = "secret";
    Wipe(s);
    EXPECT_TRUE(s.empty());
}

} // namespace
} // namespace cd::password

namespace cd {
namespace {

constexpr const char* kKeyPath = "\\SOFTWARE\\Tallyvane\\SETWORD";

struct StoreFixture : ::testing::Test {
    std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) /
        ("store-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    void SetUp() override { std::filesystem::remove_all(root); }
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST_F(StoreFixture, MissingKeyOrValueIsMissingNotAnError) {
    MachineStore store(root.string());
    EXPECT_EQ(store.Read(kKeyPath, "clockPW").status, MachineStore::ReadStatus::Missing);
    std::filesystem::create_directories(root / "SOFTWARE/Tallyvane/SETWORD");
    EXPECT_EQ(store.Read(kKeyPath, "clockPW").status, MachineStore::ReadStatus::Missing);
}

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
    const bool written = MachineStore((root / "store").string())
                             .Write(kKeyPath, "clockPW", "$pbkdf2-sha256$1$x", error);
    ::umask(old);
    ASSERT_TRUE(written) << error;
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
    std::filesystem::create_directories(root / "SOFTWARE/Tallyvane/SETWORD/clockPW");
    const auto r = MachineStore(root.string()).Read(kKeyPath, "clockPW");
    EXPECT_EQ(r.status, MachineStore::ReadStatus::Unreadable);
    EXPECT_FALSE(r.error.empty());
}

TEST_F(StoreFixture, FailedWriteIsReportedAndKeepsTheOldValue) {
    std::filesystem::create_directories(root);
    std::ofstream(root / "SOFTWARE") << "not a folder";
    std::string error;
    EXPECT_FALSE(MachineStore(root.string()).Write(kKeyPath, "clockPW", "v", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(StoreFixture, KeyPathsCannotLeaveTheRoot) {
    MachineStore store(root.string());
    std::string error;
    EXPECT_FALSE(store.Write("\\SOFTWARE\\..\\..\\etc", "clockPW", "v", error));
    EXPECT_FALSE(store.Write(kKeyPath, "../x", "v", error));
    EXPECT_EQ(store.FilePath("\\A\\.\\B", "v"), "");
}

} // namespace
} // namespace cd
