// `counterctl number 00-FF 42` end to end against boardsim --baud 9600: on the pty itself and
// through ser2net on loopback (raw TCP and RFC 2217). The time runs from starting counterctl to
// boardsim's log line of the 256th frame, beside the wire time of the frames' bytes. Needs
// ser2net for the network figures; beside each figure, the same frames with one open per board
// as lists were sent before; runs about 70 s; not a test.
#include "core/port/PortDevice.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "core/protocol/SerialLink.h"
#include "tests/e2e/Process.h"
#include "tests/support/Ser2net.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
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

// Frames of `number XX 42` that boardsim logs from `start` on; the time of the last one.
int CountFrames(cd::test::Simulator& sim, Clock::time_point& last) {
    int frames = 0;
    while (frames < kBoards) {
        const std::string line = sim.nextLine(10'000);
        if (line.empty())
            break;
        if (line.find(" DA ") != std::string::npos) {
            ++frames;
            last = Clock::now();
        }
    }
    return frames;
}

void Print(const char* what, int frames, double seconds, double exitedAfter, bool limited) {
    const double wire = WireSeconds();
    const bool ok = frames == kBoards && (!limited || seconds <= kLimitFactor * wire);
    std::printf("%-52s %3d frames in %6.3f s (done after %6.3f s)  wire %6.3f s  x%.3f  %s\n", what,
                frames, seconds, exitedAfter, wire, seconds / wire,
                !limited ? "(for comparison)"
                : ok     ? "ok, limit x1.10"
                         : "OVER the limit x1.10");
}

// counterctl itself, as a user runs it. False when it did not deliver every frame in time.
bool Measure(const std::string& what, cd::test::Simulator& sim, const std::string& port) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    const pid_t pid =
        cd::test::Spawn(COUNTERCTL_PATH, {"--port", port, "number", "00-FF", "42"}, quiet, quiet);
    ::close(quiet);
    auto last = start;
    const int frames = CountFrames(sim, last);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(last - start).count();
    Print(what.c_str(), frames, seconds,
          std::chrono::duration<double>(Clock::now() - start).count(), true);
    return frames == kBoards && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           seconds <= kLimitFactor * WireSeconds();
}

// The same frames with an open and a close around each, as every list was sent before.
void MeasureOpenPerBoard(const std::string& what, cd::test::Simulator& sim,
                         const std::string& port) {
    const auto start = Clock::now();
    Clock::time_point finished;
    std::thread sender([&] {
        cd::PortDevice device;
        cd::SteadyClock clock;
        cd::SerialLink link(device, clock, [&port](int) { return port; });
        for (int id = 0; id < kBoards; ++id)
            cd::RunPlainCommand(link, 1, [id] { return cd::frames::SetNumber(id, 42); }, {});
        finished = Clock::now();
    });
    auto last = start;
    const int frames = CountFrames(sim, last);
    sender.join();
    Print((what + ", one open per board").c_str(), frames,
          std::chrono::duration<double>(last - start).count(),
          std::chrono::duration<double>(finished - start).count(), false);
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
        MeasureOpenPerBoard("number 00-FF 42, local pty", sim, sim.tty());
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
        ok = Measure(what, sim, server.name(scheme)) && ok;
        MeasureOpenPerBoard(what, sim, server.name(scheme));
    }
    return ok ? 0 : 1;
}
