#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The stored form of the access password: "$pbkdf2-sha256$<count>$<salt hex>$<key hex>", a
// salted PBKDF2-HMAC-SHA-256 record. Values from older stores that are not records are plain
// passwords and still verify.
namespace cd::password {

inline constexpr std::string_view kSchemeTag = "$pbkdf2-sha256$";
// New records only; every record carries its own count, so older ones keep theirs.
inline constexpr unsigned kNewRecordIterations = 600'000;
// A record asking for more is damaged, not a password: one check at the largest count the
// library takes would run for a quarter of an hour with the window waiting.
inline constexpr unsigned kMaxRecordIterations = 10'000'000;
static_assert(kNewRecordIterations <= kMaxRecordIterations);

struct Record {
    unsigned iterations = 0;
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, 32> key{};
};

// A record exactly when the tag is followed by the three fields in their strict form (count in
// decimal without sign or leading zero, 1 to kMaxRecordIterations; 32 and 64 lower-case hex
// digits); anything else is not.
std::optional<Record> ParseRecord(std::string_view stored);

// A stored value that begins with the scheme tag but is no record. It cannot be a plain password
// from an older store either (those are shorter than the tag): the store is damaged.
bool IsDamagedRecord(std::string_view stored);

std::string FormatRecord(const Record& record);

// PBKDF2-HMAC-SHA-256 of the password's bytes, 32 bytes out.
std::array<std::uint8_t, 32>
DeriveKey(std::string_view password, const std::array<std::uint8_t, 16>& salt, unsigned iterations);

// A new record with 16 bytes of salt from the system's secure source. Throws when that source
// fails: a predictable salt is never used.
std::string MakeRecord(std::string_view password, unsigned iterations = kNewRecordIterations);

// What is written for a password: empty for an empty one (no password), else a fresh record.
std::string StoredFormOf(std::string_view password, unsigned iterations = kNewRecordIterations);

// Does the typed entry match the stored value? Empty matches only empty; a record is compared in
// constant time; any other value is a plain password compared byte for byte.
bool Matches(std::string_view entry, std::string_view stored);

// Overwrites a secret so it does not linger in freed memory.
void Wipe(std::string& secret);

} // namespace cd::password
