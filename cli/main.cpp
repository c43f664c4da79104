#include "Counterctl.h"

#include "serial/PosixSerialDevice.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    // A board or module that vanished mid-command must not kill us with SIGPIPE/SIGHUP.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    cd::PosixSerialDevice device;
    cd::SteadyClock clock;
    return cd::cli::Run(args, device, clock, std::cout, std::cerr);
}
