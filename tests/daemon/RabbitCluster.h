#pragma once

// A three-node RabbitMQ cluster with its MQTT plugin, on loopback, all of it the test's own: node
// names, ports, data folders, Erlang cookie and name server (epmd) port. The nodes start side by
// side (each takes seconds) and form the cluster from their configuration; the session queues of
// MQTT clients are mirrored to every node, so that a client's session outlives its node.
#include "ServiceFixture.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

namespace cd::test {

inline constexpr const char* kRabbitBin = "/usr/lib/rabbitmq/bin";

class RabbitCluster {
public:
    static constexpr int kNodes = 3;

    explicit RabbitCluster(const PortableTempFolder& folder) : folder_(folder) {
        const std::string tag = "cd" + std::to_string(getpid());
        epmdPort_ = FreeLoopbackPort();
        const std::string home = folder_.file("home");
        mkdir(home.c_str(), 0700);
        const std::string cookie = home + "/.erlang.cookie";
        {
            std::mt19937_64 random(std::random_device{}());
            char text[40];
            std::snprintf(text, sizeof text, "%016llx%016llx",
                          static_cast<unsigned long long>(random()),
                          static_cast<unsigned long long>(random()));
            WriteText(cookie, text);
        }
        chmod(cookie.c_str(), 0400);
        // Nothing of the cluster's lands in the checkout or the caller's folder, not even a
        // crash dump of a node the test killed.
        env_ = {"HOME=" + home, "ERL_EPMD_PORT=" + std::to_string(epmdPort_),
                "RABBITMQ_CONF_ENV_FILE=" + folder_.file("none.env"),
                "ERL_CRASH_DUMP=" + folder_.file("erl_crash.dump")};
        for (int n = 0; n < kNodes; ++n) {
            Node& node = nodes_[static_cast<std::size_t>(n)];
            node.name = tag + "n" + std::to_string(n + 1) + "@localhost";
            node.mqttPort = FreeLoopbackPort();
            node.distPort = FreeLoopbackPort();
        }
        for (int n = 0; n < kNodes; ++n)
            start(n);
        ready_ = awaitReady();
    }
    ~RabbitCluster() {
        for (int n = 0; n < kNodes; ++n)
            kill(n, SIGKILL);
        // The name server the first node started for our port, and no other. It refuses while
        // it still lists a node, which it forgets a moment after the node is gone.
        const std::string port = std::to_string(epmdPort_);
        Eventually(
            [&] {
                const Finished killed = ctl("/usr/bin/epmd", {"-port", port, "-kill"});
                return killed.out.find("not allowed") == std::string::npos &&
                       killed.err.find("not allowed") == std::string::npos;
            },
            std::chrono::seconds(10));
    }
    RabbitCluster(const RabbitCluster&) = delete;
    RabbitCluster& operator=(const RabbitCluster&) = delete;

    // All three nodes run in one cluster and mirror the MQTT session queues.
    bool ready() const { return ready_; }
    std::string problem() const { return problem_; }
    int mqttPort(int n) const { return nodes_[static_cast<std::size_t>(n)].mqttPort; }
    std::string address(int n) const { return "127.0.0.1:" + std::to_string(mqttPort(n)); }
    std::string hosts() const { return address(0) + ", " + address(1) + ", " + address(2); }
    // What the node said on its output and in its own log.
    std::string log(int n) const {
        const std::string dir = folder_.file("n" + std::to_string(n + 1));
        return ReadText(dir + "/out.log") +
               ReadText(dir + "/log/" + nodes_[static_cast<std::size_t>(n)].name + ".log");
    }

    // The process id of the node's Erlang machine; 0 before it wrote it.
    pid_t pid(int n) const {
        return std::atoi(ReadText(folder_.file("n" + std::to_string(n + 1)) + "/pid").c_str());
    }

    // The node's Erlang machine, ended by `signal` (SIGKILL: at once, as a power cut would).
    void kill(int n, int signal) {
        Node& node = nodes_[static_cast<std::size_t>(n)];
        const std::string pid = ReadText(folder_.file("n" + std::to_string(n + 1)) + "/pid");
        if (const int beam = std::atoi(pid.c_str()); beam > 0)
            ::kill(beam, signal);
        node.wrapper.kill(signal);
    }

    // rabbitmqctl (or another tool of the cluster's) against our nodes; its exit code and words.
    Finished ctl(const std::string& tool, std::vector<std::string> args) const {
        std::vector<std::string> all = env_;
        all.push_back(tool);
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/env", all);
    }
    Finished rabbitmqctl(int n, std::vector<std::string> args) const {
        args.insert(args.begin(), {"-n", nodes_[static_cast<std::size_t>(n)].name});
        return ctl(std::string(kRabbitBin) + "/rabbitmqctl", args);
    }

private:
    struct Node {
        std::string name;
        int mqttPort = 0;
        int distPort = 0;
        Program wrapper;
    };

    void start(int n) {
        Node& node = nodes_[static_cast<std::size_t>(n)];
        const std::string dir = folder_.file("n" + std::to_string(n + 1));
        mkdir(dir.c_str(), 0700);
        std::string conf = "listeners.tcp = none\n"
                           "mqtt.listeners.tcp.default = 127.0.0.1:" +
                           std::to_string(node.mqttPort) +
                           "\nmqtt.allow_anonymous = true\nloopback_users = none\n"
                           "log.file.level = info\n"
                           "cluster_formation.peer_discovery_backend = classic_config\n";
        for (int m = 0; m < kNodes; ++m)
            conf += "cluster_formation.classic_config.nodes." + std::to_string(m + 1) + " = " +
                    nodes_[static_cast<std::size_t>(m)].name + "\n";
        WriteText(dir + "/rabbitmq.conf", conf);
        WriteText(dir + "/enabled_plugins", "[rabbitmq_mqtt].\n");
        std::vector<std::string> args = env_;
        for (const std::string& v :
             {"RABBITMQ_NODENAME=" + node.name,
              "RABBITMQ_DIST_PORT=" + std::to_string(node.distPort),
              "RABBITMQ_CONFIG_FILE=" + dir + "/rabbitmq.conf",
              "RABBITMQ_ADVANCED_CONFIG_FILE=" + dir + "/advanced.config",
              "RABBITMQ_ENABLED_PLUGINS_FILE=" + dir + "/enabled_plugins",
              "RABBITMQ_MNESIA_BASE=" + dir + "/mnesia", "RABBITMQ_LOG_BASE=" + dir + "/log",
              "RABBITMQ_PID_FILE=" + dir + "/pid"})
            args.push_back(v);
        args.push_back(std::string(kRabbitBin) + "/rabbitmq-server");
        node.wrapper.start("/usr/bin/env", args, dir + "/out.log");
    }

    // Every wait bounded: a node takes 10-30 s to start, more on a loaded machine.
    bool awaitReady() {
        if (access((std::string(kRabbitBin) + "/rabbitmq-server").c_str(), X_OK) != 0) {
            problem_ = "rabbitmq-server is not installed (scripts/deps installs it)";
            return false;
        }
        const bool up = Eventually(
            [&] {
                for (int n = 0; n < kNodes; ++n)
                    if (!Accepts(mqttPort(n)) ||
                        !nodes_[static_cast<std::size_t>(n)].wrapper.running())
                        return false;
                return true;
            },
            std::chrono::seconds(150));
        if (!up) {
            problem_ = "the nodes did not start:\n" + log(0) + log(1) + log(2);
            return false;
        }
        const Finished online = rabbitmqctl(0, {"await_online_nodes", "3", "--timeout", "60"});
        if (online.exitCode != 0) {
            problem_ = "the nodes did not form one cluster: " + online.out + online.err;
            return false;
        }
        // counterd's MQTT session queue lives on the node it first connected to: mirrored
        // to the others, it is taken over by one of them when that node goes down.
        const Finished policy = rabbitmqctl(0, {"set_policy", "--apply-to", "queues",
                                                "mqtt-sessions", "^mqtt-subscription-counterd",
                                                R"({"ha-mode":"all","ha-sync-mode":"automatic"})"});
        if (policy.exitCode != 0) {
            problem_ = "the mirroring policy was refused: " + policy.out + policy.err;
            return false;
        }
        // A node takes MQTT connections before it can keep track of their client ids across the
        // cluster: until then it refuses them ("broker unavailable"). A healthy cluster takes
        // them within seconds; one whose client-id registry never found its leader never does,
        // and the test starts a fresh cluster instead of waiting on.
        for (int n = 0; n < kNodes; ++n)
            if (!Eventually([&] { return TakesMqtt(mqttPort(n)); }, std::chrono::seconds(45))) {
                problem_ =
                    "node " + std::to_string(n + 1) + " never took an MQTT connection:\n" + log(n);
                return false;
            }
        return true;
    }

    // One MQTT 3.1.1 connection to the node, accepted within a few seconds.
    static bool TakesMqtt(int port) {
        static std::atomic<int> probes{0};
        const std::string id =
            "cd-probe-" + std::to_string(getpid()) + "-" + std::to_string(++probes);
        mosquitto* m = mosquitto_new(id.c_str(), true, nullptr);
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        int answer = -1;
        mosquitto_user_data_set(m, &answer);
        mosquitto_connect_callback_set(
            m, [](mosquitto*, void* self, int rc) { *static_cast<int*>(self) = rc; });
        bool ok = false;
        if (mosquitto_connect(m, "127.0.0.1", port, 10) == MOSQ_ERR_SUCCESS) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            while (answer < 0 && std::chrono::steady_clock::now() < deadline &&
                   mosquitto_loop(m, 100, 1) == MOSQ_ERR_SUCCESS) {
            }
            ok = answer == 0;
            mosquitto_disconnect(m);
        }
        mosquitto_destroy(m);
        if (!ok)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return ok;
    }

    const PortableTempFolder& folder_;
    int epmdPort_ = 0;
    std::vector<std::string> env_;
    std::array<Node, kNodes> nodes_;
    bool ready_ = false;
    std::string problem_;
};

} // namespace cd::test
