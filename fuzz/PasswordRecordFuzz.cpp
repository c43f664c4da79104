// A stored value that parses as a record prints back byte for byte, a record printed from any
// fields parses back to the same fields, and a value that is no record verifies as a plain
// password.
#include "core/password/PasswordRecord.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pw = cd::password;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view stored(reinterpret_cast<const char*>(data), size);

    if (const auto record = pw::ParseRecord(stored)) {
        FUZZ_CHECK(record->iterations > 0);
        FUZZ_CHECK(pw::FormatRecord(*record) == stored);
    } else if (!stored.empty() && stored.substr(0, pw::kSchemeTag.size()) != pw::kSchemeTag) {
        // An older store's plain password. (Deriving a key would cost the record's count.)
        FUZZ_CHECK(pw::Matches(stored, stored));
        FUZZ_CHECK(!pw::Matches(std::string(stored) + "x", stored));
        FUZZ_CHECK(!pw::Matches("", stored));
    }

    // The same bytes as fields: any count a new record may carry, any salt, any key.
    pw::Record fields;
    if (size >= sizeof(std::uint32_t) + fields.salt.size() + fields.key.size()) {
        std::uint32_t count = 0;
        std::memcpy(&count, data, sizeof count);
        fields.iterations = 1 + count % 10'000'000;
        std::memcpy(fields.salt.data(), data + sizeof count, fields.salt.size());
        std::memcpy(fields.key.data(), data + sizeof count + fields.salt.size(), fields.key.size());
        const std::string text = pw::FormatRecord(fields);
        const auto back = pw::ParseRecord(text);
        FUZZ_CHECK(back.has_value());
        FUZZ_CHECK(back->iterations == fields.iterations && back->salt == fields.salt &&
                   back->key == fields.key);
    }
    return 0;
}
