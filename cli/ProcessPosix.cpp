#include "ProcessPlatform.h"

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace cd::cli {

void IgnoreHangUpSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
}

std::string ProgramFolder(const char* argv0) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        const std::string given = argv0 != nullptr ? argv0 : "";
        if (given.find('/') == std::string::npos)
            return {};
        path = std::filesystem::absolute(given, error);
        if (error)
            return {};
    }
    return path.parent_path().string();
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace cd::cli
