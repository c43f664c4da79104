/*
 * Pins down the text a password is stored as and how a stored text is judged. ParseRecord takes
 * only one exact spelling; a text it refuses is compared by Matches as a plain password, and
 * IsDamagedRecord picks out those that carry the record tag. Records are built from a fixed salt
 * where the text must be predictable, and made fresh where salts must differ. Fixed records from
 * both platforms tie the two key derivations together. Low iteration counts keep most of the
 * derivations short.
 */
#include "core/password/PasswordRecord.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace cd::password {
namespace {

// Text beyond 16 characters is cut and a shorter text is filled up with zero bytes.
std::array<std::uint8_t, 16> SaltOf(std::string_view text) {
    std::array<std::uint8_t, 16> salt{};
    for (std::size_t i = 0; i < text.size() && i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(text[i]);
    return salt;
}

TEST(PasswordRecord, RecordOfAKnownSaltVerifiesAndFormatsStrictly) {
    Record r;
    r.iterations = 1;
    r.salt = SaltOf("0123456789abcdef");
    // Salt and count must be the ones stored in the record, since Matches derives the key again
    // from those fields.
    r.key = DeriveKey("secret", r.salt, 1);
    const std::string text = FormatRecord(r);
    // 50 characters come before the key: 15 for the tag with its two '$', 2 for "1$", 32 hex
    // digits of salt and one '$'. The salt's '0' shows as 30 and its 'f' as 66.
    EXPECT_EQ(text.substr(0, 50), "$pbkdf2-sha256$1$30313233343536373839616263646566$");
    EXPECT_EQ(text.size(), 50u + 64u);
    EXPECT_TRUE(Matches("secret", text));
    EXPECT_FALSE(Matches("Secret", text));
    EXPECT_FALSE(Matches("", text));
}

TEST(PasswordRecord, TwoRecordsOfOnePasswordDifferAndBothVerify) {
    const std::string a = MakeRecord("abc", 1000);
    const std::string b = MakeRecord("abc", 1000);
    // The salts differ, so equal passwords cannot be recognised by equal records.
    EXPECT_NE(a, b);
    EXPECT_TRUE(Matches("abc", a));
    EXPECT_TRUE(Matches("abc", b));
    // No password is stored as the empty text, not as a record of an empty password.
    EXPECT_EQ(StoredFormOf(""), "");
    const std::string fresh = StoredFormOf("x");
    ASSERT_TRUE(ParseRecord(fresh));
    EXPECT_EQ(ParseRecord(fresh)->iterations, 600000u);
}

struct ExchangedRecord {
    const char* name;
    const char* record;
};

class RecordFromTheOtherPlatform : public ::testing::TestWithParam<ExchangedRecord> {};

// Records of "Zähler 7" made once by each build (libcrypto on Linux, CNG on Windows): every
// build verifies both, so a password set on one machine opens the settings on the other.
TEST_P(RecordFromTheOtherPlatform, Verifies) {
    const std::string record = GetParam().record;
    // The password counts as its UTF-8 bytes, so both platforms must pass on the same bytes for
    // the umlaut. The next two lines show that a plain 'a' or a trailing blank makes it another
    // password.
    EXPECT_TRUE(Matches("Z\xc3\xa4hler 7", record));
    EXPECT_FALSE(Matches("Zahler 7", record));
    EXPECT_FALSE(Matches("Z\xc3\xa4hler 7 ", record));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFromTheOtherPlatform,
    ::testing::Values(
        ExchangedRecord{"MadeOnLinux",
                        "$pbkdf2-sha256$10000$3f3246f7331cb94e566bf4b657e18228$"
                        "a0babd274ea1210ee3451f30ed3d5f2957ad295c3fcd228534f76c75ed9d9a3a"},
        ExchangedRecord{"MadeOnWindows",
                        "$pbkdf2-sha256$10000$58070c66b6f3885c0b348e59dfa04c5a$"
                        "c2473246c31adfd4495c9862274126dcf7959432651c4d5b39290ce9f939596f"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlainCase {
    const char* name;
    std::string stored;
};

class MalformedRecord : public ::testing::TestWithParam<PlainCase> {};

// Not a record: treated as a plain password from an older store, so only the exact text
// matches (and no typed entry of at most 10 characters ever can).
TEST_P(MalformedRecord, IsAPlainValue) {
    EXPECT_FALSE(ParseRecord(GetParam().stored));
    // Compared as plain text, a refused record matches only itself.
    EXPECT_TRUE(Matches(GetParam().stored, GetParam().stored));
    EXPECT_FALSE(Matches("secret", GetParam().stored));
}

// Well-formed parts, 32 and 64 hex digits, so that a row is refused for the one field it changes.
// No password needs to belong to them.
const std::string kSalt = "30313233343536373839616263646566";
const std::string kKey(64, 'a');

// ShortSalt drops two digits and so leaves 15 bytes. The zero in front of the count is refused
// although its number is fine, which leaves one spelling per record. HugeCount has eleven digits
// and does not fit in 32 bits.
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

struct CountCase {
    const char* name;
    // Kept as text, because the last row does not fit in a 32-bit number.
    std::string count;
};

class IterationCount : public ::testing::TestWithParam<CountCase> {};

// A count the check could never finish in a sane time (or none at all) makes the record
// damaged: not a record, and not a plain password either.
TEST_P(IterationCount, OutsideOneToTenMillionIsDamaged) {
    // Salt and key are well formed, so only the count can be what is wrong.
    const std::string stored = "$pbkdf2-sha256$" + GetParam().count + "$" + kSalt + "$" + kKey;
    EXPECT_FALSE(ParseRecord(stored));
    EXPECT_TRUE(IsDamagedRecord(stored));
}

// 10000001 is the first count refused. 9999999999 would wrap to 1410065407 in 32 bits, so a parser
// has to notice the overflow and not only compare the result.
INSTANTIATE_TEST_SUITE_P(Cases, IterationCount,
                         ::testing::Values(CountCase{"Zero", "0"},
                                           CountCase{"JustAboveTheCeiling", "10000001"},
                                           CountCase{"LargestInt", "2147483647"},
                                           CountCase{"LargestUnsigned", "4294967295"},
                                           CountCase{"TenDigitsOfNine", "9999999999"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordRecord, CountsUpToTheCeilingAreRecords) {
    // Both ends of the range belong to it. The records are only parsed here, so even ten million
    // iterations cost no time.
    for (const char* count : {"1", "600000", "10000000"}) {
        const std::string stored =
            "$pbkdf2-sha256$" + std::string(count) + "$" + kSalt + "$" + kKey;
        const auto record = ParseRecord(stored);
        ASSERT_TRUE(record) << count;
        EXPECT_EQ(std::to_string(record->iterations), count);
        // Formatting a parsed record gives back the same text, so nothing is lost or spelled
        // differently on the way.
        EXPECT_EQ(FormatRecord(*record), stored);
        EXPECT_FALSE(IsDamagedRecord(stored));
    }
}

TEST(PasswordRecord, OnlyValuesThatClaimTheTagCanBeDamaged) {
    EXPECT_FALSE(IsDamagedRecord(""));
    EXPECT_FALSE(IsDamagedRecord("abc"));
    // Another tag makes it a plain value, however much the rest looks like a record.
    EXPECT_FALSE(IsDamagedRecord("$pbkdf2-sha1$1$" + kSalt + "$" + kKey));
    EXPECT_TRUE(IsDamagedRecord("$pbkdf2-sha256$"));
    EXPECT_TRUE(IsDamagedRecord("$pbkdf2-sha256$1$" + kSalt + "$" + std::string(64, 'A')));
}

TEST(PasswordRecord, PlainLegacyValues) {
    EXPECT_TRUE(Matches("", ""));
    EXPECT_FALSE(Matches("a", ""));
    EXPECT_TRUE(Matches("Abc123", "Abc123"));
    EXPECT_FALSE(Matches("abc123", "Abc123"));
    // A correct beginning is not enough; the lengths must agree too.
    EXPECT_FALSE(Matches("Abc12", "Abc123"));
}

TEST(PasswordRecord, WipeClears) {
    std::string s = "secret";
    Wipe(s);
    EXPECT_TRUE(s.empty());
}

} // namespace
} // namespace cd::password
