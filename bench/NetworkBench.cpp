// A status query on a local pty against the same query through ser2net on loopback (raw TCP and
// RFC 2217), wall time and this process's CPU time per query. boardsim answers on the pty in
// every case; then a read that gets nothing, in each case. Needs ser2net (scripts/deps installs
// it); runs about 25 s; not a test.
#include "BenchSupport.h"
#include "core/port/PortDevice.h"
#include "core/protocol/Commands.h"
#include "core/protocol/SerialLink.h"
#include "tests/support/Ser2net.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void Measure(const char* what, const std::string& port, int rounds) {
    cd::PortDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&port](int) { return port; });
    std::vector<double> wall;
    int ok = 0;
    const double cpuBefore = cd::bench::CpuSeconds();
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const cd::CommandResult r = cd::RunReplyCommand(link, 1, cd::StatusExchange(0x05), {});
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ok += r.outcome == cd::Outcome::Ok ? 1 : 0;
    }
    const double cpuMs = (cd::bench::CpuSeconds() - cpuBefore) * 1000.0 / rounds;
    std::sort(wall.begin(), wall.end());
    std::printf("%-28s %3d/%d ok  wall median %7.2f ms  min %7.2f  max %7.2f  cpu %5.2f ms\n", what,
                ok, rounds, wall[wall.size() / 2], wall.front(), wall.back(), cpuMs);
}

// A read that gets nothing lasts the read time-out, over the network as on a local port.
void MeasureTimeOut(const char* what, const std::string& port, int rounds) {
    cd::PortDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&port](int) { return port; });
    std::vector<double> wall;
    const double cpuBefore = cd::bench::CpuSeconds();
    for (int i = 0; i < rounds; ++i) {
        if (link.OpenComPort(1, 9600) < 0) {
            std::printf("%-28s open failed: %s\n", what, link.lastOpenError().c_str());
            return;
        }
        link.SendFrameText("<ID07><QA>12<E>"); // board 07 is silent
        char byte = 0;
        const auto start = Clock::now();
        link.ReadComByte(byte);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        link.CloseComPort();
    }
    const double cpuMs = (cd::bench::CpuSeconds() - cpuBefore) * 1000.0 / rounds;
    const auto [lo, hi] = std::minmax_element(wall.begin(), wall.end());
    std::printf("%-28s read time-out 2000 ms: min %8.2f  max %8.2f  cpu %5.2f ms  %s\n", what, *lo,
                *hi, cpuMs, (*lo >= 2000 && *hi <= 2020) ? "ok" : "OUT OF BOUNDS");
}

} // namespace

int main() {
    constexpr int kRounds = 50;
    cd::test::Simulator sim(BOARDSIM_PATH, {"--quiet", "--silent", "07"});
    if (sim.tty().empty()) {
        std::fprintf(stderr, "boardsim did not start\n");
        return 1;
    }
    Measure("status, local pty", sim.tty(), kRounds);
    if (cd::test::Ser2netPath().empty()) {
        std::fprintf(stderr, "ser2net is not installed: no network figures\n");
        return 1;
    }
    cd::test::Ser2net server(sim.tty());
    if (!server.ready()) {
        std::fprintf(stderr, "ser2net did not start\n");
        return 1;
    }
    Measure("status, ser2net raw TCP", server.raw(), kRounds);
    Measure("status, ser2net RFC 2217", server.rfc2217(), kRounds);
    constexpr int kTimeOuts = 3;
    MeasureTimeOut("silent, local pty", sim.tty(), kTimeOuts);
    MeasureTimeOut("silent, ser2net raw TCP", server.raw(), kTimeOuts);
    MeasureTimeOut("silent, ser2net RFC 2217", server.rfc2217(), kTimeOuts);
    return 0;
}
