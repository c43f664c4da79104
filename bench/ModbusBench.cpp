// counterd's Modbus server on loopback: how long from a Modbus write to the first byte of its
// frame on an idle line, and to the write's answer; and 16 clients writing at once to 16 buses,
// each a 9600-baud simulated line, against each line's own frame rate.
// Not a test: run build/<preset>/bin/bench_modbus and read the figures.
#include "BenchSupport.h"
#include "tests/daemon/RawModbus.h"
#include "tests/daemon/ServiceFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

using namespace cd::test;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The write of holding register `address` on `unit`, transaction `id`.
std::string WriteRegister(int id, int unit, int address, int value) {
    const auto byte = [](int v) { return static_cast<char>(v & 0xFF); };
    return std::string{
        byte(id >> 8), byte(id),         0,          0, 0, 6, byte(unit), 6, byte(address >> 8),
        byte(address), byte(value >> 8), byte(value)};
}

// counterd with the Modbus server on a free port; the port, or -1.
int StartDaemon(Program& daemon, PortableTempFolder& folder, const Broker& broker,
                const std::string& buses) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = FreeLoopbackPort();
        WriteText(folder.file("counterd.conf"),
                  "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) + "\n" +
                      buses + "[modbus]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n");
        daemon.start(COUNTERD_PATH, {"--config", folder.file("counterd.conf")},
                     folder.file("counterd.log"));
        if (Eventually([&] { return Accepts(port) || !daemon.running(); }) && daemon.running())
            return port;
    }
    return -1;
}

void Report(const char* what, std::vector<double> samples) {
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    std::printf("  %s: p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", what, at(0.5), at(0.99),
                samples.back());
}

void Latency(int rounds) {
    PortableTempFolder folder("modbus-bench");
    Broker broker(folder);
    cd::bench::Pty line;
    // Held open here too, so the far end never sees a hang-up between commands.
    const int held = open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Program daemon;
    const int port =
        StartDaemon(daemon, folder, broker, "[bus line1]\nport = " + line.slave + "\n");
    if (port < 0) {
        std::printf("counterd did not start:\n%s", daemon.log().c_str());
        return;
    }
    RawModbus client(port);
    std::vector<double> toFrame, toAnswer;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!client.send(WriteRegister(i, 1, 0x10, i % 10000)))
            break;
        pollfd pfd{line.master, POLLIN, 0};
        if (poll(&pfd, 1, 5000) != 1) {
            std::printf("no byte within 5 s\n");
            break;
        }
        toFrame.push_back(Ms(Clock::now() - start));
        if (client.receive(5000).empty()) {
            std::printf("no answer within 5 s\n");
            break;
        }
        toAnswer.push_back(Ms(Clock::now() - start));
        // The rest of the frame, then a pause: the next write meets an idle bus.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char buffer[64];
        while (read(line.master, buffer, sizeof buffer) == sizeof buffer) {
        }
    }
    close(held);
    std::printf("Modbus write (number) on an idle bus, %zu writes:\n", toFrame.size());
    Report("write -> first byte on the line", toFrame);
    Report("write -> its answer (the frame out)", toAnswer);
}

// Each client writes one bus's numbers one after the other, each as soon as the one before is
// answered; every bus is its own boardsim at 9600 baud.
void Throughput(int buses, int writes) {
    PortableTempFolder folder("modbus-bench");
    Broker broker(folder);
    std::vector<std::unique_ptr<Simulator>> sims;
    std::string config;
    for (int b = 0; b < buses; ++b) {
        sims.push_back(std::make_unique<Simulator>(
            BOARDSIM_PATH, std::vector<std::string>{"--ids", "01", "--baud", "9600"}));
        config += "[bus line" + std::to_string(b + 1) + "]\nport = " + sims.back()->tty() + "\n";
    }
    Program daemon;
    const int port = StartDaemon(daemon, folder, broker, config);
    if (port < 0) {
        std::printf("counterd did not start:\n%s", daemon.log().c_str());
        return;
    }
    struct Bus {
        int answered = 0, exceptions = 0, frames = 0;
        bool inOrder = true;
        Clock::time_point last;
    };
    std::vector<Bus> results(static_cast<std::size_t>(buses));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int b = 0; b < buses; ++b) {
        // The client.
        threads.emplace_back([&, b] {
            RawModbus client(port);
            for (int i = 1; i <= writes; ++i) {
                const std::string answer = client.ask(WriteRegister(i, b + 1, 0x10, i), 10000);
                if (answer.size() == 12)
                    ++results[static_cast<std::size_t>(b)].answered;
                else
                    ++results[static_cast<std::size_t>(b)].exceptions;
            }
        });
        // The line: every frame as boardsim logs it ("01 DA  count 0042").
        threads.emplace_back([&, b] {
            Bus& r = results[static_cast<std::size_t>(b)];
            while (r.frames < writes) {
                const std::string l = sims[static_cast<std::size_t>(b)]->nextLine(10000);
                if (l.empty())
                    break;
                if (l.size() < 17 || l.compare(2, 4, " DA ") != 0)
                    continue;
                ++r.frames;
                r.inOrder = r.inOrder && std::stoi(l.substr(l.size() - 4)) == r.frames;
                r.last = Clock::now();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // "<STX><01><DA0042><ETX>": 22 bytes of ten bits each.
    const double lineRate = 9600.0 / (22 * 10);
    double lowest = 1e9;
    std::printf("%d clients writing %d numbers each to %d buses at 9600 baud:\n", buses, writes,
                buses);
    for (int b = 0; b < buses; ++b) {
        const Bus& r = results[static_cast<std::size_t>(b)];
        const double rate = r.frames / (Ms(r.last - start) / 1000.0);
        lowest = std::min(lowest, rate / lineRate);
        std::printf("  bus %2d: %d frames%s, %d answered, %d exceptions, %.1f frames/s = %.3f of "
                    "the line's %.1f\n",
                    b + 1, r.frames, r.inOrder ? " in order" : " OUT OF ORDER", r.answered,
                    r.exceptions, rate, rate / lineRate, lineRate);
    }
    std::printf("  the slowest bus at %.3f of its line's rate\n", lowest);
}

} // namespace

int main(int argc, char** argv) {
    mosquitto_lib_init();
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    Latency(quick ? 100 : 1000);
    Throughput(16, quick ? 100 : 400);
    mosquitto_lib_cleanup();
}
