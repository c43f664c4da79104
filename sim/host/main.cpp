/*
 * Turns the command line into one of four outcomes: print the usage, print the version, report a
 * usage error, or run the simulator. A run goes to the window host or the plain pseudo-terminal
 * host, and what that host returns becomes the exit status.
 */
#include "boardsim/options.hpp"
#include "pty_host.hpp"
#include "version/Version.h"

#ifdef BOARDSIM_VIEW
#include "view/run_view.hpp"
#endif

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto command_line = boardsim::parse_command_line(args);
    switch (command_line.action) {
    case boardsim::CommandLine::Action::help:
        std::fputs(boardsim::usage_text().c_str(), stdout);
        return 0;
    case boardsim::CommandLine::Action::version:
        std::printf("boardsim %s\n", cd::kVersion);
        return 0;
    case boardsim::CommandLine::Action::usage_error:
        std::fprintf(stderr, "boardsim: %s\nTry 'boardsim --help'.\n", command_line.error.c_str());
        return 2;
    case boardsim::CommandLine::Action::run:
        break;
    }
    if (command_line.options.view) {
#ifdef BOARDSIM_VIEW
        return boardsim::view::run_view_host(command_line.options, argc, argv);
#else
        // Same status as a usage error; an unavailable window does not fall back to a run without
        // one.
        std::fputs("boardsim: --view is not available: this build has no window support\n", stderr);
        return 2;
#endif
    }
    return boardsim::run_pty_host(command_line.options);
}
