#pragma once

#include "BusWorker.h"
#include "Config.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace cd::daemon {

// The buses on the broker: subscribes to its own buses' PREFIX/BUS/+/set and PREFIX/BUS/scan with
// QoS 1 in a session the broker keeps across restarts and failovers (a fixed client id, no clean
// start), hands each command to its bus, publishes the results (also to the request's Response
// Topic) and states, and says online/offline on PREFIX/INSTANCE/status (the will), so that
// several processes share one prefix. Tries a cluster's nodes in turn. Speaks MQTT 5, or 3.1.1
// where the broker does not.
class Service final : public Publisher {
public:
    Service(Config config, BusWorker::DeviceFactory makeDevice);
    ~Service() override;

    void start();
    // A new configuration (SIGHUP): buses added, changed or removed; the broker connection made
    // anew when its settings changed.
    void reload(const Config& config);
    // SIGTERM: the command on each line finishes, the rest is answered, offline is said.
    void shutdown();

    void publish(const std::string& topic, const std::string& payload, bool retain,
                 const std::optional<std::string>& correlation) override;

    // Another process serves one of our buses on the prefix: why this one did not start (and
    // asked its signal thread to stop); empty while there is none.
    std::string conflict() const;

    // For the mosquitto callbacks.
    void onConnect(int reasonCode);
    void onDisconnect(int reasonCode, const std::string& reason);
    void onPublished();
    void onMessage(const mosquitto_message* message, const mqtt5__property* properties);

private:
    void connectLoop();
    void startClient();
    void stopClient();
    void startBuses();
    void askDiscoveredBoards(const Config& before);
    bool usable(const std::string& responseTopic) const;
    bool seen(const std::string& key);
    void remember(const std::string& key);
    void forgetOldIds();
    void subscribeBuses(const std::vector<std::string>& buses, bool subscribe);
    bool speaksFive() const;
    void serve();
    bool claiming() const;
    bool claimDone();
    void onClaim(const std::string& bus, std::string_view payload);

    Config config_;
    BusWorker::DeviceFactory makeDevice_;

    std::mutex clientMutex_; // the mosquitto handle, for publishers on the bus threads
    mosquitto* client_ = nullptr;
    std::thread network_;
    mutable std::mutex waitMutex_;
    std::condition_variable waitWake_;
    bool stopping_ = false;
    bool connected_ = false;
    // MQTT_PROTOCOL_V5 or MQTT_PROTOCOL_V311, for the connection being made; guarded by
    // waitMutex_. `refusedFive_`: the broker said it does not speak 5.
    int protocol_ = 0;
    bool refusedFive_ = false;
    bool refusedNow_ = false; // the broker refused this connection, and said why
    std::string lastProblem_; // the journal says a repeated failure once
    std::string broker_;      // HOST:PORT of the node being tried or spoken to
    // The buses' claim, at the first connection: until when another process may say they are
    // its, whether they are ours, and who has them when not.
    std::optional<std::chrono::steady_clock::time_point> claimUntil_;
    bool claimed_ = false;
    std::string conflict_;
    // Publishes the broker has not acknowledged yet.
    std::mutex pendingMutex_;
    std::condition_variable pendingDone_;
    int pending_ = 0;

    std::mutex busesMutex_;
    std::map<std::string, std::unique_ptr<BusWorker>> buses_;
    bool shuttingDown_ = false; // commands that come now are answered, not taken

    // Message ids seen lately, keyed by the board (whatever the topic called it) and the id: a
    // redelivered message with an id runs once. Forgotten after the window, the oldest first
    // beyond a count and a size, so that the memory stays bounded however long the service runs.
    std::unordered_set<std::string> seenIds_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> seenOrder_;
    std::size_t seenBytes_ = 0;
    bool askedBoards_ = false; // the discovered boards' first states, asked once per start
    // What a sender gets wrong is logged once per connection, not once per message.
    bool saidRetained_ = false;
    bool saidResponseTopic_ = false;
};

} // namespace cd::daemon
