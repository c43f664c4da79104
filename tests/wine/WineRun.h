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

// Runs `path` with `input` (a few lines: they fit in the pipe) on its standard input, as
// RunProgram does otherwise.
inline Finished RunWithInput(const std::string& path, const std::vector<std::string>& args,
                             const std::string& input) {
    int inPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return {};
    const bool written =
        write(inPipe[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(inPipe[1]);
    // The child inherits standard input: the pipe stands in for it while the child starts.
    const int saved = dup(0);
    dup2(inPipe[0], 0);
    close(inPipe[0]);
    Finished f = written ? RunProgram(path, args) : Finished{};
    dup2(saved, 0);
    close(saved);
    return f;
}

// Whether COM<n> of the Wine session leads to `link`; the session start script maps COM1 to
// <CD_WINE_PORTS>/counterctl-com1, COM3 to <CD_WINE_PORTS>/probe-com3 and COM12 to
// <CD_WINE_PORTS>/counterctl-com12.
inline bool ComPortMappedTo(int n, const std::string& link) {
    const std::filesystem::path device =
        std::filesystem::path(Setting("WINEPREFIX")) / "dosdevices" / ("com" + std::to_string(n));
    std::error_code error;
    return std::filesystem::read_symlink(device, error) == link;
}

} // namespace cd::test
