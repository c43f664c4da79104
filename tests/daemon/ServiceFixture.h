#pragma once

// The real programs against each other on loopback: a mosquitto broker started per test with its
// own configuration in a temp folder, boardsim behind, counterd between, and a client of the
// test's own that records what the broker delivers.
#include "tests/e2e/Process.h"
#include "tests/support/TempFolder.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cd::test {

// Every wait of these tests: long enough for a loaded machine, short enough to end a hang.
constexpr auto kPatience = std::chrono::seconds(30);

inline int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

inline bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Polls `done` every 20 ms until it holds or `patience` has passed.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program whose stdout and stderr go to a file the test reads.
class Program {
public:
    Program() = default;
    Program(const std::string& path, const std::vector<std::string>& args,
            const std::string& logFile) {
        start(path, args, logFile);
    }
    ~Program() { kill(SIGKILL); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void start(const std::string& path, const std::vector<std::string>& args,
               const std::string& logFile) {
        log_ = logFile;
        const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = Spawn(path, args, fd, fd);
        close(fd);
    }
    // Sends `signal` and reaps the program; its exit status, or -1 when a signal ended it.
    int kill(int signal = SIGTERM) {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, signal);
        int status = 0;
        // SIGTERM lets a command on the line finish: give it the time of the longest one.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void signal(int s) const { ::kill(pid_, s); }
    pid_t pid() const { return pid_; }
    // Reaps the program when it has ended, so its id is never signalled after.
    bool running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0)
            pid_ = -1;
        return pid_ > 0;
    }
    std::string log() const { return ReadText(log_); }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// mosquitto on a free loopback port, its configuration and store in `folder`.
class Broker {
public:
    Broker(const PortableTempFolder& folder, std::string extra = "")
        : folder_(folder), port_(FreeLoopbackPort()), extra_(std::move(extra)) {
        start();
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Tests run side by side: a port found free may be taken before mosquitto binds it, so the
    // broker counts as started only when its own log says it runs, else another port is tried.
    void start() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            WriteText(folder_.file("mosquitto.conf"),
                      "listener " + std::to_string(port_) + " 127.0.0.1\n" +
                          (extra_.find("allow_anonymous") == std::string::npos
                               ? "allow_anonymous true\n"
                               : "") +
                          "persistence true\npersistence_location " + folder_.path() + "/\n" +
                          (geteuid() == 0 ? "user root\n" : "") + extra_);
            const std::string log = folder_.file("mosquitto-" + std::to_string(starts_++) + ".log");
            process_.start("/usr/sbin/mosquitto", {"-c", folder_.file("mosquitto.conf")}, log);
            Eventually([&] {
                return ReadText(log).find(" running") != std::string::npos || !process_.running();
            });
            if (process_.running() && Accepts(port_))
                return;
            process_.kill(SIGKILL);
            port_ = FreeLoopbackPort();
        }
    }
    // SIGTERM: mosquitto saves its store; SIGKILL: it does not.
    void stop(int signal = SIGTERM) { process_.kill(signal); }
    // What the broker logged since it last started.
    std::string log() const {
        return ReadText(folder_.file("mosquitto-" + std::to_string(starts_ - 1) + ".log"));
    }

private:
    const PortableTempFolder& folder_;
    int port_;
    std::string extra_;
    int starts_ = 0;
    Program process_;
};

struct Delivered {
    std::string topic;
    std::string payload;
    std::optional<std::string> correlation;
    bool retained = false;
};

// A result or state as JSON; null when it is not JSON.
inline nlohmann::json Parse(const Delivered& d) {
    return nlohmann::json::parse(d.payload, nullptr, false);
}

// Every frame line boardsim logged ("05 DA  count 0042"), the path line and silence aside.
inline std::vector<std::string> FrameLines(Simulator& sim, int quietMs = 500) {
    std::vector<std::string> lines;
    for (const auto& line : sim.drain(quietMs))
        if (line.size() > 3 && line[2] == ' ')
            lines.push_back(line);
    return lines;
}

// The test's own MQTT 5 client: records every message on the topics it subscribed to.
class Client {
public:
    explicit Client(int port, const std::string& subscription = "#",
                    const std::function<void(mosquitto*)>& setUp = {})
        : subscription_(subscription) {
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        if (setUp)
            setUp(mosq_);
        mosquitto_connect_v5_callback_set(
            mosq_, [](mosquitto* m, void* self, int rc, int, const mosquitto_property*) {
                if (rc == 0) {
                    auto* c = static_cast<Client*>(self);
                    mosquitto_subscribe_v5(m, nullptr, c->subscription_.c_str(), 1, 0, nullptr);
                }
            });
        mosquitto_subscribe_v5_callback_set(
            mosq_, [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
                auto* c = static_cast<Client*>(self);
                std::lock_guard lock(c->mutex_);
                ++c->subscribed_;
            });
        mosquitto_message_v5_callback_set(mosq_, [](mosquitto*, void* self,
                                                    const mosquitto_message* m,
                                                    const mosquitto_property* properties) {
            auto* c = static_cast<Client*>(self);
            Delivered d{m->topic,
                        std::string(static_cast<const char*>(m->payload),
                                    static_cast<std::size_t>(m->payloadlen)),
                        std::nullopt, m->retain};
            void* data = nullptr;
            uint16_t length = 0;
            if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data,
                                               &length, false)) {
                d.correlation = std::string(static_cast<const char*>(data), length);
                free(data);
            }
            std::lock_guard lock(c->mutex_);
            c->messages_.push_back(std::move(d));
        });
        mosquitto_publish_v5_callback_set(
            mosq_, [](mosquitto*, void* self, int, int, const mosquitto_property*) {
                auto* c = static_cast<Client*>(self);
                std::lock_guard lock(c->mutex_);
                ++c->acknowledged_;
            });
        mosquitto_reconnect_delay_set(mosq_, 1, 2, false);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
        Eventually([&] {
            std::lock_guard lock(mutex_);
            return subscribed_ > 0;
        });
    }
    ~Client() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void publish(const std::string& topic, const std::string& payload,
                 const std::optional<std::string>& correlation = std::nullopt) {
        publishWith(topic, payload, {correlation, std::nullopt, false});
    }
    struct How {
        std::optional<std::string> correlation;
        std::optional<std::string> responseTopic;
        bool retain = false;
    };
    void publishWith(const std::string& topic, const std::string& payload, const How& how) {
        mosquitto_property* properties = nullptr;
        if (how.correlation)
            mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                          how.correlation->data(),
                                          static_cast<uint16_t>(how.correlation->size()));
        if (how.responseTopic)
            mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                          how.responseTopic->c_str());
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, how.retain, properties);
        mosquitto_property_free_all(&properties);
    }

    std::vector<Delivered> messages(const std::string& topic = "") {
        std::lock_guard lock(mutex_);
        std::vector<Delivered> out;
        for (const auto& m : messages_)
            if (topic.empty() || m.topic == topic)
                out.push_back(m);
        return out;
    }
    // Waits until `count` messages have come on `topic`; returns them (fewer on time-out).
    std::vector<Delivered> await(const std::string& topic, std::size_t count = 1) {
        Eventually([&] { return messages(topic).size() >= count; });
        return messages(topic);
    }
    // The last message on `topic` that `accept` takes, once one has come.
    std::optional<Delivered> awaitOne(const std::string& topic,
                                      const std::function<bool(const Delivered&)>& accept) {
        std::optional<Delivered> found;
        Eventually([&] {
            for (const auto& m : messages(topic))
                if (accept(m))
                    found = m;
            return found.has_value();
        });
        return found;
    }
    // The last message on a topic that `filter` (with wildcards) matches and `accept` takes, once
    // one has come.
    std::optional<Delivered> awaitMatching(const std::string& filter,
                                           const std::function<bool(const Delivered&)>& accept) {
        std::optional<Delivered> found;
        Eventually([&] {
            for (const auto& m : messages()) {
                bool match = false;
                mosquitto_topic_matches_sub(filter.c_str(), m.topic.c_str(), &match);
                if (match && accept(m))
                    found = m;
            }
            return found.has_value();
        });
        return found;
    }
    // Waits until the broker has acknowledged `count` of this client's publishes.
    bool awaitAcknowledged(int count) {
        return Eventually([&] {
            std::lock_guard lock(mutex_);
            return acknowledged_ >= count;
        });
    }
    int subscriptions() {
        std::lock_guard lock(mutex_);
        return subscribed_;
    }

private:
    mosquitto* mosq_ = nullptr;
    std::string subscription_;
    std::mutex mutex_;
    std::vector<Delivered> messages_;
    int subscribed_ = 0;
    int acknowledged_ = 0;
};

} // namespace cd::test
