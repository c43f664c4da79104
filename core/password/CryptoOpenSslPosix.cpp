#include "Crypto.h"

#include <climits>
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

// libcrypto is loaded when a password is first derived, drawn or compared, not when the program
// starts: loading it costs the desktop tool over a MiB at start-up for a dialog most users never
// open. The library is the one the program was built against, by its soname.
#ifndef CD_LIBCRYPTO_SONAME
#error "CD_LIBCRYPTO_SONAME names the libcrypto the program was built against"
#endif

namespace cd::crypto {

namespace {

struct Libcrypto {
    decltype(&PKCS5_PBKDF2_HMAC) pbkdf2 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&RAND_bytes) randBytes = nullptr;
    decltype(&CRYPTO_memcmp) memcmp = nullptr;
    decltype(&OPENSSL_cleanse) cleanse = nullptr;
};

template <class F> bool Find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

Libcrypto Load() {
    Libcrypto lib;
    // Kept for the life of the process: the functions are used until it ends.
    void* library = dlopen(CD_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return lib;
    Libcrypto found;
    if (Find(library, "PKCS5_PBKDF2_HMAC", found.pbkdf2) &&
        Find(library, "EVP_sha256", found.sha256) && Find(library, "RAND_bytes", found.randBytes) &&
        Find(library, "CRYPTO_memcmp", found.memcmp) &&
        Find(library, "OPENSSL_cleanse", found.cleanse))
        lib = found;
    return lib;
}

// Null members when the library or one of its functions is missing: every primitive then
// refuses.
const Libcrypto& Library() {
    static const Libcrypto lib = Load();
    return lib;
}

bool FitsInt(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

} // namespace

bool Pbkdf2HmacSha256(std::string_view password, std::span<const std::uint8_t> salt,
                      unsigned iterations, std::span<std::uint8_t> key) {
    if (iterations == 0 || iterations > static_cast<unsigned>(INT_MAX) ||
        !FitsInt(password.size()) || !FitsInt(salt.size()) || !FitsInt(key.size()))
        return false;
    const Libcrypto& lib = Library();
    if (!lib.pbkdf2)
        return false;
    return lib.pbkdf2(password.data(), static_cast<int>(password.size()), salt.data(),
                      static_cast<int>(salt.size()), static_cast<int>(iterations), lib.sha256(),
                      static_cast<int>(key.size()), key.data()) == 1;
}

bool RandomBytes(std::span<std::uint8_t> out) {
    const Libcrypto& lib = Library();
    return lib.randBytes && FitsInt(out.size()) &&
           lib.randBytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const Libcrypto& lib = Library();
    // Without the library nothing was derived that could match.
    return lib.memcmp && a.size() == b.size() && lib.memcmp(a.data(), b.data(), a.size()) == 0;
}

void Cleanse(void* data, std::size_t size) {
    if (size == 0)
        return;
    const Libcrypto& lib = Library();
    if (lib.cleanse) {
        lib.cleanse(data, size);
        return;
    }
    // Writes through a volatile pointer are not dead stores the compiler may drop.
    auto* bytes = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

} // namespace cd::crypto
