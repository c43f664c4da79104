#pragma once

#include "boardsim/options.hpp"

namespace boardsim::view {

// The simulator with its window: runs until the window is closed or a stop signal comes.
int run_view_host(const Options& options, int& argc, char** argv);

} // namespace boardsim::view
