#pragma once

#include "boardsim/options.hpp"

namespace boardsim {

// Runs the simulator on a new pseudo-terminal until SIGINT or SIGTERM. Returns the exit code.
int run_pty_host(const Options& options);

} // namespace boardsim
