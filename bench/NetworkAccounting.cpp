// Every frame accounted for: counterctl runs N commands through a real ser2net (raw TCP, then
// RFC 2217) to boardsim, one process each, and each `number` frame is looked for in what the
// simulator received. A command that exited 0 and whose frame never arrived is a lost frame;
// one that failed is reported failed, whether its frame arrived or not. Every tenth command is a
// status query. Needs ser2net; about 10 minutes for the default 3,500 a mode; not a test.
//   bench_network_accounting [commands per mode]
// COUNTERCTL and BOARDSIM name other builds of the two programs (a copy that a rebuild during
// the long run leaves alone).
#include "tests/support/Ser2net.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Tally {
    int numbersOk = 0, numbersOkArrived = 0, numbersFailed = 0, numbersFailedArrived = 0;
    int statusOk = 0, statusFailed = 0, statusAnswered = 0;
    int unexpected = 0;
    std::map<std::string, int> failures; // first line of each failure's message, counted
    double seconds = 0;
};

std::string Program(const char* variable, const char* built) {
    const char* other = std::getenv(variable);
    return other != nullptr && *other != '\0' ? other : built;
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // The loopback port differs per run; the reason is what counts.
    if (const auto at = line.find("://"); at != std::string::npos)
        if (const auto end = line.find('\'', at); end != std::string::npos)
            line.replace(at, end - at, "://...");
    return line;
}

Tally Run(const std::string& port, int commands, cd::test::Simulator& sim) {
    Tally t;
    std::map<std::string, bool> numbersSent; // the line the simulator logs -> exit 0
    std::set<std::string> seen;
    const auto drain = [&] {
        for (const std::string& line : sim.drain(400)) {
            const std::string key = line.substr(0, 17);
            if (line.find(" QA  status") != std::string::npos)
                ++t.statusAnswered;
            else if (numbersSent.count(key) == 0 || !seen.insert(key).second)
                ++t.unexpected; // not sent, or received twice
        }
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < commands; ++i) {
        char id[3];
        std::snprintf(id, sizeof id, "%02X", i % 256);
        std::vector<std::string> args = {"--port", port};
        const bool status = i % 10 == 9;
        char expected[32];
        if (status) {
            args.insert(args.end(), {"status", "05"});
        } else {
            args.insert(args.end(), {"number", id, std::to_string(i)});
            std::snprintf(expected, sizeof expected, "%s DA  count %04d", id, i);
        }
        const cd::test::Finished r =
            cd::test::RunProgram(Program("COUNTERCTL", COUNTERCTL_PATH), args);
        const bool ok = r.exitCode == 0;
        if (status)
            ++(ok ? t.statusOk : t.statusFailed);
        else
            numbersSent[expected] = ok;
        if (!ok)
            ++t.failures[FirstLine(r.err)];
        if (i % 50 == 49 || i + 1 == commands)
            drain();
    }
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& [line, ok] : numbersSent) {
        const bool arrived = seen.count(line) != 0;
        if (ok) {
            ++t.numbersOk;
            t.numbersOkArrived += arrived ? 1 : 0;
            if (!arrived)
                std::printf("  LOST: '%s' exited 0 and never arrived\n", line.c_str());
        } else {
            ++t.numbersFailed;
            t.numbersFailedArrived += arrived ? 1 : 0;
        }
    }
    return t;
}

void Print(const char* mode, const Tally& t) {
    const int numbers = t.numbersOk + t.numbersFailed;
    std::printf("%s: %d commands in %.0f s\n", mode, numbers + t.statusOk + t.statusFailed,
                t.seconds);
    std::printf("  number: %d sent, %d of them received (%d lost); %d reported failed (%d of those "
                "arrived all the same)\n",
                t.numbersOk, t.numbersOkArrived, t.numbersOk - t.numbersOkArrived, t.numbersFailed,
                t.numbersFailedArrived);
    std::printf("  status: %d answered (simulator saw %d queries), %d reported failed\n",
                t.statusOk, t.statusAnswered, t.statusFailed);
    std::printf("  unexpected simulator lines: %d\n", t.unexpected);
    for (const auto& [message, count] : t.failures)
        std::printf("  failed %dx: %s\n", count, message.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int commands = argc > 1 ? std::stoi(argv[1]) : 3500;
    if (cd::test::Ser2netPath().empty()) {
        std::fprintf(stderr, "ser2net is not installed\n");
        return 1;
    }
    cd::test::Simulator sim(Program("BOARDSIM", BOARDSIM_PATH), {});
    cd::test::Ser2net server(sim.tty());
    if (sim.tty().empty() || !server.ready()) {
        std::fprintf(stderr, "boardsim or ser2net did not start\n");
        return 1;
    }
    sim.drain(200);
    const Tally raw = Run(server.raw(), commands, sim);
    Print("raw TCP", raw);
    std::fflush(stdout);
    const Tally telnet = Run(server.rfc2217(), commands, sim);
    Print("RFC 2217", telnet);
    const int lost =
        raw.numbersOk - raw.numbersOkArrived + telnet.numbersOk - telnet.numbersOkArrived;
    return lost == 0 && raw.unexpected == 0 && telnet.unexpected == 0 ? 0 : 1;
}
