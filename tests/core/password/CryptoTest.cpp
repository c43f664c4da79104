#include "core/password/Crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cd::crypto {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

struct VectorRow {
    const char* name;
    const char* password;
    const char* saltHex;
    unsigned iterations;
    const char* keyHex; // as many bytes as are asked for
};

class Pbkdf2Vector : public ::testing::TestWithParam<VectorRow> {};

// The published PBKDF2-HMAC-SHA-256 vectors (64 bytes out, so two blocks), plus the cases a
// record meets that they leave out: an empty password and non-ASCII bytes.
TEST_P(Pbkdf2Vector, GivesTheKnownKey) {
    const VectorRow& row = GetParam();
    std::vector<std::uint8_t> key(std::string_view(row.keyHex).size() / 2);
    ASSERT_TRUE(Pbkdf2HmacSha256(row.password, FromHex(row.saltHex), row.iterations, key));
    EXPECT_EQ(Hex(key), row.keyHex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pbkdf2Vector,
    ::testing::Values(VectorRow{"OneRound", "passwd", "73616c74", 1,
                                "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
                      VectorRow{"EightyThousandRounds", "Password", "4e61436c", 80000,
                                "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
                      // A record of the empty password is never written, but an empty entry is
                      // checked against a record.
                      VectorRow{"EmptyPassword", "", "00112233445566778899aabbccddeeff", 1000,
                                "e12d6ee2a7f80bc47b634673234fab4f640358f056f5bf8d0e89a405c1afff86"},
                      VectorRow{
                          "Utf8Password", "p\xc3\xa4ssw\xc3\xb6rd", "4e61436c", 1000,
                          "0f624177185c08c675c24224bae05b0d902daf7c99d18ae719174038a02e92a8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pbkdf2, ZeroRoundsIsRefused) {
    std::array<std::uint8_t, 32> key{};
    const std::array<std::uint8_t, 4> salt{1, 2, 3, 4};
    EXPECT_FALSE(Pbkdf2HmacSha256("x", salt, 0, key));
}

TEST(RandomBytes, FillsTheWholeBufferAndDiffersEachTime) {
    // Zero-filled to start with: a source that wrote only the first part would leave a run of
    // zeros at the end. 64 random bytes end in eight zeros once in 2^64.
    std::array<std::uint8_t, 64> a{};
    std::array<std::uint8_t, 64> b{};
    ASSERT_TRUE(RandomBytes(a));
    ASSERT_TRUE(RandomBytes(b));
    EXPECT_NE(a, b);
    EXPECT_NE(Hex(std::span(a).last(8)), "0000000000000000");
    EXPECT_NE(Hex(std::span(b).last(8)), "0000000000000000");
}

struct EqualRow {
    const char* name;
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
    bool equal;
};

class ConstantTimeCompare : public ::testing::TestWithParam<EqualRow> {};

TEST_P(ConstantTimeCompare, ComparesEveryByte) {
    EXPECT_EQ(ConstantTimeEqual(GetParam().a, GetParam().b), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantTimeCompare,
    ::testing::Values(EqualRow{"Same", {1, 2, 3, 4}, {1, 2, 3, 4}, true},
                      EqualRow{"BothEmpty", {}, {}, true},
                      EqualRow{"FirstByte", {0, 2, 3, 4}, {1, 2, 3, 4}, false},
                      EqualRow{"LastByteOneBit", {1, 2, 3, 4}, {1, 2, 3, 5}, false},
                      EqualRow{"HighBit", {0x80}, {0x00}, false},
                      // A prefix is not equal, or a short key would pass as its first bytes.
                      EqualRow{"Prefix", {1, 2, 3}, {1, 2, 3, 4}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cleanse, ZeroesTheBytes) {
    std::array<std::uint8_t, 5> secret{'s', 'e', 'c', 'r', 't'};
    Cleanse(secret.data(), secret.size());
    EXPECT_EQ(Hex(secret), "0000000000");
    Cleanse(nullptr, 0);
}

} // namespace
} // namespace cd::crypto
