#pragma once

// Runs Windows programs under Wine from a Linux test, and maps a Wine COM port to a pty.
#include "tests/e2e/Process.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace cd::test {

// Set by ctest for the Windows build's tests; empty when the test runs elsewhere.
inline std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline std::string Wine() {
    return Setting("CD_WINE");
}

// Whether COM<n> of the Wine session leads to `link`; the session start script maps COM1 to
// <CD_WINE_PORTS>/counterctl-com1 and COM3 to <CD_WINE_PORTS>/probe-com3.
inline bool ComPortMappedTo(int n, const std::string& link) {
    const std::filesystem::path device =
        std::filesystem::path(Setting("WINEPREFIX")) / "dosdevices" / ("com" + std::to_string(n));
    std::error_code error;
    return std::filesystem::read_symlink(device, error) == link;
}

} // namespace cd::test
