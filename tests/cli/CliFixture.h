#pragma once

// The command line run in-process against the scripted device on a virtual clock.
#include "cli/Counterctl.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace cd::cli {

struct Cli : ::testing::Test {
    test::VirtualClock clock;
    test::ScriptedDevice device{clock};
    std::ostringstream out;
    std::ostringstream err;

    int run(std::vector<std::string> args) { return cli::Run(args, device, clock, out, err); }
};

} // namespace cd::cli
