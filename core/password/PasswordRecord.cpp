/*
 * Turns a password into the text that is stored and checks a typed entry against that text.
 * Writing runs from StoredFormOf through MakeRecord, which draws a salt, derives the key and
 * formats both. Checking runs through Matches, which parses the stored text and derives a key
 * again with the salt and count found there. Malformed text is reported by an empty optional,
 * while a failing crypto primitive throws std::runtime_error.
 */
#include "PasswordRecord.h"

#include "Crypto.h"

#include <stdexcept>

namespace cd::password {

namespace {

int LowerHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// On failure `out` may already hold some decoded bytes, so the caller must discard it, as
// ParseRecord does. "0a" gives 0 * 16 + 10 = 10.
template <std::size_t N>
bool ParseLowerHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    if (text.size() != 2 * N)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = LowerHexValue(text[2 * i]);
        const int lo = LowerHexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

template <std::size_t N> std::string LowerHex(const std::array<std::uint8_t, N>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::optional<unsigned> ParseCount(std::string_view text) {
    // Ten digits at most keep the sum far below the range of unsigned long long, so it cannot wrap
    // before the comparison with the limit. Refusing a leading '0' also rules out a count of zero.
    if (text.empty() || text.size() > 10 || text[0] == '0')
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > kMaxRecordIterations)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

} // namespace

std::optional<Record> ParseRecord(std::string_view stored) {
    if (stored.substr(0, kSchemeTag.size()) != kSchemeTag)
        return std::nullopt;
    const std::string_view rest = stored.substr(kSchemeTag.size());
    const auto first = rest.find('$');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = rest.find('$', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    Record record;
    const auto count = ParseCount(rest.substr(0, first));
    // The key field takes everything after the second '$', so a further '$' or trailing text such
    // as a line end fails its length or digit check.
    if (!count || !ParseLowerHex(rest.substr(first + 1, second - first - 1), record.salt) ||
        !ParseLowerHex(rest.substr(second + 1), record.key))
        return std::nullopt;
    record.iterations = *count;
    return record;
}

bool IsDamagedRecord(std::string_view stored) {
    return stored.substr(0, kSchemeTag.size()) == kSchemeTag && !ParseRecord(stored);
}

std::string FormatRecord(const Record& record) {
    return std::string(kSchemeTag) + std::to_string(record.iterations) + "$" +
           LowerHex(record.salt) + "$" + LowerHex(record.key);
}

std::array<std::uint8_t, 32> DeriveKey(std::string_view password,
                                       const std::array<std::uint8_t, 16>& salt,
                                       unsigned iterations) {
    std::array<std::uint8_t, 32> key{};
    if (!crypto::Pbkdf2HmacSha256(password, salt, iterations, key))
        throw std::runtime_error("The password could not be hashed.");
    return key;
}

std::string MakeRecord(std::string_view password, unsigned iterations) {
    Record record;
    record.iterations = iterations;
    if (!crypto::RandomBytes(record.salt))
        throw std::runtime_error("The system's secure random source failed.");
    record.key = DeriveKey(password, record.salt, iterations);
    std::string text = FormatRecord(record);
    crypto::Cleanse(record.key.data(), record.key.size());
    return text;
}

std::string StoredFormOf(std::string_view password, unsigned iterations) {
    return password.empty() ? std::string() : MakeRecord(password, iterations);
}

bool Matches(std::string_view entry, std::string_view stored) {
    if (stored.empty())
        return entry.empty();
    if (const auto record = ParseRecord(stored)) {
        // The record's own count and salt are used, so records made with another count still
        // verify. A failed derivation throws instead of reporting a mismatch.
        auto key = DeriveKey(entry, record->salt, record->iterations);
        const bool same = crypto::ConstantTimeEqual(key, record->key);
        crypto::Cleanse(key.data(), key.size());
        return same;
    }
    return entry == stored;
}

void Wipe(std::string& secret) {
    // Must come before clear(), which sets the size to 0 and would leave Cleanse nothing to
    // overwrite.
    crypto::Cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace cd::password
