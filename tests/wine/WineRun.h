#pragma once

// Runs Windows programs under Wine from a Linux test, and maps a Wine COM port to a pty.
#include "tests/e2e/Process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace cd::test {

// Set by ctest for the Windows build's tests; empty when the test runs elsewhere.
inline std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline std::string Wine() {
    return Setting("CD_WINE");
}

// Points COM<n> of the Wine session at `link` (a path that leads to a pty). A running session
// takes a changed mapping at once (its device manager watches the key); a session that starts
// later only takes mappings whose target is there then. Either way the port's DOS device link
// shows when it is in place, so the wait ends there.
inline bool MapComPort(int n, const std::string& link) {
    const std::string name = "COM" + std::to_string(n);
    const Finished added = RunProgram(
        Wine(), {"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", name, "/d", link, "/f"});
    if (added.exitCode != 0)
        return false;
    const std::filesystem::path device =
        std::filesystem::path(Setting("WINEPREFIX")) / "dosdevices" / ("com" + std::to_string(n));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (std::filesystem::read_symlink(device, error) == link)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace cd::test
