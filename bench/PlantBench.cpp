// A plant on one computer: many buses (boardsim at 9600 baud each), spread over several counterd
// processes on one prefix, a broker (a three-node RabbitMQ cluster, or one mosquitto), and one
// load client per process on another node than its counterd, each keeping every bus of its
// process busy with a window of commands. Per bus: commands run a second against the line's own
// rate (an 18-byte frame at 9600 baud, 53.3 a second), publish-to-result latency, anything lost or
// out of order. Not a test: run build/<preset>/bin/bench_plant and read the figures.
//
//   bench_plant [--buses N] [--processes P] [--seconds S] [--load F] [--mosquitto]
//   (each bus is sent F of its line's rate, 0.97 by default)
//   bench_plant --soak S [--id-window S]   counterd's memory under message ids, one bus
#include "tests/daemon/RabbitCluster.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace cd::test;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Builds a plant out of child processes, drives it over MQTT and prints rates, latencies and
// process costs. Plant starts the parts in the order they depend on each other: broker,
// simulators, counterd processes configured with the simulators' ttys, then load clients. In a
// LoadClient a sender thread publishes commands while mosquitto's network thread matches results
// to them; both work on the same BusLoad accounts under one mutex, and the main thread reads
// copies. Soak runs the same client against one bus and samples counterd's memory instead.
constexpr double kLineRate = 9600.0 / 10.0 / 18.0; // inc frames a second on the wire

// Finds the line that starts with the field name and a colon; stol skips the blanks and stops
// before the unit, so "VmRSS:   5120 kB" gives 5120. A process that has gone, or a missing field,
// gives -1.
long StatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(std::string(field) + ":", 0) == 0)
            return std::stol(line.substr(std::strlen(field) + 1));
    return -1;
}

// User plus system time the process has used since it started, so callers take two readings and
// subtract. An unreadable stat file gives 0.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses, which may itself hold blanks or
    // parentheses. Counting fields is reliable only after the last closing one.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    // The text now begins at field 3, the state. Skipping eleven fields (3 to 13) leaves utime and
    // stime, fields 14 and 15, next in the stream.
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One bus's account, kept by the load client that drives it.
struct BusLoad {
    std::string name;
    // Send time by sequence number. An entry is added before the publish and erased by its first
    // result, so what is left after the final wait is the lost commands.
    std::map<long, SteadyClock::time_point> outstanding;
    // Numbers start at 0, so this is also how many commands have been sent.
    long nextSeq = 0;
    long expected = 0; // the next sequence number a result should carry
    // First results received, including those counted in failed.
    long done = 0;
    long outOfOrder = 0;
    long failed = 0;
    std::vector<double> latencyMs;
};

// A 3.1.1 client that sends each of its buses commands at a steady rate, from a thread of its
// own. The message_id in each result says which command it answers.
class LoadClient {
public:
    LoadClient(const std::string& id, int port, std::vector<std::string> buses) {
        // The map gets all its keys here, before the network thread exists. Later code changes the
        // accounts but adds or removes no bus, so the connect callback can read the names without
        // the lock.
        for (auto& name : buses)
            buses_[name].name = name;
        mosq_ = mosquitto_new(id.c_str(), true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Without this, small publishes could be held back to be merged, and the delay would show
        // up as latency.
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        // 0 lifts the limit on unacknowledged QoS 1 messages; with a limit, commands would queue
        // inside the client and blur the sending rate.
        mosquitto_max_inflight_messages_set(mosq_, 0);
        // Subscribing from the connect callback renews the subscriptions after a reconnect too,
        // which a clean session needs because the broker forgets them.
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc != 0)
                return;
            auto* c = static_cast<LoadClient*>(self);
            std::vector<std::string> filters;
            for (const auto& [name, bus] : c->buses_)
                filters.push_back("plant/" + name + "/+/result");
            // The pointers refer to the strings in filters, so that vector must be complete first:
            // growing it could move the strings.
            std::vector<char*> topics;
            for (auto& f : filters)
                topics.push_back(f.data());
            mosquitto_subscribe_multiple(m, nullptr, static_cast<int>(topics.size()), topics.data(),
                                         1, 0, nullptr);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<LoadClient*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(mosq_,
                                       [](mosquitto*, void* self, const mosquitto_message* m) {
                                           static_cast<LoadClient*>(self)->onResult(m);
                                       });
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
        // Waits for the broker to confirm the subscription, since a result published before that
        // would never reach this client and would count as lost. After 60 s the constructor
        // returns anyway, and ready() tells the caller.
        Eventually([&] { return subscribed_.load(); }, std::chrono::seconds(60));
    }
    // The order matters: the sender must end before the handle goes away, and the unforced
    // loop_stop waits for the network thread, which ends because of the disconnect before it.
    ~LoadClient() {
        stop();
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    bool ready() const { return subscribed_; }

    // `rate` commands a second to each bus until stop(), in steps of 10 ms.
    void start(double rate) {
        running_ = true;
        sender_ = std::thread([this, rate] {
            const auto from = SteadyClock::now();
            while (running_) {
                // Commands due since the start, not since the last step, so a late wake-up is made
                // good by a burst. At 51.7 a second, number 0 goes out at once and number 1 after
                // 19.3 ms, in the step near 20 ms.
                const double due =
                    std::chrono::duration<double>(SteadyClock::now() - from).count() * rate;
                {
                    // The inner block frees the lock before the sleep; otherwise onResult would
                    // wait through it.
                    std::lock_guard lock(mutex_);
                    for (auto& [name, bus] : buses_)
                        while (static_cast<double>(bus.nextSeq) < due)
                            send(bus);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // Ends the sending but not the receiving: results still come in through the network thread. A
    // second call does nothing, which the destructor relies on.
    void stop() {
        running_ = false;
        if (sender_.joinable())
            sender_.join();
    }
    long outstanding() {
        std::lock_guard lock(mutex_);
        long n = 0;
        for (const auto& [name, bus] : buses_)
            n += static_cast<long>(bus.outstanding.size());
        return n;
    }
    // Returns a copy and resets nothing, so the counts are totals since the start however often it
    // is called.
    std::map<std::string, BusLoad> take() {
        std::lock_guard lock(mutex_);
        return buses_;
    }

private:
    // Called with mutex_ held.
    void send(BusLoad& bus) {
        const long seq = bus.nextSeq++;
        const std::string payload =
            R"({"command":"inc","message_id":")" + bus.name + "-" + std::to_string(seq) + "\"}";
        const std::string topic = "plant/" + bus.name + "/01/set";
        // Noted before the publish, so the latency includes the time spent in the library call.
        bus.outstanding[seq] = SteadyClock::now();
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
    }

    void onResult(const mosquitto_message* m) {
        // Taken before the parsing and the wait for the lock, so that this client's own work does
        // not count as latency.
        const auto now = SteadyClock::now();
        const auto json =
            nlohmann::json::parse(std::string(static_cast<const char*>(m->payload),
                                              static_cast<std::size_t>(m->payloadlen)),
                                  nullptr, false);
        if (!json.is_object() || !json.contains("message_id"))
            return;
        const std::string id = json["message_id"];
        // The last dash separates bus and number, so a bus name may contain dashes: "b007-42"
        // gives bus b007 and number 42.
        const auto dash = id.rfind('-');
        std::lock_guard lock(mutex_);
        const auto it = buses_.find(id.substr(0, dash));
        if (it == buses_.end())
            return;
        BusLoad& bus = it->second;
        const long seq = std::atol(id.c_str() + dash + 1);
        const auto sent = bus.outstanding.find(seq);
        if (sent == bus.outstanding.end())
            return; // a second result: counted by what stays outstanding elsewhere
        bus.latencyMs.push_back(
            std::chrono::duration<double, std::milli>(now - sent->second).count());
        bus.outstanding.erase(sent);
        if (seq != bus.expected)
            ++bus.outOfOrder;
        // Follows the result just seen, so a gap counts once: 0, 1, 3, 4 has one out of order. A
        // swap counts three times: in 0, 1, 3, 2, 4 the 3, the 2 and the 4 all differ from what
        // was expected.
        bus.expected = seq + 1;
        ++bus.done;
        // A result without an "ok" member counts as failed.
        if (json.value("ok", false) != true)
            ++bus.failed;
    }

    mosquitto* mosq_ = nullptr;
    // Guards the accounts in buses_, which the sender, the network thread and the callers' thread
    // all use.
    std::mutex mutex_;
    std::map<std::string, BusLoad> buses_;
    std::atomic<bool> running_{false};
    std::thread sender_;
    std::atomic<bool> subscribed_{false};
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // With 10 values, p = 0.5 takes index 5, the sixth smallest; p = 1.0 gives index 10, which is
    // cut to 9, the largest.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The first match wins. A name that ends the command line has no value after it and gives the
// fallback.
std::string Arg(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

bool Flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

// Returns 1 when a part of the plant fails to start, otherwise 0 whatever the figures say; losses
// appear only in the printed report. The locals are destroyed in reverse order, so clients and
// daemons go before the simulators and the broker they use, and the folder goes last.
int Plant(int buses, int processes, int seconds, double load, bool mosquittoBroker) {
    PortableTempFolder folder("counterd-plant");
    std::unique_ptr<RabbitCluster> cluster;
    std::unique_ptr<Broker> broker;
    const auto started = SteadyClock::now();
    if (mosquittoBroker) {
        // No limit on the broker's queue, so a backlog shows as latency rather than as dropped
        // messages.
        broker = std::make_unique<Broker>(folder, "set_tcp_nodelay true\nmax_queued_messages 0\n");
    } else {
        cluster = std::make_unique<RabbitCluster>(folder);
        if (!cluster->ready()) {
            std::printf("cluster: %s\n", cluster->problem().c_str());
            return 1;
        }
    }
    // The remainder lets callers pass p + 1 or p + 2 without wrapping; with mosquitto every n
    // gives the same port.
    const auto port = [&](int n) { return broker ? broker->port() : cluster->mqttPort(n % 3); };
    const auto address = [&](int n) { return "127.0.0.1:" + std::to_string(port(n)); };
    std::printf("broker: %s, up in %.1f s\n", broker ? "one mosquitto" : "three RabbitMQ nodes",
                std::chrono::duration<double>(SteadyClock::now() - started).count());

    std::vector<std::unique_ptr<Simulator>> lines;
    for (int b = 0; b < buses; ++b) {
        lines.push_back(std::make_unique<Simulator>(
            BOARDSIM_PATH, std::vector<std::string>{"--ids", "01", "--baud", "9600", "--quiet"}));
        if (lines.back()->tty().empty()) {
            std::printf("boardsim %d did not start (ptys or processes exhausted?)\n", b);
            return 1;
        }
    }
    std::vector<std::unique_ptr<Program>> daemons;
    std::vector<std::vector<std::string>> owned(static_cast<std::size_t>(processes));
    for (int b = 0; b < buses; ++b) {
        char name[16];
        std::snprintf(name, sizeof name, "b%03d", b);
        // Buses are dealt out in turn: with 10 processes, process 3 gets b003, b013, b023 and so
        // on. The process count is the divisor, so it must be at least 1.
        owned[static_cast<std::size_t>(b % processes)].push_back(name);
    }
    for (int p = 0; p < processes; ++p) {
        // Each process starts on its own node and knows the others.
        std::string hosts = address(p);
        if (cluster)
            hosts += ", " + address(p + 1) + ", " + address(p + 2);
        // Each process needs its own client_id, because a broker drops the older of two
        // connections that share one.
        std::string conf = "[broker]\nhosts = " + hosts + "\nclient_id = counterd-plant-" +
                           std::to_string(p) + "\nprotocol = 3.1.1\n[service]\nprefix = plant\n";
        // The digits of the name are the index of the bus's simulator: "b007" gives lines[7].
        for (const auto& name : owned[static_cast<std::size_t>(p)])
            conf += "[bus " + name + "]\nport = " +
                    lines[static_cast<std::size_t>(std::atoi(name.c_str() + 1))]->tty() + "\n";
        const std::string path = folder.file("counterd-" + std::to_string(p) + ".conf");
        WriteText(path, conf);
        daemons.push_back(
            std::make_unique<Program>(COUNTERD_PATH, std::vector<std::string>{"--config", path},
                                      folder.file("counterd-" + std::to_string(p) + ".log")));
    }
    Client watcher(port(0), "plant/+/status", [](mosquitto* m) {
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    });
    (void)watcher;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<std::unique_ptr<LoadClient>> clients;
    // Client p connects one node further on than counterd p, so commands and results have to cross
    // the cluster.
    for (int p = 0; p < processes; ++p)
        clients.push_back(std::make_unique<LoadClient>(
            "plant-load-" + std::to_string(getpid()) + "-" + std::to_string(p), port(p + 1),
            owned[static_cast<std::size_t>(p)]));
    for (auto& c : clients)
        if (!c->ready()) {
            std::printf("a load client did not subscribe\n");
            return 1;
        }
    // Read after the set-up, so that start-up work is not charged to the measured time.
    std::vector<double> cpuBefore;
    for (auto& d : daemons)
        cpuBefore.push_back(CpuSeconds(d->pid()));
    std::vector<double> nodeCpuBefore;
    for (int n = 0; cluster && n < 3; ++n)
        nodeCpuBefore.push_back(CpuSeconds(cluster->pid(n)));
    const auto from = SteadyClock::now();
    for (auto& c : clients)
        c->start(load * kLineRate);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& c : clients)
        c->stop();
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - from).count();
    // What came back within the time: the rate the plant held (the rest drains after).
    std::map<std::string, long> inTime;
    // Copied before the final wait, because results keep arriving after stop() and would raise the
    // rate.
    for (auto& c : clients)
        for (auto& [name, bus] : c->take())
            inTime[name] = bus.done;
    double cpu = 0;
    long rssKb = 0;
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        cpu += CpuSeconds(daemons[i]->pid()) - cpuBefore[i];
        // The -1 of a daemon that has gone cannot win against the starting 0.
        rssKb = std::max(rssKb, StatusKb(daemons[i]->pid(), "VmRSS"));
    }
    // Ends as soon as nothing is outstanding; what is still open after 30 s is reported as
    // unanswered.
    Eventually(
        [&] {
            long n = 0;
            for (auto& c : clients)
                n += c->outstanding();
            return n == 0;
        },
        std::chrono::seconds(30));

    long done = 0, doneInTime = 0, lost = 0, outOfOrder = 0, failed = 0, below = 0;
    double worst = 1e9;
    std::vector<double> all;
    for (auto& c : clients)
        for (auto& [name, bus] : c->take()) {
            // A share of the line's rate: 6,208 results in 120 s are 51.73 a second, or 0.97 of
            // 53.33.
            const double rate = static_cast<double>(inTime[name]) / elapsed / kLineRate;
            worst = std::min(worst, rate);
            // The limit is fixed, so with --load 0.5 buses that keep up perfectly are counted here
            // too.
            below += rate < 0.95 ? 1 : 0;
            done += bus.done;
            doneInTime += inTime[name];
            lost += static_cast<long>(bus.outstanding.size());
            outOfOrder += bus.outOfOrder;
            failed += bus.failed;
            all.insert(all.end(), bus.latencyMs.begin(), bus.latencyMs.end());
        }
    std::printf("plant: %d buses over %d counterd, each sent %.2f of its line, %.0f s\n", buses,
                processes, load, elapsed);
    std::printf("  results %ld in the time (%.0f a second), %ld in all, unanswered 30 s after %ld, "
                "out of order %ld, "
                "not ok %ld\n",
                doneInTime, static_cast<double>(doneInTime) / elapsed, done, lost, outOfOrder,
                failed);
    std::printf("  per bus against its line (%.1f a second): worst %.3f, %ld of %d below 0.95\n",
                kLineRate, worst, below, buses);
    std::printf("  publish-to-result ms: p50 %.1f, p99 %.1f, max %.1f\n", Percentile(all, 0.5),
                Percentile(all, 0.99), Percentile(all, 1.0));
    // CPU seconds over elapsed seconds: 60 in a 120 s run print as 0.50 cores.
    std::printf("  counterd: %.2f cores in all, largest RSS %ld kB\n", cpu / elapsed, rssKb);
    for (int n = 0; cluster && n < 3; ++n)
        std::printf("  node %d: %.2f cores, alive: %s\n", n + 1,
                    (CpuSeconds(cluster->pid(n)) - nodeCpuBefore[static_cast<std::size_t>(n)]) /
                        elapsed,
                    Accepts(cluster->mqttPort(n)) ? "yes" : "no");
    return 0;
}

// counterd's memory while every command carries a new message_id, sampled as the window of
// remembered ids fills and then slides.
int Soak(int seconds, int idWindow) {
    PortableTempFolder folder("counterd-soak");
    Broker broker(folder, "set_tcp_nodelay true\n");
    Simulator line(BOARDSIM_PATH, {"--ids", "01", "--baud", "9600", "--quiet"});
    const std::string conf = folder.file("counterd.conf");
    WriteText(conf,
              "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                  "\nclient_id = counterd-soak\n[service]\nprefix = plant\nmessage_id_window = " +
                  std::to_string(idWindow) + "\n[bus b000]\nport = " + line.tty() + "\n");
    Program daemon(COUNTERD_PATH, {"--config", conf}, folder.file("counterd.log"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    LoadClient load("soak-load-" + std::to_string(getpid()), broker.port(), {"b000"});
    // The load is fixed here; --load applies to Plant alone.
    load.start(0.97 * kLineRate);
    std::printf("soak: one bus at its line's rate, a new message_id each command, ids remembered "
                "%d s\n  s     results  RSS kB\n",
                idWindow);
    const auto from = SteadyClock::now();
    for (int t = 0; t <= seconds; t += 10) {
        // Sleeping until a time counted from the start keeps the samples 10 s apart, however long
        // the printing takes.
        std::this_thread::sleep_until(from + std::chrono::seconds(t));
        long done = 0;
        for (auto& [name, bus] : load.take())
            done += bus.done;
        // Results are the total so far, not those of the last 10 s. An RSS of -1 means the daemon
        // is no longer running.
        std::printf("  %-5d %-8ld %ld\n", t, done, StatusKb(daemon.pid(), "VmRSS"));
        std::fflush(stdout);
    }
    load.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The library must be initialised before the first client is created, in either mode.
    mosquitto_lib_init();
    // --soak takes precedence, and the plant options are then ignored. As the last argument it has
    // no value and runs for 300 s.
    if (Flag(argc, argv, "--soak"))
        return Soak(std::atoi(Arg(argc, argv, "--soak", "300").c_str()),
                    std::atoi(Arg(argc, argv, "--id-window", "60").c_str()));
    return Plant(std::atoi(Arg(argc, argv, "--buses", "500").c_str()),
                 std::atoi(Arg(argc, argv, "--processes", "10").c_str()),
                 std::atoi(Arg(argc, argv, "--seconds", "120").c_str()),
                 std::atof(Arg(argc, argv, "--load", "0.97").c_str()),
                 Flag(argc, argv, "--mosquitto"));
}
