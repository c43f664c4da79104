// counterctl's --json and counterd's results read side by side: a script that reads one reads the
// other, field for field.
#include "cli/Counterctl.h"
#include "daemon/BusWorker.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>

namespace cd::daemon {
namespace {

using Json = nlohmann::json;

// Keeps the newest result the worker publishes and lets the test wait for it. The mutex guards
// `result_`, so publish and await may run on different threads.
class LastResult final : public Publisher {
public:
    void publish(const std::string& topic, const std::string& payload, bool,
                 const std::optional<std::string>&) override {
        // The length is checked first: for a topic under 7 characters the subtraction would wrap
        // around and compare would throw.
        if (topic.size() < 7 || topic.compare(topic.size() - 7, 7, "/result") != 0)
            return;
        std::lock_guard lock(mutex_);
        result_ = Json::parse(payload);
        arrived_.notify_all();
    }
    Json await() {
        std::unique_lock lock(mutex_);
        // The condition also holds for a result that came before the wait began, so none is
        // missed. After 30 seconds without one, await returns null.
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return !result_.is_null(); });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    Json result_;
};

// Boards 05 and 0C answer; 0D only with a lower-case echo.
std::string Boards(int, const std::string& frame) {
    // The two characters at offset 3 of a frame are the board's ID.
    const std::string id = frame.substr(3, 2);
    if (id == "05")
        return "STA042B,05";
    if (id == "0C")
        return std::string("\xff") + "TA007A,0C"; // a byte that is not UTF-8 in the reply
    if (id == "0D")
        return "STA001A,0d";
    // An empty reply stands for a board that stays silent.
    return "";
}

// Both helpers run against the same scripted boards with the same timing, so a difference in the
// output comes from the programs.
struct Shape : ::testing::Test {
    Json counterctl(const std::vector<std::string>& args) {
        test::VirtualClock clock;
        test::ScriptedDevice device{clock};
        device.respond = Boards;
        // At 1 ms a byte, the ten bytes board 0C sends account for the reply_ms of 10 expected
        // below.
        device.replyByteDelayMs = 1;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run(args, device, clock, out, err), cli::kExitOk) << err.str();
        return Json::parse(out.str());
    }
    Json counterd(Job job) {
        // The worker uses the clock, device and publisher declared before it, and being declared
        // last it is destroyed first.
        auto clock = std::make_shared<test::VirtualClock>();
        test::ScriptedDevice device{*clock};
        device.respond = Boards;
        device.replyByteDelayMs = 1;
        BusConfig bus;
        bus.name = "line1";
        bus.port = "/dev/ttyUSB0";
        Config service;
        service.queueLimit = 1;
        LastResult publisher;
        BusWorker worker(
            bus, service, publisher, [&] { return std::make_unique<test::Forwarding>(device); },
            clock);
        EXPECT_TRUE(worker.submit(std::move(job)));
        // Waits for the result before stopping the worker, so the job has run by then.
        Json result = publisher.await();
        worker.stop();
        return result;
    }
};

// Every field counterctl gives, counterd's result gives with the same value.
void ExpectSameFields(const Json& fromCounterctl, const Json& fromCounterd,
                      const std::vector<std::string>& exceptValues = {}) {
    // Goes one way only: counterd may give more fields, such as "ok". A key in `exceptValues` must
    // still be present; just its value may differ.
    for (const auto& [key, value] : fromCounterctl.items()) {
        ASSERT_TRUE(fromCounterd.contains(key)) << key << " in " << fromCounterd.dump();
        if (std::find(exceptValues.begin(), exceptValues.end(), key) == exceptValues.end()) {
            EXPECT_EQ(fromCounterd[key], value) << key;
        }
    }
}

TEST_F(Shape, StatusIsTheSameObjectInBoth) {
    const Json cli = counterctl({"--port", "/dev/ttyUSB0", "status", "05", "--json"});
    // Pins the exact object, so a field added to counterctl shows up here. In the reply, 042 reads
    // as 0.42 and B as 75%.
    EXPECT_EQ(cli, Json::parse(R"({"id":"05","count":"0.42","brightness":"75%",)"
                               R"("reply":"STA042B,05"})"));
    Job job;
    job.target = "05";
    job.command = ParsePayload("05", "status");
    const Json daemon = counterd(std::move(job));
    EXPECT_EQ(daemon["ok"], true) << daemon.dump();
    ExpectSameFields(cli, daemon);
}

TEST_F(Shape, ScanHasTheSameFieldsAndBoardsInBoth) {
    const Json cli = counterctl({"--port", "/dev/ttyUSB0", "scan", "04-0D", "--json"});
    EXPECT_EQ(cli["ids"], 10);
    EXPECT_EQ(cli["answered"], 2);
    ASSERT_EQ(cli["boards"].size(), 2u);
    EXPECT_EQ(cli["boards"][1], Json::parse(R"({"id":"0C","count":"0.07","brightness":"100%",)"
                                            R"("reply_ms":10,"attempts":1,)"
                                            R"("reply":"\u00ffTA007A,0C"})"));
    // Board 0D echoed its ID as "0d", so it is listed as garbled and not among the two that
    // answered; the other seven of the ten were silent.
    EXPECT_EQ(cli["garbled"], Json::parse(R"(["0D"])"));
    Job job;
    job.target = "scan";
    job.scan = scan::Request{};
    // The same ten IDs as "04-0D" above, 4 to 13.
    for (int id = 0x04; id <= 0x0D; ++id)
        job.scan->ids.push_back(id);
    const Json daemon = counterd(std::move(job));
    EXPECT_EQ(daemon["ok"], true) << daemon.dump();
    // The time a scan took is its own on each run.
    ExpectSameFields(cli, daemon, {"elapsed_ms"});
}

} // namespace
} // namespace cd::daemon
