#include "Counterctl.h"

#include "serial/PortDevice.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

// Where this program lies, as the kernel knows it, so a symlink or a PATH lookup does not hide
// it; empty when that cannot be told.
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

} // namespace

int main(int argc, char** argv) {
    // A board or module that vanished mid-command must not kill us with SIGPIPE/SIGHUP.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    cd::cli::ProcessContext context;
    context.programFolder = ProgramFolder(argc > 0 ? argv[0] : nullptr);
    context.settings = cd::SettingsEnvironmentOfProcess();
    if (const char* port = std::getenv("COUNTERCTL_PORT"))
        context.portVariable = port;
    context.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    cd::PortDevice device;
    cd::SteadyClock clock;
    return cd::cli::Run(args, device, clock, std::cout, std::cerr, context);
}
