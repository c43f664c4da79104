// Measures what the line's timing promises: every pause and time-out lasts its value and at most
// 20 ms longer, waiting never spins, and how quickly counterctl gets its frame onto the line.
// Runs on real time (about 40 s); not a test.
#include "BenchSupport.h"
#include "core/port/SerialDevicePosix.h"
#include "core/protocol/Commands.h"
#include "core/protocol/SerialLink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs each timing measurement in turn, with the real serial code on the slave end of a
// pseudo-terminal and the bench holding the master end. The measurements share no state: each that
// needs a line makes its own Pty and, except for the counterctl one, its own device, clock and
// link. Verdicts appear only in the printed text, as the exit status is 0 whatever the figures
// say.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using cd::bench::CpuSeconds;
using cd::bench::Pty;

// Judges the extremes, not the average, so one early or late sample is enough to fail. With
// nominal 50, samples from 50 up to and including 70 pass, and 49.9 fails. `samples` must not be
// empty, since both iterators are dereferenced.
void Report(const char* what, int nominal, const std::vector<double>& samples) {
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    std::printf("%-34s %5d ms  min %8.2f  max %8.2f  overshoot %+6.2f..%+6.2f ms  %s\n", what,
                nominal, *lo, *hi, *lo - nominal, *hi - nominal,
                (*lo >= nominal && *hi <= nominal + 20) ? "ok" : "OUT OF BOUNDS");
}

void Pauses() {
    cd::SteadyClock clock;
    for (const int ms : {cd::kModuleLeadMs, cd::kRetryPauseMs, cd::kModuleGuardMs}) {
        std::vector<double> samples;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            clock.waitProcessingEvents(ms);
            samples.push_back(MsSince(start));
        }
        Report("pause", ms, samples);
    }
}

void ReadTimeOut() {
    Pty pty;
    cd::PosixSerialDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&](int) { return pty.slave; });
    link.OpenComPort(1, 9600);
    std::vector<double> samples;
    for (int i = 0; i < 3; ++i) {
        char c = 0;
        const auto start = Clock::now();
        // Nothing is written to the master end, so each read runs into its time-out; only the
        // duration counts, not the result.
        link.ReadComByte(c);
        samples.push_back(MsSince(start));
    }
    Report("one-byte read time-out", cd::SerialLink::kReadTimeoutMs, samples);
    link.CloseComPort();
}

void ReplyByteLimit() {
    Pty pty;
    cd::PosixSerialDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&](int) { return pty.slave; });
    link.OpenComPort(1, 9600);
    // One byte 20 ms inside the limit and one 20 ms past it: the first should print "accepted",
    // the second "refused".
    for (const int at : {1880, 1920}) {
        std::thread sender([&] { pty.sendAfter(at, 'A'); });
        std::string reply;
        const bool ok = link.ReadReplyBytes(1, reply);
        // The thread holds references to `at` and `pty`, so it must end before the next round.
        sender.join();
        std::printf("reply byte at %4d ms (limit 1900)  %s\n", at, ok ? "accepted" : "refused");
    }
    link.CloseComPort();
}

void ModuleWindow() {
    Pty pty;
    cd::PosixSerialDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&](int) { return pty.slave; });
    std::vector<double> samples;
    for (int i = 0; i < 3; ++i) {
        link.OpenComPort(1, 9600);
        // Two bytes that are not "OK", at 1050 and 2100 ms: the window closes right after.
        std::thread sender([&] {
            pty.sendAfter(1050, 'x');
            pty.sendAfter(1050, 'y');
        });
        const auto start = Clock::now();
        link.AwaitModuleOk();
        samples.push_back(MsSince(start));
        // Joined after the sample is taken, so waiting for the sender does not count, and before
        // the port closes under it.
        sender.join();
        link.CloseComPort();
    }
    Report("module answer window", cd::SerialLink::kModuleAnswerWindowMs, samples);
}

void SilentStatusQuery() {
    Pty pty;
    cd::PosixSerialDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&](int) { return pty.slave; });
    // No board answers, so the command spends its time waiting. A wait that spun would drive the
    // CPU time up towards the wall time.
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    const auto result = cd::RunReplyCommand(link, 1, cd::StatusExchange(5), {});
    const double wall = MsSince(start) / 1000.0;
    std::printf(
        "status query, silent board: %d attempts, wall %.3f s, cpu %.4f s (limit 0.1 s) %s\n",
        result.attempts, wall, CpuSeconds() - cpu0, CpuSeconds() - cpu0 < 0.1 ? "ok" : "TOO MUCH");
}

void CounterctlStartup(const char* counterctl) {
    std::vector<double> samples;
    for (int i = 0; i < 20; ++i) {
        Pty pty;
        std::string port = pty.slave;
        const char* argv[] = {counterctl, "--port", port.c_str(), "reset", "05", nullptr};
        pid_t pid = 0;
        // Taken before the spawn, so loading and starting the program is part of the figure.
        const auto start = Clock::now();
        if (posix_spawn(&pid, counterctl, nullptr, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            std::printf("cannot start %s\n", counterctl);
            return;
        }
        std::size_t got = 0;
        double lastByte = 0;
        // A read may return only part of the frame, so the bytes are added up and `lastByte` is
        // overwritten until the 18th has arrived. The 3 s limit applies to each wait, not to the
        // whole frame.
        while (got < 18) {
            pollfd pfd{pty.master, POLLIN, 0};
            if (poll(&pfd, 1, 3000) <= 0)
                break;
            char buf[64];
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
            lastByte = MsSince(start);
        }
        int status = 0;
        // Reaps the child while its terminal is still open, so runs never overlap.
        waitpid(pid, &status, 0);
        // A run that broke off early is left out rather than counted as a fast one.
        if (got == 18)
            samples.push_back(lastByte);
    }
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    // With all 20 runs kept, index 10 is the upper of the two middle values.
    std::printf(
        "counterctl start to last frame byte: median %.2f ms, min %.2f, max %.2f (%zu runs)\n",
        samples[samples.size() / 2], samples.front(), samples.back(), samples.size());
}

} // namespace

int main(int argc, char** argv) {
    Pauses();
    ReadTimeOut();
    ReplyByteLimit();
    ModuleWindow();
    SilentStatusQuery();
    CounterctlStartup(argc > 1 ? argv[1] : COUNTERCTL_PATH);
    return 0;
}
