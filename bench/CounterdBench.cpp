// counterd on loopback: how long from a publish to the first byte on the line (an idle bus), and
// how close a burst of commands to many boards comes to the line's own frame rate at 9600 baud,
// and counterd's memory with a 16 MB payload and after a burst has drained.
// Not a test: run build/<preset>/bin/bench_counterd and read the figures.
#include "BenchSupport.h"
#include "tests/daemon/ServiceFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

using namespace cd::test;
using Clock = std::chrono::steady_clock;

namespace {

// Without it the broker holds small packets back for the peer's delayed acknowledgement.
const char* const kBrokerOptions = "set_tcp_nodelay true\n";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

long PeakRssKb(pid_t pid) {
    return StatusKb(pid, "VmHWM");
}

void Latency(int rounds) {
    PortableTempFolder folder("counterd-bench");
    Broker broker(folder, kBrokerOptions);
    cd::bench::Pty line;
    // Held open here too, so the far end never sees a hang-up between commands.
    const int held = open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Client client(broker.port());
    Program daemon(COUNTERD_PATH, {"--broker", broker.address(), "--bus", "line1=" + line.slave},
                   folder.file("counterd.log"));
    client.awaitMatching("counter-display/+/status",
                         [](const Delivered& d) { return d.payload == "online"; });
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        client.publish("counter-display/line1/01/set", "inc");
        pollfd pfd{line.master, POLLIN, 0};
        if (poll(&pfd, 1, 5000) != 1) {
            std::printf("no byte within 5 s\n");
            break;
        }
        samples.push_back(Ms(Clock::now() - start));
        char buffer[64];
        // The rest of the frame, then a pause: the next command meets an idle bus.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (read(line.master, buffer, sizeof buffer) == sizeof buffer) {
        }
    }
    close(held);
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    std::printf("publish -> first byte on the line, %zu commands on an idle bus:\n"
                "  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                samples.size(), at(0.5), at(0.99), samples.back());
}

void Throughput(int boards, int commands) {
    PortableTempFolder folder("counterd-bench");
    Broker broker(folder);
    char ids[16];
    std::snprintf(ids, sizeof ids, "00-%02X", boards - 1);
    Simulator sim(BOARDSIM_PATH, {"--ids", ids, "--baud", "9600"});
    WriteText(folder.file("counterd.conf"),
              "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                  "\n[service]\nqueue = " + std::to_string(commands + 10) +
                  "\n[bus line1]\nport = " + sim.tty() + "\n");
    Client client(broker.port(), "counter-display/+/+/result");
    Program daemon(COUNTERD_PATH, {"--config", folder.file("counterd.conf")},
                   folder.file("counterd.log"));
    Client watcher(broker.port(), "counter-display/+/status");
    watcher.awaitMatching("counter-display/+/status",
                          [](const Delivered& d) { return d.payload == "online"; });

    const auto start = Clock::now();
    for (int i = 0; i < commands; ++i) {
        char topic[64];
        std::snprintf(topic, sizeof topic, "counter-display/line1/%02X/set", i % boards);
        client.publish(topic, "number " + std::to_string(i / boards + 1));
    }
    // Every frame as boardsim logs it: "05 DA  count 0042".
    std::map<std::string, int> last;
    int frames = 0;
    bool inOrder = true;
    auto end = start;
    while (frames < commands) {
        const std::string l = sim.nextLine(10000);
        if (l.empty())
            break;
        if (l.size() < 17 || l.compare(2, 4, " DA ") != 0)
            continue;
        const int value = std::stoi(l.substr(l.size() - 4));
        inOrder = inOrder && value == last[l.substr(0, 2)] + 1;
        last[l.substr(0, 2)] = value;
        ++frames;
        end = Clock::now();
    }
    const double seconds = Ms(end - start) / 1000.0;
    std::map<std::string, int> outcomes;
    for (const auto& m : client.messages()) {
        const auto at = m.payload.find("\"outcome\":\"");
        if (at != std::string::npos)
            ++outcomes[m.payload.substr(at + 11, m.payload.find('"', at + 11) - at - 11)];
    }
    for (const auto& [outcome, count] : outcomes)
        std::printf("  results %s: %d\n", outcome.c_str(), count);
    const std::string brokerLog = ReadText(folder.file("mosquitto-0.log"));
    if (brokerLog.find("dropped") != std::string::npos)
        std::printf("  the broker dropped messages:\n%s", brokerLog.c_str());
    // "<STX><05><DA0042><ETX>": 22 bytes of ten bits each.
    const double lineRate = 9600.0 / (22 * 10);
    const double rate = frames / seconds;
    std::printf("%d number commands to %d boards at 9600 baud:\n"
                "  %d executed%s in %.1f s: %.1f frames/s, %.0f%% of the line's %.1f frames/s\n"
                "  counterd peak RSS %ld kB\n",
                commands, boards, frames, inOrder ? ", in order per board" : ", OUT OF ORDER",
                seconds, rate, 100.0 * rate / lineRate, lineRate, PeakRssKb(daemon.pid()));
}

// What counterd's memory does with a huge payload (the broker drops it for counterd, which
// announced its maximum packet size) and with a burst that fills a bus's queue and drains.
void Memory(int burst) {
    PortableTempFolder folder("counterd-bench");
    // The broker keeps the whole burst for counterd instead of dropping beyond its default 1000.
    Broker broker(folder, "message_size_limit 0\nmax_queued_messages 100000\n");
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    WriteText(folder.file("counterd.conf"),
              "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                  "\n[service]\nqueue = " + std::to_string(burst + 10) +
                  "\n[bus line1]\nport = " + sim.tty() + "\n");
    Client client(broker.port(), "counter-display/+/+/result");
    Program daemon(COUNTERD_PATH, {"--config", folder.file("counterd.conf")},
                   folder.file("counterd.log"));
    Client watcher(broker.port(), "counter-display/+/status");
    watcher.awaitMatching("counter-display/+/status",
                          [](const Delivered& d) { return d.payload == "online"; });
    const pid_t pid = daemon.pid();
    client.publish("counter-display/line1/01/set", "inc");
    client.await("counter-display/line1/01/result");
    const long idle = StatusKb(pid, "VmRSS");
    client.publish("counter-display/line1/01/set", std::string(16 * 1024 * 1024, 'x'));
    client.publish("counter-display/line1/01/set", "inc");
    client.await("counter-display/line1/01/result", 2);
    std::printf("a 16 MB payload: counterd RSS %ld kB before, %ld kB after, peak %ld kB "
                "(%zu results: the payload never reached it)\n",
                idle, StatusKb(pid, "VmRSS"), StatusKb(pid, "VmHWM"),
                client.messages("counter-display/line1/01/result").size());

    const auto start = Clock::now();
    for (int i = 0; i < burst; ++i)
        client.publish("counter-display/line1/01/set", "inc");
    const std::size_t expected = 2 + static_cast<std::size_t>(burst);
    while (client.messages("counter-display/line1/01/result").size() < expected &&
           Clock::now() - start < std::chrono::minutes(5)) {
        // boardsim's log is read as it comes, or the simulator stops reading the line.
        sim.drain(50);
        if (std::getenv("BENCH_VERBOSE"))
            std::printf("  %zu results\n",
                        client.messages("counter-display/line1/01/result").size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("a burst of %d commands to one bus, drained in %.1f s: counterd RSS %ld kB "
                "before, peak %ld kB, %ld kB after\n",
                burst, Ms(Clock::now() - start) / 1000.0, idle, StatusKb(pid, "VmHWM"),
                StatusKb(pid, "VmRSS"));
}

} // namespace

int main(int argc, char** argv) {
    mosquitto_lib_init();
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (argc > 1 && std::string(argv[1]) == "--memory") {
        Memory(argc > 2 ? std::atoi(argv[2]) : 5000);
        return 0;
    }
    Latency(quick ? 50 : 500);
    Throughput(50, quick ? 200 : 2000);
    Memory(quick ? 5000 : 20000);
    mosquitto_lib_cleanup();
}
