// counterd against a real broker cluster: three RabbitMQ nodes on loopback, started once for the
// program (a node takes many seconds), boardsim behind, and the test's own MQTT 3.1.1 clients on
// nodes of their own.
#include "RabbitCluster.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace cd::test {
namespace {

using Json = nlohmann::json;

const bool kLibraryReady = (mosquitto_lib_init(), true);

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The broker's MQTT plugin speaks 3.1.1 only.
std::function<void(mosquitto*)> Speak311() {
    // Each with a client id of its own: 3.1.1 lets the broker make one up, and the cluster may
    // make up the same one twice, throwing one client off for the other.
    return [](mosquitto* m) {
        static std::atomic<int> clients{0};
        const std::string id =
            "cd-test-" + std::to_string(getpid()) + "-" + std::to_string(++clients);
        mosquitto_reinitialise(m, id.c_str(), true, mosquitto_userdata(m));
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    };
}

// Seconds since midnight of a log line's time stamp ("2027-01-04 22:03:39.128 +0000 counterd:").
std::vector<double> Stamps(const std::string& log, const std::string& what) {
    std::vector<double> out;
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d (\d\d):(\d\d):(\d\d)\.(\d{3}) )");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.find(what) != std::string::npos && std::regex_search(line, m, stamp))
            out.push_back(std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stoi(m[3]) +
                          std::stoi(m[4]) / 1000.0);
    }
    return out;
}

class ClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Three nodes started side by side now and then form a cluster whose MQTT client-id
        // registry never elects a leader ("leader not known"), so every connection times out.
        // That is the broker's start, not counterd: a fresh cluster is tried once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            cluster_.reset();
            folder_.reset();
            folder_ = std::make_unique<PortableTempFolder>("counterd-cluster");
            cluster_ = std::make_unique<RabbitCluster>(*folder_);
            if (cluster_->ready())
                break;
            std::cerr << "the cluster did not form, starting a fresh one: " << cluster_->problem()
                      << "\n";
        }
    }
    static void TearDownTestSuite() {
        cluster_.reset();
        folder_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(kLibraryReady);
        ASSERT_TRUE(cluster_->ready()) << cluster_->problem();
    }
    RabbitCluster& cluster() { return *cluster_; }
    std::string file(const std::string& name) { return folder.file(name); }

    PortableTempFolder folder{"counterd-cluster-case"};

private:
    static inline std::unique_ptr<PortableTempFolder> folder_;
    static inline std::unique_ptr<RabbitCluster> cluster_;
};

// The broker drops an MQTT 5 CONNECT without a word: the default protocol falls back to 3.1.1 at
// once and says so once; results carry the message_id, since 3.1.1 has no correlation data.
TEST_F(ClusterTest, TheDefaultProtocolConnectsAtOnceAndSaysTheFallbackOnce) {
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    Client client(cluster().mqttPort(2), "counter-display/#", Speak311());
    const auto started = std::chrono::steady_clock::now();
    Program daemon(COUNTERD_PATH, {"--broker", cluster().address(0), "--bus", "line1=" + sim.tty()},
                   file("counterd.log"));
    ASSERT_TRUE(Eventually([&] {
        return daemon.log().find("connected to the broker") != std::string::npos;
    })) << daemon.log();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(5)) << daemon.log();
    ASSERT_TRUE(client.awaitMatching("counter-display/+/status", [](const Delivered& d) {
        return d.payload == "online";
    })) << daemon.log();
    EXPECT_NE(daemon.log().find("(MQTT 3.1.1)"), std::string::npos) << daemon.log();
    client.publish("counter-display/line1/05/set",
                   R"({"command":"number","value":42,"message_id":"p-1"})");
    const auto result = client.await("counter-display/line1/05/result");
    ASSERT_EQ(result.size(), 1u) << daemon.log();
    EXPECT_EQ(Parse(result[0])["ok"], true) << result[0].payload;
    EXPECT_EQ(Parse(result[0])["message_id"], "p-1") << result[0].payload;
    EXPECT_EQ(Count(daemon.log(), "closed the MQTT 5 connection without an answer"), 1u)
        << daemon.log();
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"05 DA  count 0042"});
}

// RabbitMQ makes each '.' of a topic a level of its own: a prefix with one would never see its
// commands, so counterd refuses it at the start and says why.
TEST_F(ClusterTest, APrefixWithADotIsRefusedAtTheStart) {
    Client exact(cluster().mqttPort(1), "plant.hall/line1/+/set", Speak311());
    Client all(cluster().mqttPort(1), "#", Speak311());
    all.publish("plant.hall/line1/05/set", "inc");
    // Delivered, but under another topic than the one it was sent to and subscribed for.
    ASSERT_FALSE(all.await("plant/hall/line1/05/set").empty());
    ASSERT_FALSE(exact.await("plant/hall/line1/05/set").empty());
    EXPECT_TRUE(exact.messages("plant.hall/line1/05/set").empty());

    const Finished refused =
        RunProgram(COUNTERD_PATH, {"--broker", cluster().address(0), "--bus", "line1=/dev/null",
                                   "--prefix", "plant.hall"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("bad prefix 'plant.hall': '.' is taken for a topic level separator"),
              std::string::npos)
        << refused.err;
}

// Two gateways on one prefix, each on a node of its own, a client on the third: every command
// gets one result, its own process's; one process gone marks only its own boards unavailable.
TEST_F(ClusterTest, TwoProcessesOnOnePrefixGiveOneResultPerCommand) {
    Simulator a(BOARDSIM_PATH, {"--ids", "01"});
    Simulator b(BOARDSIM_PATH, {"--ids", "02"});
    Client client(cluster().mqttPort(2), "counter-display/#", Speak311());
    Program hallA(COUNTERD_PATH,
                  {"--broker", cluster().address(0), "--bus", "hallA=" + a.tty(), "--client-id",
                   "counterd-a"},
                  file("a.log"));
    Program hallB(COUNTERD_PATH,
                  {"--broker", cluster().address(1), "--bus", "hallB=" + b.tty(), "--client-id",
                   "counterd-b"},
                  file("b.log"));
    for (const char* status :
         {"counter-display/counterd-a/status", "counter-display/counterd-b/status"})
        ASSERT_TRUE(
            client.awaitOne(status, [](const Delivered& d) { return d.payload == "online"; }))
            << status << "\n"
            << hallA.log() << hallB.log();
    constexpr int kEach = 20;
    Client sender(cluster().mqttPort(2), "nothing/here", Speak311());
    for (int i = 0; i < kEach; ++i) {
        sender.publish("counter-display/hallA/01/set",
                       R"({"command":"inc","message_id":"a-)" + std::to_string(i) + "\"}");
        sender.publish("counter-display/hallB/02/set",
                       R"({"command":"inc","message_id":"b-)" + std::to_string(i) + "\"}");
    }
    for (const std::string bus : {"hallA/01", "hallB/02"}) {
        const auto results = client.await("counter-display/" + bus + "/result", kEach);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a second one would be late
        ASSERT_EQ(client.messages("counter-display/" + bus + "/result").size(),
                  static_cast<std::size_t>(kEach))
            << bus << "\n"
            << hallA.log() << hallB.log() << ::testing::PrintToString(FrameLines(a))
            << ::testing::PrintToString(FrameLines(b));
        std::set<std::string> ids;
        for (const auto& r : results) {
            EXPECT_EQ(Parse(r)["ok"], true) << r.payload;
            ids.insert(Parse(r)["message_id"].get<std::string>());
        }
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(kEach));
    }
    EXPECT_TRUE(sender.awaitAcknowledged(2 * kEach));
    EXPECT_EQ(FrameLines(a).size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(FrameLines(b).size(), static_cast<std::size_t>(kEach));

    hallB.kill(SIGKILL);
    ASSERT_TRUE(client.awaitOne("counter-display/counterd-b/status", [](const Delivered& d) {
        return d.payload == "offline";
    })) << hallB.log();
    for (const auto& m : client.messages("counter-display/counterd-a/status"))
        EXPECT_EQ(m.payload, "online");
    client.publish("counter-display/hallA/01/set", "inc");
    EXPECT_EQ(client.await("counter-display/hallA/01/result", kEach + 1).size(),
              static_cast<std::size_t>(kEach + 1));
    EXPECT_EQ(FrameLines(a), std::vector<std::string>{"01 IN  count 0021"});
}

// The node counterd speaks to is killed while commands come: counterd is on another node within
// 5 s with its session, and every command acknowledged to the sender runs once and is answered.
// Last in the program: the cluster has two nodes after it.
TEST_F(ClusterTest, ANodeKilledUnderLoadLosesNothingAndRunsNothingTwice) {
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    Client client(cluster().mqttPort(2), "counter-display/#", Speak311());
    WriteText(file("counterd.conf"),
              "[broker]\nhosts = " + cluster().hosts() +
                  "\nclient_id = counterd-failover\n[bus line1]\nport = " + sim.tty() + "\n");
    Program daemon(COUNTERD_PATH, {"--config", file("counterd.conf")}, file("counterd.log"));
    ASSERT_TRUE(client.awaitOne("counter-display/counterd-failover/status", [](const Delivered& d) {
        return d.payload == "online";
    })) << daemon.log();
    ASSERT_NE(daemon.log().find("connected to the broker at " + cluster().address(0)),
              std::string::npos)
        << daemon.log();
    // About the line's rate (an inc takes some 20 ms on the wire), for about eight seconds.
    constexpr int kCommands = 240;
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 1; i <= kCommands; ++i) {
            client.publish("counter-display/line1/05/set",
                           R"({"command":"inc","message_id":"f-)" + std::to_string(i) + "\"}");
            sent = i;
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    Eventually([&] { return sent >= kCommands / 3; });
    cluster().kill(0, SIGKILL);
    sender.join();
    ASSERT_TRUE(client.awaitAcknowledged(kCommands));

    const auto done = [&] {
        std::set<std::string> ok;
        for (const auto& r : client.messages("counter-display/line1/05/result"))
            if (Parse(r)["ok"] == true)
                ok.insert(Parse(r)["message_id"].get<std::string>());
        return ok;
    };
    Eventually([&] { return done().size() >= static_cast<std::size_t>(kCommands); },
               std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string log = daemon.log();
    // Answered: each id once with its result; a redelivery of one that ran is refused as such.
    std::map<std::string, int> results;
    int duplicates = 0;
    for (const auto& r : client.messages("counter-display/line1/05/result")) {
        const Json j = Parse(r);
        if (j["outcome"] == "duplicate")
            ++duplicates;
        else
            ++results[j["message_id"].get<std::string>()];
    }
    EXPECT_EQ(results.size(), static_cast<std::size_t>(kCommands)) << log;
    for (const auto& [id, n] : results)
        EXPECT_EQ(n, 1) << id;
    // Run: each once, the count going up one by one to the number sent.
    const auto frames = FrameLines(sim, 1000);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kCommands)) << log;
    char last[32];
    std::snprintf(last, sizeof last, "05 IN  count %04d", kCommands);
    EXPECT_EQ(frames.back(), last);
    // Back on another node within 5 s of losing the first.
    const auto lost = Stamps(log, "lost the broker at " + cluster().address(0));
    const auto connected = Stamps(log, "connected to the broker at");
    ASSERT_EQ(lost.size(), 1u) << log;
    ASSERT_EQ(connected.size(), 2u) << log;
    EXPECT_LT(connected[1] - lost[0], 5.0) << log;
    EXPECT_EQ(log.find("connected to the broker at " + cluster().address(0), log.find("lost")),
              std::string::npos)
        << log;
    std::printf("failover: %d sent, %zu run, %zu answered, %d redelivered and refused, back in "
                "%.2f s\n",
                kCommands, frames.size(), results.size(), duplicates, connected[1] - lost[0]);
}

} // namespace
} // namespace cd::test
