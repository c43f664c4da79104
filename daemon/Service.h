#pragma once

#include "BusWorker.h"
#include "Config.h"
#include "modbus/Server.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace cd::daemon {

// The buses on the broker: subscribes to PREFIX/+/+/set with QoS 1 in a session the broker
// keeps across restarts (a fixed client id, no clean start), hands each command to its bus,
// publishes the results (also to the request's Response Topic) and states, and says
// online/offline on PREFIX/status (the will). Speaks MQTT 5, or 3.1.1 where the broker does not.
class Service final : public Publisher, public modbus::Gateway {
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

    // For the Modbus server: the same queues as MQTT's commands.
    Submitted submitJob(const std::string& bus, Job job) override;
    std::optional<BoardSnapshot> boardSnapshot(const std::string& bus, int id) override;

    // For the mosquitto callbacks.
    void onConnect(int reasonCode);
    void onDisconnect(int reasonCode);
    void onPublished();
    void onMessage(const mosquitto_message* message, const mqtt5__property* properties);

private:
    void connectLoop();
    void startClient();
    void stopClient();
    void startBuses();
    void askDiscoveredBoards(const Config& before);
    bool usable(const std::string& responseTopic) const;
    bool seen(const std::string& board, const std::string& messageId);
    void remember(const std::string& board, const std::string& messageId);
    bool speaksFive() const;
    void startModbus();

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
    // Publishes the broker has not acknowledged yet.
    std::mutex pendingMutex_;
    std::condition_variable pendingDone_;
    int pending_ = 0;

    std::mutex busesMutex_;
    std::map<std::string, std::unique_ptr<BusWorker>> buses_;
    bool shuttingDown_ = false;              // commands that come now are answered, not taken
    std::unique_ptr<modbus::Server> modbus_; // none unless [modbus] says where to listen

    // Message ids seen lately, per board (BUS/TARGET): a redelivered message with an id runs once.
    std::map<std::string, std::pair<std::deque<std::string>, std::set<std::string>>> seen_;
    bool askedBoards_ = false; // the discovered boards' first states, asked once per start
    // What a sender gets wrong is logged once per connection, not once per message.
    bool saidRetained_ = false;
    bool saidResponseTopic_ = false;
};

} // namespace cd::daemon
