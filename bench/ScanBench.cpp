// The bus scan on boardsim's 9600-baud line, each figure beside the limit the line itself sets
// (ten bits a byte: the 15-byte query 15.6 ms, the 10-byte reply 10.4 ms).
//   build/<preset>/bin/bench_scan
#include "BenchSupport.h"
#include "core/bus/Scan.h"
#include "core/port/PortDevice.h"
#include "tests/e2e/Process.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kQueryMs = 15 * 10 * 1000.0 / 9600;
constexpr double kReplyMs = 10 * 10 * 1000.0 / 9600;

struct Figures {
    double wallMs = 0;
    double cpuMs = 0;
    std::size_t found = 0;
};

Figures Scan(const std::vector<std::string>& boardsimArgs, int windowMs) {
    cd::test::Simulator sim(BOARDSIM_PATH, boardsimArgs);
    if (sim.tty().empty()) {
        std::fprintf(stderr, "boardsim did not start\n");
        std::exit(1);
    }
    const std::string tty = sim.tty();
    cd::PortDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&tty](int) { return tty; });
    cd::scan::Request request;
    for (int id = 0; id <= 0xFF; ++id)
        request.ids.push_back(id);
    request.windowMs = windowMs;
    const double cpu0 = cd::bench::CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const cd::scan::Result result = cd::scan::Run(link, request, {});
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = cd::bench::CpuSeconds();
    if (result.end != cd::scan::End::Completed) {
        std::fprintf(stderr, "scan failed: %s\n", result.error.c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), (cpu1 - cpu0) * 1000,
            result.boards.size()};
}

bool Report(const char* what, double value, double limit, const char* unit) {
    const bool ok = value <= limit;
    std::printf("%-52s %9.1f %s  limit %9.1f %s  %s\n", what, value, unit, limit, unit,
                ok ? "ok" : "OVER");
    return ok;
}

} // namespace

int main() {
    bool ok = true;
    const Figures full = Scan({"--baud", "9600", "--turnaround", "5", "--quiet"}, 30);
    std::printf("256 boards answering after 5 ms: %zu found\n", full.found);
    ok = Report("  scan time", full.wallMs, 1.15 * 256 * (kQueryMs + kReplyMs + 5), "ms") && ok;
    ok = Report("  CPU, % of one core", 100 * full.cpuMs / full.wallMs, 5, "% ") && ok;
    ok = full.found == 256 && ok;

    const Figures empty = Scan({"--baud", "9600", "--silent", "all", "--quiet"}, 30);
    std::printf("no board answering, window 30 ms: %zu found\n", empty.found);
    ok = Report("  scan time", empty.wallMs, 1.1 * 256 * (kQueryMs + 30), "ms") && ok;
    ok = Report("  CPU, % of one core", 100 * empty.cpuMs / empty.wallMs, 5, "% ") && ok;
    ok = empty.found == 0 && ok;
    return ok ? 0 : 1;
}
