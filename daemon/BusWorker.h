#pragma once

#include "Config.h"
#include "Requests.h"

#include "core/platform/Clock.h"
#include "core/port/SerialDevice.h"
#include "core/protocol/Commands.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cd {
class SerialLink;
}

namespace cd::daemon {

// Where results and states go: the broker, or a recorder in tests. Called from the bus threads.
class Publisher {
public:
    virtual ~Publisher() = default;
    // `correlation`: MQTT 5 correlation data to echo, when the request carried it.
    virtual void publish(const std::string& topic, const std::string& payload, bool retain,
                         const std::optional<std::string>& correlation) = 0;
};

// One command waiting for its bus.
struct Job {
    std::string target; // the topic level it came on
    ParsedCommand command;
    std::optional<scan::Request> scan; // a scan instead of a command
    std::optional<std::string> correlation;
    std::optional<std::string> responseTopic; // MQTT 5: where the result goes as well
    bool quiet = false;                       // nobody asked: the state tells, no result
};

// The JSON of a result that never reached the line (a bad payload, a full queue, a refusal).
std::string RefusedJson(const std::string& commandText, const std::string& outcome,
                        const std::string& message);
// A result with the command's `message_id` beside its own fields, so that a sender without
// correlation data (MQTT 3.1.1) can match it to its command; unchanged without an id.
std::string WithMessageId(const std::string& json, const std::string& messageId);

// One bus: its own thread and bounded queue, commands one at a time in arrival order, the port
// opened per command (once for an ID list's boards) and released between, so other programs can
// use it meanwhile. A slow bus never holds up another.
class BusWorker {
public:
    using DeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

    // `clock`: the line's time and the busy port's pauses; none: the steady clock.
    BusWorker(BusConfig bus, const Config& service, Publisher& publisher, DeviceFactory makeDevice,
              std::shared_ptr<Clock> clock = nullptr);
    ~BusWorker(); // stops, see stop()

    // False when the queue is full; the caller answers "busy".
    bool submit(Job job);
    // Finishes the command on the line (a list at its next board or attempt, the rest named as
    // not sent), answers the rest of the queue as cancelled and joins.
    void stop();
    // Lets the command on the line finish and takes no new one; stop() then waits for it.
    void requestStop();
    // New settings from a reload, from the next command on.
    void update(const BusConfig& bus, const Config& service);

    const std::string& name() const { return name_; }
    std::string topic(const std::string& level) const;

private:
    void run();
    void execute(Job& job, bool withResult = true);
    void pollBoards();
    void runList(Job& job, SerialLink& link, const BusConfig& bus, std::uint64_t busyUntilMs,
                 bool withResult);
    void runScan(Job& job, SerialLink& link, std::uint64_t busyUntilMs);
    bool retryBusyPort(std::uint64_t busyUntilMs);
    void publishState(int id, bool answering, const std::string& count,
                      const std::string& brightness, const std::string& reason);
    void publishNumberSet(int id, int number);
    void publishResult(const Job& job, const std::string& json);
    void notePort(bool failing, const std::string& error, const std::string& port);

    const std::string name_;
    Publisher& publisher_;
    DeviceFactory makeDevice_;
    const bool ownClock_; // given by the caller (a test's virtual time)
    const std::shared_ptr<Clock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    bool reconfigured_ = false;
    BusConfig bus_;  // guarded by mutex_
    Config service_; // guarded by mutex_ (the buses left out)
    std::thread thread_;
    // The bus thread's own: when each board last answered, and whether the port failed last.
    std::map<int, std::string> lastSeen_;
    std::map<int, std::string> lastState_; // each board's state as last published
    std::size_t queuePeak_ = 0;            // the longest the queue was since it last emptied
    bool portFailing_ = false;
};

} // namespace cd::daemon
