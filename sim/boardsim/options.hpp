#pragma once

#include "boardsim/bus.hpp"

#include <optional>
#include <string>
#include <vector>

namespace boardsim {

struct Options {
    BusConfig bus;
    std::optional<std::string> link;
    bool quiet = false;
    // Bits per second of the simulated line (8N1); 0 keeps the pseudo-terminal instant.
    int baud = 0;
    // The line hands every byte back to the port as it crosses, as an adapter that hears itself.
    bool echo = false;
    // Bytes reach the port in bursts every this many milliseconds, as through a USB adapter's
    // latency timer; 0: as they come.
    int usb_latency_ms = 0;
    // Show the boards in a window beside the log; closing it stops the simulator.
    bool view = false;
};

struct CommandLine {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    Options options;
    std::string error; // for usage_error
};

// Arguments without the program name. Accepts "--opt value" and "--opt=value".
CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text();

} // namespace boardsim
