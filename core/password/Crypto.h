#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The few primitives the password record needs, from the platform's own library: libcrypto on
// Linux, CNG on Windows. Both give the same bytes, so a record written on one verifies on the
// other.
namespace cd::crypto {

// PBKDF2-HMAC-SHA-256 of the password's bytes, filling all of `key`. False when the library
// refuses (a count of 0, sizes it cannot take, no provider).
bool Pbkdf2HmacSha256(std::string_view password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> key);

// Fills `out` from the system's secure random source; false when that source fails.
bool RandomBytes(std::span<std::uint8_t> out);

// Equal bytes, in a time that depends only on the size. Spans of different sizes are unequal.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites memory in a way the compiler may not drop as a dead store.
void Cleanse(void* data, std::size_t size);

} // namespace cd::crypto
