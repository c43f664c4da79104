#include "Counterctl.h"
#include "ProcessPlatform.h"

#include "serial/LocalSerialDevice.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    cd::cli::IgnoreHangUpSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    cd::cli::ProcessContext context;
    context.programFolder = cd::cli::ProgramFolder(argc > 0 ? argv[0] : nullptr);
    context.settings = cd::SettingsEnvironmentOfProcess();
    if (const char* port = std::getenv("COUNTERCTL_PORT"))
        context.portVariable = port;
    context.errIsTerminal = cd::cli::StandardErrorIsTerminal();
    cd::LocalSerialDevice device;
    cd::SteadyClock clock;
    return cd::cli::Run(args, device, clock, std::cout, std::cerr, context);
}
