#include "Crypto.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bcrypt.h>
#include <climits>

namespace cd::crypto {

namespace {

bool FitsUlong(std::size_t size) {
    return size <= static_cast<std::size_t>(ULONG_MAX);
}

} // namespace

bool Pbkdf2HmacSha256(std::string_view password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> key) {
    if (iterations == 0 || !FitsUlong(password.size()) || !FitsUlong(salt.size()) ||
        !FitsUlong(key.size()))
        return false;
    BCRYPT_ALG_HANDLE hmac = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    // HMAC pads a short key with zero bytes to the block size, so the empty password and a single
    // zero byte are the same key. Passing the byte keeps CNG away from a zero-length secret,
    // which not every version of it takes.
    UCHAR zeroByte = 0;
    PUCHAR secret =
        password.empty() ? &zeroByte : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
    const ULONG secretSize = password.empty() ? 1 : static_cast<ULONG>(password.size());
    const NTSTATUS status = BCryptDeriveKeyPBKDF2(
        hmac, secret, secretSize, const_cast<PUCHAR>(salt.data()), static_cast<ULONG>(salt.size()),
        iterations, key.data(), static_cast<ULONG>(key.size()), 0);
    BCryptCloseAlgorithmProvider(hmac, 0);
    return BCRYPT_SUCCESS(status);
}

bool RandomBytes(std::span<std::uint8_t> out) {
    return FitsUlong(out.size()) &&
           BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size())
        return false;
    // Every byte is visited whatever the earlier ones held; volatile keeps the compiler from
    // turning the loop into an early exit.
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = static_cast<std::uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

void Cleanse(void* data, std::size_t size) {
    if (size != 0)
        SecureZeroMemory(data, size);
}

} // namespace cd::crypto
