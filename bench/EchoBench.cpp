// The bus scan of 00-FF on boardsim's 9600-baud line through an adapter that echoes every byte
// (boardsim --echo) and through a USB adapter's 16 ms latency timer (--usb-latency 16), each
// against the same scan on a plain line, measured in one run with the scan's default options.
// The scans take turns, so a machine that slows down meanwhile weighs on each alike.
//   build/<preset>/bin/bench_echo [ROUNDS]   (default 2; the best of each is compared)
#include "core/bus/Scan.h"
#include "core/platform/Clock.h"
#include "core/port/PortDevice.h"
#include "tests/e2e/Process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Line {
    const char* name;
    std::vector<std::string> args; // boardsim's, beside the common ones
    double limit;                  // against the plain line; 0: the plain line itself
    double bestMs = 0;
    std::size_t fewestFound = 256;
};

// One scan of 00-FF with the default window; its time in ms and the boards found.
std::pair<double, std::size_t> ScanOnce(const std::vector<std::string>& lineArgs) {
    std::vector<std::string> args = lineArgs;
    args.insert(args.end(), {"--baud", "9600", "--turnaround", "5", "--quiet"});
    cd::test::Simulator sim(BOARDSIM_PATH, args);
    if (sim.tty().empty()) {
        std::fprintf(stderr, "boardsim did not start\n");
        std::exit(1);
    }
    cd::PortDevice device;
    cd::SteadyClock clock;
    const std::string port = sim.tty();
    cd::SerialLink link(device, clock, [&port](int) { return port; });
    cd::scan::Request request;
    for (int id = 0; id <= 0xFF; ++id)
        request.ids.push_back(id);
    const auto t0 = std::chrono::steady_clock::now();
    const cd::scan::Result result = cd::scan::Run(link, request, {});
    const auto t1 = std::chrono::steady_clock::now();
    if (result.end != cd::scan::End::Completed) {
        std::fprintf(stderr, "scan failed: %s\n", result.error.c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), result.boards.size()};
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20) : 2;
    std::vector<Line> lines = {
        {"plain line", {}, 0},
        {"adapter that echoes (--echo)", {"--echo"}, 1.05},
        {"USB latency timer 16 ms (--usb-latency 16)", {"--usb-latency", "16"}, 1.3}};
    for (int round = 1; round <= rounds; ++round) {
        for (Line& line : lines) {
            const auto [ms, found] = ScanOnce(line.args);
            std::printf("round %d  %-44s %8.1f ms  %3zu found\n", round, line.name, ms, found);
            line.bestMs = line.bestMs == 0 ? ms : std::min(line.bestMs, ms);
            line.fewestFound = std::min(line.fewestFound, found);
        }
    }
    bool ok = true;
    const double plain = lines.front().bestMs;
    std::printf("\nscan of 00-FF, 256 boards, best of %d:\n", rounds);
    for (const Line& line : lines) {
        const double ratio = line.bestMs / plain;
        const bool within = line.limit == 0 || ratio <= line.limit;
        const bool all = line.fewestFound == 256;
        std::printf("  %-44s %8.1f ms  x%.3f", line.name, line.bestMs, ratio);
        if (line.limit > 0)
            std::printf("  limit x%.2f", line.limit);
        std::printf("  %s%s\n", within ? "ok" : "OVER", all ? "" : "  (boards missing)");
        ok = ok && within && all;
    }
    return ok ? 0 : 1;
}
