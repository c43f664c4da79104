/*
 * Implements the password primitives on OpenSSL's libcrypto. Its functions take lengths as int, so
 * sizes are checked before they are narrowed, and a failure comes back as false.
 */
#include "Crypto.h"

#include <climits>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace cd::crypto {

namespace {

bool FitsInt(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

} // namespace

bool Pbkdf2HmacSha256(std::string_view password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> key) {
    // Values above INT_MAX would change in the casts below, so they are refused before the library
    // sees them.
    if (iterations == 0 || iterations > static_cast<unsigned>(INT_MAX) ||
        !FitsInt(password.size()) || !FitsInt(salt.size()) || !FitsInt(key.size()))
        return false;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations),
                             EVP_sha256(), static_cast<int>(key.size()), key.data()) == 1;
}

bool RandomBytes(std::span<std::uint8_t> out) {
    // RAND_bytes reports failure as 0 or -1, so only 1 counts as success.
    return FitsInt(out.size()) && RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Cleanse(void* data, std::size_t size) {
    if (size != 0)
        OPENSSL_cleanse(data, size);
}

} // namespace cd::crypto
