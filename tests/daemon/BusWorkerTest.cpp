// One bus of counterd in process, without a broker: its queue, a busy port, a pulled adapter and
// a stop, with the scripted device on virtual time and a recorder in place of the broker.
#include "daemon/BusWorker.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cd::daemon {
namespace {

// Every wait of these tests on the bus thread: long enough for a loaded machine, short enough to
// end a hang.
constexpr auto kPatience = std::chrono::seconds(30);

struct Published {
    std::string topic;
    nlohmann::json payload;
};

class Recorder final : public Publisher {
public:
    std::function<void()> onResult; // on the bus thread, as each result is published

    void publish(const std::string& topic, const std::string& payload, bool,
                 const std::optional<std::string>&) override {
        if (onResult && topic.size() >= 7 && topic.compare(topic.size() - 7, 7, "/result") == 0)
            onResult();
        {
            std::lock_guard lock(mutex_);
            if (topic.size() >= 7 && topic.compare(topic.size() - 7, 7, "/result") == 0)
                results_.push_back({topic, nlohmann::json::parse(payload)});
        }
        arrived_.notify_all();
    }
    // The first `count` results, once they are there; fewer when they do not come.
    std::vector<Published> results(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, kPatience, [&] { return results_.size() >= count; });
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Published> results_;
};

// A gate the bus thread waits at until the test opens it (bounded, never forever).
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kPatience, [&] { return open_; });
    }
    bool reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return reached_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

struct BusWorkerTest : ::testing::Test {
    BusWorkerTest() {
        bus.name = "line1";
        bus.port = "/dev/ttyUSB7";
        service.queueLimit = 2;
    }
    void start() {
        worker = std::make_unique<BusWorker>(
            bus, service, recorder, [this] { return std::make_unique<test::Forwarding>(device); },
            clock);
    }
    bool submit(const std::string& target, const std::string& payload) {
        Job job;
        job.target = target;
        job.command = ParsePayload(target, payload);
        return worker->submit(std::move(job));
    }
    // Every set-clock frame is acknowledged, until the frame with index `pullAt` (from 0) pulls
    // the adapter out for good.
    void acknowledgeUntil(int pullAt) {
        device.respond = [this, pullAt](int frame, const std::string& text) -> std::string {
            if (frame != pullAt)
                return "ACK" + text.substr(3, 2);
            device.hungUp = true;
            device.failOpen = true;
            return "";
        };
    }

    BusConfig bus;
    Config service;
    Recorder recorder;
    std::shared_ptr<test::VirtualClock> clock = std::make_shared<test::VirtualClock>();
    test::ScriptedDevice device{*clock};
    std::unique_ptr<BusWorker> worker;
};

// Commands run one at a time in arrival order; while one holds the line the queue takes only as
// many as it may hold and the next is refused at once (the service answers it "busy").
TEST_F(BusWorkerTest, TheQueueKeepsArrivalOrderAndHasItsLimit) {
    Gate gate;
    device.onOpen = [&] {
        if (device.openedPaths.size() == 1)
            gate.wait();
    };
    start();
    ASSERT_TRUE(submit("01", "inc"));
    ASSERT_TRUE(gate.reached());
    EXPECT_TRUE(submit("02", "number 42"));
    EXPECT_TRUE(submit("03", "reset"));
    EXPECT_FALSE(submit("04", "inc"));
    gate.open();
    const auto results = recorder.results(3);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].topic, "counter-display/line1/01/result");
    EXPECT_EQ(results[1].topic, "counter-display/line1/02/result");
    EXPECT_EQ(results[2].topic, "counter-display/line1/03/result");
    for (const auto& r : results)
        EXPECT_EQ(r.payload["ok"], true) << r.payload.dump();
    EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><02><DA0042><ETX><STX><03><RE><ETX>");
    EXPECT_EQ(device.opens, 3);
    EXPECT_EQ(device.closes, 3);
}

// An ID list goes out on one open port, and the result accounts for every board.
TEST_F(BusWorkerTest, AnIdListIsSentOnOneOpenPort) {
    start();
    ASSERT_TRUE(submit("00-03", "inc"));
    const auto results = recorder.results(1);
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0].payload;
    EXPECT_EQ(device.written, "<STX><00><IN><ETX><STX><01><IN><ETX><STX><02><IN><ETX>"
                              "<STX><03><IN><ETX>");
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["message"], "Sent to 4 of 4 boards");
    ASSERT_EQ(r["boards"].size(), 4u);
    EXPECT_EQ(r["boards"][3]["id"], "03");
    EXPECT_EQ(r["boards"][3]["outcome"], "ok");
}

// A port another program holds is asked for again every 250 ms for the busy time-out (5 s):
// taken when it comes free, or the result says why once the time is up.
TEST_F(BusWorkerTest, ABusyPortIsAskedForAgainUntilItsTimeIsUp) {
    device.onOpen = [&] { device.failOpen = device.openedPaths.size() <= 3; };
    start();
    ASSERT_TRUE(submit("00-01", "inc"));
    auto results = recorder.results(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].payload["ok"], true) << results[0].payload.dump();
    EXPECT_EQ(device.openedPaths.size(), 4u);
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.written, "<STX><00><IN><ETX><STX><01><IN><ETX>");

    device.onOpen = [&] { device.failOpen = true; };
    device.openedPaths.clear();
    ASSERT_TRUE(submit("05", "status"));
    results = recorder.results(2);
    ASSERT_EQ(results.size(), 2u);
    const auto& r = results[1].payload;
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["outcome"], "port");
    EXPECT_EQ(r["message"], "Open Com Error: /dev/ttyUSB7: no such device");
    EXPECT_EQ(device.openedPaths.size(), 21u); // at 0, 250, ... 5000 ms
}

// The adapter is pulled out at board 05's frame: 05 lost the port, 06-08 are not sent, and the
// summary counts all five.
TEST_F(BusWorkerTest, APulledAdapterIsAccountedForBoardByBoard) {
    acknowledgeUntil(1);
    start();
    ASSERT_TRUE(submit("04-08", "set-clock 2026-01-15 07:08:09"));
    const auto results = recorder.results(1);
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0].payload;
    EXPECT_EQ(device.frames, (std::vector<std::string>{"<ID04><SC>2605011507080910<E>",
                                                       "<ID05><SC>2605011507080910<E>"}));
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["outcome"], "port");
    EXPECT_EQ(r["message"],
              "Set the date and time on 1 of 5 boards; port lost: 05; not sent: 06-08");
    ASSERT_EQ(r["boards"].size(), 5u);
    const std::vector<std::pair<std::string, std::string>> boards = {
        {"ok", "Set Date and Time OK (2026-01-15 07:08:09, attempt 1)"},
        {"port-lost", "port lost"},
        {"not-sent", "not sent: Open Com Error: /dev/ttyUSB7: no such device"},
        {"not-sent", "not sent: port lost"},
        {"not-sent", "not sent: port lost"},
    };
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(r["boards"][i]["outcome"], boards[i].first) << i;
        EXPECT_EQ(r["boards"][i]["message"], boards[i].second) << i;
    }
    EXPECT_EQ(device.opens, device.closes);
}

// A stop while a list of silent boards waits: the list ends at its next attempt with every board
// named, the port is closed, and the command still waiting is answered as cancelled.
TEST_F(BusWorkerTest, AStopEndsAListAndCancelsTheQueue) {
    Gate queued;
    clock->onWait = [&](int) {
        queued.wait();
        worker->requestStop();
    };
    start();
    ASSERT_TRUE(submit("01-03", "set-clock 2026-01-15 07:08:09"));
    ASSERT_TRUE(submit("09", "inc"));
    ASSERT_TRUE(queued.reached());
    queued.open();
    worker->stop();
    const auto results = recorder.results(2);
    ASSERT_EQ(results.size(), 2u);
    const auto& list = results[0].payload;
    EXPECT_EQ(list["ok"], false);
    EXPECT_EQ(list["outcome"], "cancelled");
    EXPECT_EQ(list["message"], "Set the date and time on 0 of 3 boards; cancelled: 01; not sent: "
                               "02-03");
    EXPECT_EQ(device.frames.size(), 1u);
    EXPECT_EQ(results[1].topic, "counter-display/line1/09/result");
    EXPECT_EQ(results[1].payload["outcome"], "cancelled");
    EXPECT_EQ(device.written.find("<STX><09>"), std::string::npos);
    EXPECT_FALSE(device.isOpen);
    EXPECT_EQ(device.opens, device.closes);
}

// "ok" is published only once the frame has left the port, not while it waits in the driver's
// queue: every board of a list is drained before the result says anything.
TEST_F(BusWorkerTest, OkComesOnlyOnceTheFramesHaveLeftThePort) {
    std::vector<std::string> events;
    device.onDrain = [&] { events.push_back("drained " + std::to_string(device.written.size())); };
    recorder.onResult = [&] { events.push_back("result"); };
    start();
    ASSERT_TRUE(submit("05", "inc"));
    ASSERT_TRUE(submit("06-07", "number 42"));
    ASSERT_EQ(recorder.results(2).size(), 2u);
    worker->stop();
    EXPECT_EQ(events, (std::vector<std::string>{"drained 18", "result", "drained 40", "drained 62",
                                                "result"}));
}

} // namespace
} // namespace cd::daemon
