// The port-name parser against any text: a network name it accepts prints back to a name that
// parses to the same parts, holds nothing a terminal or a resolver would act on, and is never
// also a COM name; a COM name prints back as itself.
#include "core/port/PortNames.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const auto parsed = cd::ParseNetworkPort(text);
    if (parsed) {
        FUZZ_CHECK(cd::IsNetworkPortName(text));
        FUZZ_CHECK(cd::HasScheme(text));
        FUZZ_CHECK(!cd::ParseComName(text));
        FUZZ_CHECK(!parsed->host.empty());
        for (const char c : parsed->host) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte > 0x20 && byte < 0x7F && c != '/' && c != '@');
        }
        const long port = std::stol(parsed->port);
        FUZZ_CHECK(port >= 1 && port <= 65535 && std::to_string(port) == parsed->port);
        const std::string printed = cd::NetworkPortName(*parsed);
        const auto again = cd::ParseNetworkPort(printed);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->protocol == parsed->protocol);
        FUZZ_CHECK(again->host == parsed->host);
        FUZZ_CHECK(again->port == parsed->port);
        FUZZ_CHECK(cd::NetworkPortName(*again) == printed);
    } else if (cd::IsNetworkPortName(text)) {
        // A malformed network name is still told from a device path.
        FUZZ_CHECK(cd::HasScheme(text));
    }
    if (const auto com = cd::ParseComName(text)) {
        FUZZ_CHECK(*com >= 1 && *com <= 8);
        FUZZ_CHECK(cd::ParseComName("COM" + std::to_string(*com)) == com);
    }
    if (const auto com = cd::ParseAnyComName(text)) {
        FUZZ_CHECK(*com >= 1 && *com <= cd::kHighestComNumber);
        FUZZ_CHECK(cd::ParseAnyComName("COM" + std::to_string(*com)) == com);
        FUZZ_CHECK(!cd::IsNetworkPortName(text) && !cd::IsWin32DevicePath(text));
    }
    return 0;
}
