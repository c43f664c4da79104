#pragma once

#include "ClientNetworks.h"

#include "daemon/BusWorker.h"
#include "daemon/Config.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cd::daemon::modbus {

// What the server needs of the service: the buses' queues, shared with MQTT, and what each bus
// last heard of its boards.
class Gateway {
public:
    enum class Submitted { Queued, Full, NoBus, Stopping };
    virtual ~Gateway() = default;
    virtual Submitted submitJob(const std::string& bus, Job job) = 0;
    virtual std::optional<BoardSnapshot> boardSnapshot(const std::string& bus, int id) = 0;
};

// Which bus each unit ID reaches: the configured ones, the rest of the buses numbered from 1 in
// the order configured, skipping the units taken.
std::map<int, std::string> UnitsFor(const Config& config);

// Whether a reload changes what the server does (where it listens, who may reach it, the units).
bool Changed(const Config& before, const Config& after);

// A Modbus TCP server on a thread of its own: one poll loop for every client, so a client that
// floods, drips or never reads costs only its own connection and never holds up MQTT. Requests
// of one client are taken one at a time in order; a write waits for its command on the bus, a
// read is answered at once from what the bus last heard.
class Server {
public:
    Server(const Config& config, Gateway& gateway);
    ~Server(); // stop()

    // Binds and listens; throws ConfigError when the address cannot be had.
    void start();
    // Closes every client and joins; a command still on its bus is answered to nobody.
    void stop();
    int port() const { return boundPort_; }
    // Clients connected now, for the bounds' tests.
    std::size_t clients() const { return clients_; }

    struct Mailbox; // results from the bus threads, for the poll loop

private:
    struct Connection;
    void run();
    void accept();
    void readFrom(Connection& c);
    void takeRequests(Connection& c);
    bool handle(Connection& c, const std::vector<std::uint8_t>& adu);
    void finish(Connection& c, const std::string& resultJson);
    bool reply(Connection& c, const std::vector<std::uint8_t>& adu, int exception);
    void close(Connection& c, const std::string& why);

    const ModbusConfig config_;
    const bool allowSettings_;
    const std::map<int, std::string> units_;
    std::vector<ClientNetwork> allowed_;
    Gateway& gateway_;

    int listenFd_ = -1;
    int boundPort_ = 0;
    std::shared_ptr<Mailbox> mailbox_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> clients_{0};
    std::thread thread_;
    struct Impl;
    std::unique_ptr<Impl> impl_; // libmodbus' context and the tables
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::uint64_t nextId_ = 1;
    std::chrono::steady_clock::time_point lastRefusalLog_{};
    std::chrono::steady_clock::time_point lastCloseLog_{};
    std::chrono::steady_clock::time_point acceptPausedUntil_{};
};

} // namespace cd::daemon::modbus
