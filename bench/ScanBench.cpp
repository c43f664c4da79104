// The bus scan on boardsim's 9600-baud line, each figure beside the limit the line itself sets
// (ten bits a byte: the 15-byte query 15.6 ms, the 10-byte reply 10.4 ms), and through a network
// server that passes the replies on late, the default window against the best --window.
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

// A value equal to the limit still passes.
bool Report(const char* what, double value, double limit, const char* unit) {
    const bool ok = value <= limit;
    std::printf("%-52s %9.1f %s  limit %9.1f %s  %s\n", what, value, unit, limit, unit,
                ok ? "ok" : "OVER");
    return ok;
}

Figures ScanPort(const std::string& port, int lastId, int windowMs) {
    cd::PortDevice device;
    cd::SteadyClock clock;
    cd::SerialLink link(device, clock, [&port](int) { return port; });
    cd::scan::Request request;
    for (int id = 0; id <= lastId; ++id)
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

Figures Scan(const std::vector<std::string>& boardsimArgs, int windowMs) {
    cd::test::Simulator sim(BOARDSIM_PATH, boardsimArgs);
    if (sim.tty().empty()) {
        std::fprintf(stderr, "boardsim did not start\n");
        std::exit(1);
    }
    return ScanPort(sim.tty(), 0xFF, windowMs);
}

// IDs 00-3F with the boards `ids` on the line, behind the RFC 2217 server of the Python serial
// library (tests/support/rfc2217_server.py with `serverArgs`): the default window, which widens
// once replies come late, against the best of a few --window values. False when the server cannot
// run here or the default is over 1.2 times the best.
bool LateServer(const char* what, const std::vector<std::string>& serverArgs,
                const std::string& ids = "00-3F", std::size_t boards = 64) {
    const std::string python = "/usr/bin/python3";
    const auto scan = [&](int windowMs) {
        cd::test::Simulator sim(BOARDSIM_PATH, {"--baud", "9600", "--ids", ids, "--quiet"});
        std::vector<std::string> args = {RFC2217_SERVER_PATH, sim.tty()};
        args.insert(args.end(), serverArgs.begin(), serverArgs.end());
        cd::test::Simulator server(python, args);
        if (sim.tty().empty() || server.tty().empty()) {
            std::fprintf(stderr, "boardsim or the RFC 2217 server did not start (python3-serial "
                                 "installed?)\n");
            std::exit(1);
        }
        return ScanPort("rfc2217://127.0.0.1:" + server.tty(), 0x3F, windowMs);
    };
    std::printf("%zu boards on IDs 00-3F behind an RFC 2217 server on pyserial, %s:\n", boards,
                what);
    const Figures byDefault = scan(cd::scan::kDefaultWindowMs);
    std::printf("  default window (%d ms)  %8.1f ms  %zu found\n", cd::scan::kDefaultWindowMs,
                byDefault.wallMs, byDefault.found);
    double best = 0;
    int bestWindow = 0;
    for (const int window : {45, 50, 60, 80, 120, 200}) {
        const Figures f = scan(window);
        std::printf("  --window %-3d            %8.1f ms  %zu found\n", window, f.wallMs, f.found);
        if (f.found == boards && (best == 0 || f.wallMs < best)) {
            best = f.wallMs;
            bestWindow = window;
        }
    }
    std::printf("  default against the best (--window %d): x%.2f\n", bestWindow,
                byDefault.wallMs / best);
    return Report("  default window's scan time", byDefault.wallMs, 1.2 * best, "ms") &&
           byDefault.found == boards;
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
    ok =
        Report("  scan time (11.7 s +-10%)", empty.wallMs, 1.1 * 256 * (kQueryMs + 30), "ms") && ok;
    ok = empty.wallMs >= 0.9 * 256 * (kQueryMs + 30) && ok;
    ok = Report("  CPU, % of one core", 100 * empty.cpuMs / empty.wallMs, 5, "% ") && ok;
    ok = empty.found == 0 && ok;

    // The server's own way: each reply's rest held back until its first byte is acknowledged.
    ok = LateServer("replies in pieces", {}) && ok;
    ok = LateServer("whole replies 40 ms late", {"--nodelay", "--late-ms", "40"}) && ok;
    // Most IDs silent: each costs the window, widened or given.
    ok = LateServer("replies in pieces", {}, "00-07", 8) && ok;
    return ok ? 0 : 1;
}
