// `counterctl number 00-FF 42` end to end against boardsim --baud 9600: on the pty itself and
// through ser2net on loopback (raw TCP and RFC 2217). The time runs from starting counterctl to
// boardsim's log line of the 256th frame, beside the wire time of the frames' bytes. Needs
// ser2net for the network figures; runs about 25 s; not a test.
#include "serial/Frames.h"
#include "tests/e2e/Process.h"
#include "tests/support/Ser2net.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoards = 256;
constexpr double kLimitFactor = 1.1;

// What 256 frames of `number XX 42` take on a 9600 8N1 line: ten bits a byte.
double WireSeconds() {
    std::size_t bytes = 0;
    for (int id = 0; id < kBoards; ++id)
        bytes += cd::frames::SetNumber(id, 42).size();
    return static_cast<double>(bytes) * 10.0 / 9600.0;
}

// False when the run did not deliver every frame.
bool Measure(const char* what, cd::test::Simulator& sim, const std::string& port) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    const pid_t pid =
        cd::test::Spawn(COUNTERCTL_PATH, {"--port", port, "number", "00-FF", "42"}, quiet, quiet);
    ::close(quiet);
    int frames = 0;
    auto last = start;
    while (frames < kBoards) {
        const std::string line = sim.nextLine(10'000);
        if (line.empty())
            break;
        if (line.find(" DA ") != std::string::npos) {
            ++frames;
            last = Clock::now();
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto exited = Clock::now();
    const double seconds = std::chrono::duration<double>(last - start).count();
    const double wire = WireSeconds();
    const bool ok = frames == kBoards && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    seconds <= kLimitFactor * wire;
    std::printf("%-34s %3d frames in %6.3f s (counterctl exited after %6.3f s)  wire %6.3f s  "
                "x%.3f  limit x%.2f  %s\n",
                what, frames, seconds, std::chrono::duration<double>(exited - start).count(), wire,
                seconds / wire, kLimitFactor, ok ? "ok" : "OVER");
    return ok;
}

} // namespace

int main() {
    bool ok = true;
    {
        cd::test::Simulator sim(BOARDSIM_PATH, {"--baud", "9600"});
        if (sim.tty().empty()) {
            std::fprintf(stderr, "boardsim did not start\n");
            return 1;
        }
        ok = Measure("number 00-FF 42, local pty", sim, sim.tty()) && ok;
    }
    if (cd::test::Ser2netPath().empty()) {
        std::fprintf(stderr, "ser2net is not installed: no network figures\n");
        return 1;
    }
    for (const char* scheme : {"tcp", "rfc2217"}) {
        cd::test::Simulator sim(BOARDSIM_PATH, {"--baud", "9600"});
        cd::test::Ser2net server(sim.tty());
        if (!server.ready()) {
            std::fprintf(stderr, "ser2net did not start\n");
            return 1;
        }
        const std::string what = std::string("number 00-FF 42, ser2net ") +
                                 (std::string(scheme) == "tcp" ? "raw" : "RFC 2217");
        ok = Measure(what.c_str(), sim, server.name(scheme)) && ok;
    }
    return ok ? 0 : 1;
}
