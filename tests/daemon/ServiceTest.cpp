#include "Only311Proxy.h"
#include "ServiceFixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>

namespace cd::test {
namespace {

using Json = nlohmann::json;

// libmosquitto must be initialised before its other functions are used. As a namespace-scope
// constant this happens once, ahead of any test; the comma operator drops the return code and
// leaves true.
const bool kLibraryReady = (mosquitto_lib_init(), true);

class ServiceTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest leave out the test body.
    void SetUp() override { ASSERT_TRUE(kLibraryReady); }

    std::string conf(const std::string& text) {
        const std::string path = folder.file("counterd.conf");
        WriteText(path, text);
        return path;
    }
    void startDaemon(const std::vector<std::string>& args) {
        daemon.start(COUNTERD_PATH, args, folder.file("counterd.log"));
    }
    // The daemon says "online" on its own status topic once it is connected and subscribed.
    bool online(Client& client, const std::string& prefix = "counter-display") {
        return said(client, "online", prefix);
    }
    static bool said(Client& client, const std::string& status,
                     const std::string& prefix = "counter-display") {
        return client
            .awaitMatching(prefix + "/+/status",
                           [&](const Delivered& d) { return d.payload == status; })
            .has_value();
    }

    // Members are destroyed in reverse order, so the daemon is killed before the folder with its
    // configuration and log is destroyed.
    PortableTempFolder folder{"counterd-service"};
    Program daemon;
};

TEST_F(ServiceTest, RunsCommandsAndAnswersWithResultsAndStates) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-05"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    ASSERT_TRUE(online(client));

    client.publish("counter-display/line1/05/set", "number 42", std::string("req-\x01\x02", 6));
    const auto result = client.await("counter-display/line1/05/result");
    ASSERT_EQ(result.size(), 1u) << daemon.log();
    const Json r = Parse(result[0]);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["outcome"], "ok");
    EXPECT_EQ(r["command"], "number 05 42");
    EXPECT_EQ(r["attempts"], 1);
    EXPECT_EQ(result[0].correlation, std::string("req-\x01\x02", 6));

    // What the board shows once the number is out, before anybody asked it; whether it answers
    // is not known yet.
    const auto set = client.await("counter-display/line1/05/state");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(Parse(set[0]), Json::parse(R"({"count":"0.42"})"));

    client.publish("counter-display/line1/05/set", R"({"command":"status"})");
    const auto status = client.await("counter-display/line1/05/result", 2);
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(Parse(status[1])["count"], "0.42");
    EXPECT_FALSE(status[1].correlation.has_value());
    const auto state = client.await("counter-display/line1/05/state", 2);
    ASSERT_EQ(state.size(), 2u);
    const Json s = Parse(state[1]);
    EXPECT_EQ(s["answering"], true);
    EXPECT_EQ(s["count"], "0.42");
    EXPECT_EQ(s["brightness"], "100%");
    EXPECT_TRUE(s.contains("last_seen"));

    // A later subscriber gets the state, retained, and the status.
    Client late(broker.port(), "counter-display/+/+/state");
    const auto kept = late.await("counter-display/line1/05/state");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].retained);

    EXPECT_EQ(FrameLines(sim),
              (std::vector<std::string>{"05 DA  count 0042", "05 QA  status -> STA042A,05"}));

    // A number the status reply cannot hold is not claimed: the count waits for the next answer,
    // the rest of the state stays.
    client.publish("counter-display/line1/05/set", "number 1234");
    const auto big = client.await("counter-display/line1/05/state", 3);
    ASSERT_EQ(big.size(), 3u);
    EXPECT_FALSE(Parse(big[2]).contains("count")) << big[2].payload;
    EXPECT_EQ(Parse(big[2])["answering"], true) << big[2].payload;

    // A board that does not answer: the tool's own message, every attempt, and the state says so.
    client.publish("counter-display/line1/07/set", "status");
    const auto silent = client.await("counter-display/line1/07/result");
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_EQ(Parse(silent[0])["outcome"], "no-reply");
    EXPECT_EQ(Parse(silent[0])["message"], "Fail to Get Status");
    EXPECT_EQ(Parse(silent[0])["attempts"], 5);
    const auto silentState = client.await("counter-display/line1/07/state");
    ASSERT_EQ(silentState.size(), 1u);
    EXPECT_EQ(Parse(silentState[0])["answering"], false);

    EXPECT_EQ(daemon.kill(SIGTERM), 0);
    EXPECT_TRUE(said(client, "offline"));
}

// Each bad request gets an error result on its own result topic, and nothing reaches the line.
TEST_F(ServiceTest, MalformedRequestsAreAnsweredAndSendNothing) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-05"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    ASSERT_TRUE(online(client));

    struct Row {
        std::string topic;
        std::string payload;
        std::string outcome;
        std::string message;
        std::string command; // as the result repeats it
    };
    const std::vector<Row> rows = {
        {"counter-display/line1/05/set", std::string(2000, 'x'), "bad-request",
         "payload too long: 2000 bytes", ""},
        {"counter-display/line1/05/set", std::string("\x02\x05\x00\xff", 4), "bad-request",
         "control bytes", ""},
        {"counter-display/line1/05/set", R"({"command":)", "bad-request", "not valid JSON", ""},
        {"counter-display/line1/05/set", "launch 3", "bad-request", "unknown command 'launch'",
         "launch"},
        {"counter-display/line1/05/set", "inc 05", "bad-request",
         "'inc' takes nothing after the command", "inc"},
        {"counter-display/line1/06/set", R"({"command":"inc","command":"reset"})", "bad-request",
         "the key 'command' is given twice", ""},
        {"counter-display/line1/5x/set", "inc", "bad-request", "bad board ID '5x'", "inc"},
        {"counter-display/line1/module/set", "module-power 5", "refused", "not allowed here",
         "module-power 5"},
        {"counter-display/line1/05/set", "assign-id", "refused", "not allowed here",
         "assign-id 05"},
    };
    for (const auto& row : rows)
        client.publish(row.topic, row.payload);
    for (const auto& row : rows) {
        const std::string resultTopic = row.topic.substr(0, row.topic.size() - 3) + "result";
        const auto found = client.awaitOne(resultTopic, [&](const Delivered& d) {
            return Parse(d).value("message", "").find(row.message) != std::string::npos;
        });
        ASSERT_TRUE(found.has_value()) << row.message << "\n" << daemon.log();
        EXPECT_EQ(Parse(*found)["outcome"], row.outcome) << row.message;
        EXPECT_EQ(Parse(*found)["command"], row.command) << row.message;
        EXPECT_EQ(Parse(*found)["ok"], false);
    }
    // A bus of no process here is another process's: no refusal contradicts its result.
    client.publish("counter-display/line9/05/set", "inc");
    client.publish("counter-display/line1/03/set", "inc");
    client.await("counter-display/line1/03/result");
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"03 IN  count 0001"});
    EXPECT_TRUE(client.messages("counter-display/line9/05/result").empty());
    EXPECT_TRUE(daemon.running());
}

TEST_F(ServiceTest, ScanFindsTheBoardsAndTellsTheirStates) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "03,07"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    ASSERT_TRUE(online(client));
    client.publish("counter-display/line1/scan", R"({"ids":"00-0F","window":200})", "s1");
    client.publish("counter-display/line1/scan", "00-GG");
    const auto results = client.await("counter-display/line1/scan/result", 2);
    ASSERT_EQ(results.size(), 2u) << daemon.log();
    const Json bad = Parse(results[0]);
    EXPECT_EQ(bad["outcome"], "bad-request");
    EXPECT_NE(bad["message"].get<std::string>().find("bad board ID list '00-GG'"),
              std::string::npos);
    const Json scan = Parse(results[1]);
    EXPECT_EQ(scan["ok"], true) << results[1].payload;
    EXPECT_EQ(results[1].correlation, "s1");
    ASSERT_EQ(scan["boards"].size(), 2u);
    EXPECT_EQ(scan["boards"][0]["id"], "03");
    EXPECT_EQ(scan["boards"][1]["id"], "07");
    // The scan's own fields have counterctl's names.
    EXPECT_EQ(scan["ids"], 16);
    EXPECT_EQ(scan["done"], 16);
    EXPECT_EQ(scan["answered"], 2);
    for (const char* id : {"03", "07"}) {
        const auto state = client.await(std::string("counter-display/line1/") + id + "/state");
        ASSERT_EQ(state.size(), 1u) << id;
        EXPECT_EQ(Parse(state[0])["answering"], true);
    }
}

TEST_F(ServiceTest, DiscoveryAnnouncesTheBoardsRetained) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    startDaemon(
        {"--config", conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\nclient_id = hall\n[service]\ndiscovery = yes\n"
                          "[bus line1]\nport = " +
                          sim.tty() + "\ncounters = 05\n")});
    Client online(broker.port(), "counter-display/+/status");
    ASSERT_TRUE(this->online(online));
    Client client(broker.port(), "homeassistant/#");
    const std::string topic = "homeassistant/device/hall/line1_05/config";
    const auto device = client.await(topic);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_TRUE(device[0].retained);
    EXPECT_EQ(Parse(device[0])["command_topic"], "counter-display/line1/05/set");
    // Home Assistant sets the number through the command template: the board shows it.
    client.publish("counter-display/line1/05/set", "number 17");
    client.publish(Parse(device[0])["command_topic"],
                   Parse(device[0])["components"]["inc"]["payload_press"]);
    // The board is asked once at the start, so that Home Assistant knows whether it is there.
    EXPECT_EQ(FrameLines(sim, 1000),
              (std::vector<std::string>{"05 QA  status -> STA000A,05", "05 DA  count 0017",
                                        "05 IN  count 0018"}));
    // Home Assistant's birth message asks for the configurations again (a broker whose retained
    // messages stay on one node never gives them to it); its will does not.
    client.publish("homeassistant/status", "offline");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(client.messages(topic).size(), 1u);
    client.publish("homeassistant/status", "online");
    const auto again = client.await(topic, 2);
    ASSERT_EQ(again.size(), 2u) << daemon.log();
    EXPECT_EQ(again[1].payload, device[0].payload);
}

TEST_F(ServiceTest, TheSitesNamesWorkInTopicsAndAMissingBoardIsNotAnswering) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    const std::string site = folder.file("site.csv");
    WriteText(site, "bus,port,id,name,kind,place,group\n"
                    "line1,COM1,05,Hall counter,up-counter,,\n"
                    "line1,,1A,Hall clock,clock,,\n");
    startDaemon(
        {"--config", conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\nclient_id = hall\n[service]\ndiscovery = yes\nsite = " + site +
                          "\n[bus line1]\nport = " + sim.tty() + "\n")});
    Client online(broker.port(), "counter-display/+/status");
    ASSERT_TRUE(this->online(online)) << daemon.log();
    Client client(broker.port(), "homeassistant/#");
    const auto number = client.await("homeassistant/device/hall/line1_05/config");
    ASSERT_EQ(number.size(), 1u) << daemon.log();
    EXPECT_EQ(Parse(number[0])["device"]["name"], "Hall counter");
    ASSERT_EQ(client.await("homeassistant/device/hall/line1_1A/config").size(), 1u);

    Client commands(broker.port(), "counter-display/#");
    commands.publish("counter-display/line1/Hall counter/set", "number 17");
    const auto result = commands.await("counter-display/line1/Hall counter/result");
    ASSERT_EQ(result.size(), 1u) << daemon.log();
    EXPECT_EQ(Parse(result[0])["ok"], true) << result[0].payload;
    const auto frames = FrameLines(sim);
    EXPECT_NE(std::find(frames.begin(), frames.end(), "05 DA  count 0017"), frames.end())
        << ::testing::PrintToString(frames);

    commands.publish("counter-display/line1/scan", R"({"ids":"00-1F","window":100})");
    ASSERT_EQ(commands.await("counter-display/line1/scan/result").size(), 1u) << daemon.log();
    const auto missing =
        commands.awaitOne("counter-display/line1/1A/state", [](const Delivered& d) {
            return d.payload.find("\"answering\":false") != std::string::npos;
        });
    ASSERT_TRUE(missing.has_value()) << daemon.log();
    EXPECT_NE(missing->payload.find("did not answer the scan"), std::string::npos)
        << missing->payload;
}

// The session outlives the daemon, even one that was killed: what is sent while it is away runs
// when it is back.
TEST_F(ServiceTest, CommandsSentWhileTheDaemonIsAwayRunWhenItIsBack) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-05"});
    Client client(broker.port());
    const std::vector<std::string> args = {"--broker",           broker.address(), "--bus",
                                           "line1=" + sim.tty(), "--client-id",    "counterd-test"};
    startDaemon(args);
    ASSERT_TRUE(online(client));
    // Killed outright: the broker tells the world through the will.
    daemon.kill(SIGKILL);
    ASSERT_TRUE(said(client, "offline"));
    client.publish("counter-display/line1/02/set", "number 7");
    client.publish("counter-display/line1/02/set", "inc");
    startDaemon(args);
    const auto results = client.await("counter-display/line1/02/result", 2);
    ASSERT_EQ(results.size(), 2u) << daemon.log();
    EXPECT_EQ(Parse(results[0])["command"], "number 02 7");
    EXPECT_EQ(Parse(results[1])["command"], "inc 02");
    EXPECT_EQ(FrameLines(sim),
              (std::vector<std::string>{"02 DA  count 0007", "02 IN  count 0008"}));
}

// The broker goes away in the middle of a burst and comes back on the same port: the daemon
// connects again, subscribes again, and every command the broker acknowledged runs.
TEST_F(ServiceTest, BrokerRestartMidBurstLosesNothing) {
    // The same object is stopped and started again: start tries its present port first, and the
    // folder keeps the store that mosquitto saved.
    auto broker = std::make_unique<Broker>(folder);
    // At 9600 baud the burst takes the line about a second.
    Simulator sim(BOARDSIM_PATH, {"--ids", "01", "--baud", "9600"});
    startDaemon({"--broker", broker->address(), "--bus", "line1=" + sim.tty(), "--client-id",
                 "counterd-restart"});
    // Sets, because delivery at least once may run a number twice: the test asks whether a frame
    // was seen, not how often.
    std::set<std::string> sent;
    // Pads to four digits, so 7 gives "01 DA  count 0007". The number may have at most four
    // digits, or the count of zeros would wrap around.
    const auto frame = [](int i) {
        const std::string digits = std::to_string(i);
        return "01 DA  count " + std::string(4 - digits.size(), '0') + digits;
    };
    {
        // The scope ends this client before the broker stops; the one made later starts with an
        // empty record.
        Client client(broker->port());
        ASSERT_TRUE(online(client));
        for (int i = 1; i <= 40; ++i) {
            // Each command has its own message ID, n1 to n40, by which the daemon can tell a
            // message delivered again after the restart.
            client.publish("counter-display/line1/01/set",
                           R"({"command":"number","value":)" + std::to_string(i) +
                               R"(,"message_id":"n)" + std::to_string(i) + "\"}");
            sent.insert(frame(i));
        }
        // Only what the broker has acknowledged must survive, so the test waits until that holds
        // for the whole burst.
        ASSERT_TRUE(client.awaitAcknowledged(40));
    }
    // The first line shows that the burst has begun on the line, so the broker goes away in the
    // middle of it. This call consumes the line, which is why frame(1) is put into seen by hand
    // further down.
    ASSERT_NE(sim.nextLine(20000), "");
    broker->stop(SIGTERM);
    broker->start();
    Client client(broker->port());
    ASSERT_TRUE(online(client)) << daemon.log();
    for (int i = 41; i <= 50; ++i) {
        client.publish("counter-display/line1/01/set", "number " + std::to_string(i));
        sent.insert(frame(i));
    }
    // 50 is the last number sent, and a bus runs its commands in order, so its result tells when
    // the line can be checked.
    ASSERT_TRUE(
        client
            .awaitOne("counter-display/line1/01/result",
                      [](const Delivered& d) { return Parse(d)["command"] == "number 01 50"; })
            .has_value())
        << daemon.log();
    std::set<std::string> seen = {frame(1)};
    for (const auto& line : FrameLines(sim))
        seen.insert(line);
    for (const auto& line : sent)
        EXPECT_TRUE(seen.count(line)) << line << " never reached the line";
    EXPECT_NE(daemon.log().find("connecting to the broker again"), std::string::npos);
}

// The adapter is pulled out and plugged in again: the state says not answering and why, the
// results say why, the daemon stays up and takes up the boards again.
TEST_F(ServiceTest, AdapterPulledOutAndBack) {
    Broker broker(folder);
    // The link keeps its name while the simulator behind it changes, like an adapter that returns
    // under the same device path.
    const std::string link = folder.file("ttyBus");
    auto sim = std::make_unique<Simulator>(BOARDSIM_PATH,
                                           std::vector<std::string>{"--ids", "01", "--link", link});
    Client client(broker.port());
    // Polling makes the daemon notice the loss without a command. The short interval and timeout
    // keep the test quick.
    startDaemon(
        {"--config", conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\n[service]\nbusy_timeout = 1\n[bus line1]\nport = " + link +
                          "\npoll = 01\npoll_interval = 1\n")});
    ASSERT_TRUE(online(client));
    const std::string stateTopic = "counter-display/line1/01/state";
    // The returned predicate captures yes by value, because it is called after this lambda has
    // returned.
    const auto answering = [](bool yes) {
        return [yes](const Delivered& d) { return Parse(d)["answering"] == yes; };
    };
    ASSERT_TRUE(client.awaitOne(stateTopic, answering(true)).has_value()) << daemon.log();

    // Destroying the simulator is the unplugging.
    sim.reset();
    const auto gone = client.awaitOne(stateTopic, answering(false));
    ASSERT_TRUE(gone.has_value()) << daemon.log();
    EXPECT_NE(Parse(*gone)["reason"].get<std::string>().find("Open Com Error: " + link),
              std::string::npos)
        << gone->payload;
    // A port that cannot be opened gives the outcome "port", which tells it from a board that is
    // silent on a working line, "no-reply".
    client.publish("counter-display/line1/01/set", "inc");
    const auto failed = client.await("counter-display/line1/01/result");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(Parse(failed[0])["outcome"], "port");
    EXPECT_TRUE(daemon.running());

    // The record still holds the first answering state, so the wait below accepts only a last
    // message that came after this count was taken.
    const auto before = client.messages(stateTopic).size();
    sim = std::make_unique<Simulator>(BOARDSIM_PATH,
                                      std::vector<std::string>{"--ids", "01", "--link", link});
    EXPECT_TRUE(Eventually([&] {
        const auto states = client.messages(stateTopic);
        return states.size() > before && Parse(states.back())["answering"] == true;
    })) << daemon.log();
    // The journal says it once each way, not once per poll.
    const std::string log = daemon.log();
    // The second search starts one character behind the first hit and must find nothing, although
    // several polls may have failed in between.
    const auto lost = log.find("bus line1: cannot open " + link);
    EXPECT_NE(lost, std::string::npos) << log;
    EXPECT_EQ(log.find("bus line1: cannot open", lost + 1), std::string::npos) << log;
    EXPECT_NE(log.find("bus line1: " + link + " is back"), std::string::npos) << log;
}

// Commands queue per bus up to the limit; beyond it each gets "busy", none is lost silently.
TEST_F(ServiceTest, AFullQueueAnswersBusy) {
    Broker broker(folder);
    // The delay keeps the line occupied while the eight requests arrive; a quick board could empty
    // the queue between them.
    Simulator sim(BOARDSIM_PATH, {"--ids", "01", "--byte-delay", "60"});
    Client client(broker.port());
    startDaemon(
        {"--config", conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\n[service]\nqueue = 2\n[bus line1]\nport = " + sim.tty() + "\n")});
    ASSERT_TRUE(online(client));
    for (int i = 0; i < 8; ++i)
        client.publish("counter-display/line1/01/set", "status");
    // Refused commands get a result as well, so eight requests must give eight results.
    const auto results = client.await("counter-display/line1/01/result", 8);
    ASSERT_EQ(results.size(), 8u) << daemon.log();
    const auto busy = std::count_if(results.begin(), results.end(), [](const Delivered& d) {
        return Parse(d)["outcome"] == "busy";
    });
    const auto ok = std::count_if(results.begin(), results.end(),
                                  [](const Delivered& d) { return Parse(d)["ok"] == true; });
    // A full queue of two, and the one on the line when the worker took it in time.
    EXPECT_GE(ok, 2);
    EXPECT_LE(ok, 3);
    // No third outcome may occur: three that ran leave five busy, two leave six.
    EXPECT_EQ(busy + ok, 8);
}

// At least once: a message the broker delivers again counts twice unless it carries an id.
TEST_F(ServiceTest, AMessageIdRunsOnce) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    ASSERT_TRUE(online(client));
    for (int i = 0; i < 2; ++i) {
        client.publish("counter-display/line1/01/set", R"({"command":"inc","message_id":"g-1"})");
        client.publish("counter-display/line1/01/set", "inc");
    }
    const auto results = client.await("counter-display/line1/01/result", 4);
    ASSERT_EQ(results.size(), 4u);
    // The refusal goes out at once; the others when the line has run them.
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const Delivered& d) { return Parse(d)["outcome"] == "duplicate"; }),
              1);
    EXPECT_EQ(FrameLines(sim), (std::vector<std::string>{"01 IN  count 0001", "01 IN  count 0002",
                                                         "01 IN  count 0003"}));
    // The ids are the board's: the same id for another board is another message.
    client.publish("counter-display/line1/02/set", R"({"command":"inc","message_id":"g-1"})");
    const auto other = client.await("counter-display/line1/02/result");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(Parse(other[0])["ok"], true) << other[0].payload;
}

// The ids are the board's, however a topic names it: its ID, an ID list of it alone, its name in
// the site's spelling or another case. The result says which message it answers.
TEST_F(ServiceTest, OneMessageIdThroughFourSpellingsOfOneBoardRunsOnce) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    const std::string site = folder.file("site.csv");
    WriteText(site, "bus,port,id,name,kind,place,group\nline1,COM1,05,Gate _5,up-counter,,\n");
    startDaemon({"--config", conf("[broker]\nhost = 127.0.0.1\nport = " +
                                  std::to_string(broker.port()) + "\n[service]\nsite = " + site +
                                  "\n[bus line1]\nport = " + sim.tty() + "\n")});
    Client client(broker.port());
    ASSERT_TRUE(online(client)) << daemon.log();
    const std::vector<std::string> spellings = {"05", "Gate _5", "gate _5", "05-05"};
    for (const auto& target : spellings)
        client.publish("counter-display/line1/" + target + "/set",
                       R"({"command":"inc","message_id":"m-7"})");
    std::map<std::string, int> outcomes;
    for (const auto& target : spellings) {
        const auto results = client.await("counter-display/line1/" + target + "/result");
        ASSERT_EQ(results.size(), 1u) << target << "\n" << daemon.log();
        ++outcomes[Parse(results[0])["outcome"]];
        EXPECT_EQ(Parse(results[0])["message_id"], "m-7") << results[0].payload;
    }
    EXPECT_EQ(outcomes, (std::map<std::string, int>{{"duplicate", 3}, {"ok", 1}}));
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"05 IN  count 0001"});
}

// Two processes on one prefix, one bus each: every command gets its own process's result and no
// word from the other; one process gone marks its own status offline, not the other's.
TEST_F(ServiceTest, TwoProcessesShareOnePrefix) {
    Broker broker(folder);
    Simulator a(BOARDSIM_PATH, {"--ids", "01"});
    Simulator b(BOARDSIM_PATH, {"--ids", "02"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "hallA=" + a.tty()});
    Program second(COUNTERD_PATH, {"--broker", broker.address(), "--bus", "hallB=" + b.tty()},
                   folder.file("second.log"));
    ASSERT_TRUE(Eventually([&] {
        std::set<std::string> up;
        for (const auto& m : client.messages())
            if (m.payload == "online")
                up.insert(m.topic);
        return up.size() == 2;
    })) << daemon.log()
        << second.log();
    for (int i = 0; i < 5; ++i) {
        client.publish("counter-display/hallA/01/set", "inc");
        client.publish("counter-display/hallB/02/set", "inc");
    }
    for (const char* topic :
         {"counter-display/hallA/01/result", "counter-display/hallB/02/result"}) {
        const auto results = client.await(topic, 5);
        ASSERT_EQ(results.size(), 5u) << topic << "\n" << daemon.log() << second.log();
        for (const auto& r : results)
            EXPECT_EQ(Parse(r)["ok"], true) << r.payload;
    }
    EXPECT_EQ(FrameLines(a).size(), 5u);
    EXPECT_EQ(FrameLines(b).size(), 5u);
    // Default client ids of their own, so the broker never throws one off for the other.
    EXPECT_EQ(daemon.log().find("lost the broker"), std::string::npos) << daemon.log();
    EXPECT_EQ(second.log().find("lost the broker"), std::string::npos) << second.log();

    second.kill(SIGKILL);
    ASSERT_TRUE(said(client, "offline")) << daemon.log();
    std::map<std::string, std::string> last;
    for (const auto& m : client.messages())
        if (m.topic.size() > 7 && m.topic.compare(m.topic.size() - 7, 7, "/status") == 0)
            last[m.topic] = m.payload;
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(std::count_if(last.begin(), last.end(),
                            [](const auto& kv) { return kv.second == "online"; }),
              1);
    client.publish("counter-display/hallA/01/set", "inc");
    EXPECT_EQ(client.await("counter-display/hallA/01/result", 6).size(), 6u);
    EXPECT_EQ(FrameLines(a), std::vector<std::string>{"01 IN  count 0006"});
}

// A bus is one process's: a second process that takes the same bus on the prefix says so and
// does not start; the first one goes on alone, one result per command. The same process again
// (its client id) is not another one.
TEST_F(ServiceTest, ASecondProcessForTheSameBusDoesNotStart) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    Client client(broker.port());
    startDaemon(
        {"--broker", broker.address(), "--bus", "hallA=" + sim.tty(), "--client-id", "counterd-a"});
    ASSERT_TRUE(online(client)) << daemon.log();
    Program second(COUNTERD_PATH,
                   {"--broker", broker.address(), "--bus", "hallA=" + sim.tty(), "--bus",
                    "hallB=/dev/null", "--client-id", "counterd-b"},
                   folder.file("second.log"));
    ASSERT_TRUE(Eventually([&] {
        return second.log().find("bus 'hallA' is served on the prefix 'counter-display' by "
                                 "'counterd-a' already") != std::string::npos;
    })) << second.log();
    // It stops by itself, and its exit says it did not run.
    EXPECT_EQ(second.kill(SIGTERM), 1) << second.log();
    client.publish("counter-display/hallA/01/set", "inc");
    ASSERT_EQ(client.await("counter-display/hallA/01/result").size(), 1u) << daemon.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(client.messages("counter-display/hallA/01/result").size(), 1u);
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"01 IN  count 0001"});
    // The second process never said it was online.
    for (const auto& m : client.messages("counter-display/counterd-b/status"))
        EXPECT_NE(m.payload, "online");
    EXPECT_TRUE(daemon.running());
}

// Settings commands run only where the configuration allows them.
TEST_F(ServiceTest, AllowSettingsLetsSettingsCommandsThrough) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    Client client(broker.port());
    startDaemon(
        {"--config",
         conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
              "\n[service]\nallow_settings = yes\n[bus line1]\nport = " + sim.tty() + "\n")});
    ASSERT_TRUE(online(client));
    // The same command word is refused in the test of malformed requests, where allow_settings is
    // not set. The level module stands where a board ID would, as the command is not for one
    // board.
    client.publish("counter-display/line1/module/set", "module-power 3");
    const auto result = client.await("counter-display/line1/module/result");
    ASSERT_EQ(result.size(), 1u) << daemon.log();
    EXPECT_EQ(Parse(result[0])["ok"], true) << result[0].payload;
    EXPECT_EQ(Parse(result[0])["message"], "Setting Power OK");
}

// A bus whose board keeps it waiting does not hold up another bus.
TEST_F(ServiceTest, ASlowBusNeverHoldsUpAnother) {
    Broker broker(folder);
    Simulator slow(BOARDSIM_PATH, {"--ids", "01-05", "--silent", "05"});
    Simulator quick(BOARDSIM_PATH, {"--ids", "01"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "slow=" + slow.tty(), "--bus",
                 "quick=" + quick.tty()});
    ASSERT_TRUE(online(client));
    client.publish("counter-display/slow/05/set", "status"); // five attempts, about 12 s
    // The status has to be on the slow line before the quick bus is asked, or the test would prove
    // nothing.
    ASSERT_NE(slow.nextLine(20000), "");
    client.publish("counter-display/quick/01/set", "inc");
    ASSERT_EQ(client.await("counter-display/quick/01/result").size(), 1u);
    // No time is measured: the quick result is here while the slow one is still missing, and that
    // order is the proof.
    EXPECT_TRUE(client.messages("counter-display/slow/05/result").empty());
    EXPECT_EQ(FrameLines(quick), std::vector<std::string>{"01 IN  count 0001"});
}

// A port that another program holds is asked for again until it is free; within busy_timeout the
// command then runs, beyond it the result says why.
TEST_F(ServiceTest, ABusyPortIsAskedForAgainForABoundedTime) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    Client client(broker.port());
    const auto run = [&](int busyTimeout) {
        startDaemon({"--config",
                     conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\n[service]\nbusy_timeout = " + std::to_string(busyTimeout) +
                          "\n[bus line1]\nport = " + sim.tty() + "\n")});
    };
    // The test plays the other program. O_CLOEXEC matters here: a daemon that inherited the
    // descriptor would keep the lock alive after close(holder) below.
    const int holder = open(sim.tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes the call fail at once instead of waiting if the port is already locked.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    // The lock is held far longer than this timeout of one second, so the command has to fail.
    run(1);
    ASSERT_TRUE(online(client));
    client.publish("counter-display/line1/01/set", "inc");
    const auto refused = client.await("counter-display/line1/01/result");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(Parse(refused[0])["outcome"], "port");
    EXPECT_NE(Parse(refused[0])["message"].get<std::string>().find("Open Com Error"),
              std::string::npos);
    daemon.kill(SIGTERM);

    run(30);
    client.publish("counter-display/line1/01/set", "inc");
    // Longer than the one second that made the first command fail. The single result counted next
    // is still that first one, so the new command is waiting and has not been given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(client.messages("counter-display/line1/01/result").size(), 1u);
    // Closing the only descriptor releases the lock, and the waiting command can run.
    close(holder);
    const auto done = client.await("counter-display/line1/01/result", 2);
    ASSERT_EQ(done.size(), 2u) << daemon.log();
    EXPECT_EQ(Parse(done[1])["ok"], true);
    // A count of 0001 shows that the command refused earlier was not sent later.
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"01 IN  count 0001"});
}

// SIGTERM while a board is being asked: that command runs to its end and its result goes out.
TEST_F(ServiceTest, SigtermFinishesTheCommandOnTheLine) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-05", "--silent", "05"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    ASSERT_TRUE(online(client));
    client.publish("counter-display/line1/05/set", "status");
    // SIGTERM must meet a command that is already on the line, so the test waits for its first
    // frame.
    ASSERT_NE(sim.nextLine(20000), "");
    client.publish("counter-display/line1/01/set", "inc"); // waits behind the status
    // kill gives the daemon up to kPatience, 30 s, before it uses SIGKILL. The five attempts take
    // about 12 s and fit in.
    EXPECT_EQ(daemon.kill(SIGTERM), 0);
    const auto result = client.await("counter-display/line1/05/result");
    ASSERT_EQ(result.size(), 1u);
    // All five attempts were made, so the signal did not cut the command short.
    EXPECT_EQ(Parse(result[0])["attempts"], 5);
    // What waited is answered, not dropped in silence, and never reaches the line.
    const auto waiting = client.await("counter-display/line1/01/result");
    // The lambda after the assertion runs only on failure and then lists everything the client
    // received.
    ASSERT_EQ(waiting.size(), 1u) << daemon.log() << [&] {
        std::string all;
        for (const auto& m : client.messages())
            all += m.topic + " " + m.payload + "\n";
        return all;
    }();
    EXPECT_EQ(Parse(waiting[0])["outcome"], "cancelled");
    // rfind with position 0 looks at the start of the line only, so npos means that the line is
    // not for board 01.
    for (const auto& line : FrameLines(sim))
        EXPECT_EQ(line.rfind("01", 0), std::string::npos) << line;
}

// SIGHUP: a bus added to the file runs; a broken file leaves the running configuration alone.
TEST_F(ServiceTest, SighupReloadsTheConfiguration) {
    Broker broker(folder);
    Simulator a(BOARDSIM_PATH, {"--ids", "01"});
    Simulator b(BOARDSIM_PATH, {"--ids", "02"});
    // The broker section is common to all versions of the file, so a reload changes nothing but
    // the buses.
    const std::string head =
        "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) + "\n";
    const std::string path = conf(head + "[bus a]\nport = " + a.tty() + "\n");
    Client client(broker.port());
    startDaemon({"--config", path});
    ASSERT_TRUE(online(client));
    // Bus a starts polling its board; bus b is new.
    conf(head + "[bus a]\nport = " + a.tty() +
         "\npoll = 01\npoll_interval = 1\n[bus b]\nport = " + b.tty() + "\n");
    // signal only sends and does not wait for an exit as kill does, so the test has to watch the
    // log to learn when the reload is done.
    daemon.signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] {
        return daemon.log().find("configuration reloaded: 2 buses") != std::string::npos;
    })) << daemon.log();
    client.publish("counter-display/b/02/set", "inc");
    ASSERT_EQ(client.await("counter-display/b/02/result").size(), 1u);
    // Nobody sent a command to bus a: this state comes from the polling that the new file switched
    // on.
    ASSERT_EQ(client.await("counter-display/a/01/state").size(), 1u) << daemon.log();
    EXPECT_EQ(Parse(client.messages("counter-display/b/02/result")[0])["ok"], true);

    // If this file took effect, bus b would be gone and bus a would have no usable port. Both must
    // still answer below.
    conf(head + "[bus a]\nport = nowhere\n");
    daemon.signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] {
        return daemon.log().find("configuration not reloaded") != std::string::npos;
    })) << daemon.log();
    client.publish("counter-display/a/01/set", "inc");
    client.publish("counter-display/b/02/set", "inc");
    EXPECT_EQ(client.await("counter-display/a/01/result").size(), 1u);
    EXPECT_EQ(client.await("counter-display/b/02/result", 2).size(), 2u);
    EXPECT_EQ(FrameLines(b), (std::vector<std::string>{"02 IN  count 0001", "02 IN  count 0002"}));
}

TEST_F(ServiceTest, WrongPasswordIsLoggedAndRetriedWithBackOff) {
    const std::string passwords = folder.file("passwd");
    ASSERT_EQ(RunProgram("/usr/bin/mosquitto_passwd", {"-b", "-c", passwords, "counterd", "right"})
                  .exitCode,
              0);
    chmod(passwords.c_str(), 0644); // mosquitto may run as its own user
    Broker broker(folder, "password_file " + passwords + "\nallow_anonymous false\n");
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    const std::string secret = folder.file("secret");
    const auto run = [&](const std::string& password) {
        WriteText(secret, password + "\n");
        chmod(secret.c_str(), 0600);
        startDaemon({"--config",
                     conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\nuser = counterd\npassword_file = " + secret +
                          "\n[bus line1]\nport = " + sim.tty() + "\n")});
    };
    run("wrong-one");
    // Tried again and again, a few seconds apart at most; the journal says the refusal once.
    const auto refusals = [&] {
        const std::string log = broker.log();
        std::size_t n = 0;
        for (auto at = log.find("not authorised"); at != std::string::npos;
             at = log.find("not authorised", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(Eventually([&] { return refusals() >= 3; })) << broker.log() << daemon.log();
    const std::string log = daemon.log();
    const auto refused = log.find("the broker refused the connection: Not authorized");
    EXPECT_NE(refused, std::string::npos) << log;
    EXPECT_EQ(log.find("the broker refused the connection", refused + 1), std::string::npos) << log;
    EXPECT_NE(log.find("check user and password_file"), std::string::npos) << log;
    EXPECT_NE(log.find("connecting to the broker again in"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-one"), std::string::npos);
    daemon.kill(SIGTERM);
    run("right");
    EXPECT_TRUE(Eventually([&] {
        return daemon.log().find("connected to the broker") != std::string::npos;
    })) << daemon.log();
    EXPECT_EQ(daemon.log().find("right\n"), std::string::npos);
}

// A certificate authority of the test's own: the broker's certificate for 127.0.0.1 signed by
// it, and a second authority that signed nothing of this broker's.
void OpenSsl(const std::vector<std::string>& args) {
    const Finished f = RunProgram("/usr/bin/openssl", args);
    // ASSERT needs a function that returns void and leaves only this helper; the calling test is
    // marked as failed but goes on.
    ASSERT_EQ(f.exitCode, 0) << f.err;
}

void MakeAuthority(const PortableTempFolder& folder, const std::string& name) {
    // -x509 makes a self-signed certificate and -nodes leaves the key without a passphrase, so
    // nothing prompts. The name serves as subject and as file name: plant-ca gives plant-ca.key
    // and plant-ca.crt.
    OpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-days", "2", "-subj", "/CN=" + name, "-keyout", folder.file(name + ".key"), "-out",
             folder.file(name + ".crt")});
}

TEST_F(ServiceTest, TlsWithTheBrokersAuthorityAndAClientCertificate) {
    MakeAuthority(folder, "plant-ca");
    MakeAuthority(folder, "other-ca");
    OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=127.0.0.1", "-keyout", folder.file("server.key"), "-out",
             folder.file("server.csr")});
    WriteText(folder.file("san.ext"), "subjectAltName=IP:127.0.0.1\n");
    OpenSsl({"x509", "-req", "-in", folder.file("server.csr"), "-CA", folder.file("plant-ca.crt"),
             "-CAkey", folder.file("plant-ca.key"), "-CAcreateserial", "-days", "2", "-extfile",
             folder.file("san.ext"), "-out", folder.file("server.crt")});
    chmod(folder.file("server.key").c_str(), 0644); // mosquitto may run as its own user
    // The service's own certificate, for a broker that wants one from every client.
    OpenSsl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
             "/CN=counterd", "-keyout", folder.file("client.key"), "-out",
             folder.file("client.csr")});
    // No address extension here: the broker asks for a certificate signed by its authority and
    // does not match it to a host.
    OpenSsl({"x509", "-req", "-in", folder.file("client.csr"), "-CA", folder.file("plant-ca.crt"),
             "-CAkey", folder.file("plant-ca.key"), "-CAcreateserial", "-days", "2", "-out",
             folder.file("client.crt")});
    // require_certificate acts in the TLS handshake. MQTT logins stay anonymous, since the extra
    // text leaves allow_anonymous to the broker class.
    Broker broker(folder, "cafile " + folder.file("plant-ca.crt") + "\ncertfile " +
                              folder.file("server.crt") + "\nkeyfile " + folder.file("server.key") +
                              "\nrequire_certificate true\n");
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    // Starts with a line break because it is put directly behind the ca_file value; an empty
    // string in its place gives a configuration with no client certificate.
    const std::string clientCertificate =
        "\ncert_file = " + folder.file("client.crt") + "\nkey_file = " + folder.file("client.key");
    const auto run = [&](const std::string& ca, const std::string& certificate) {
        startDaemon({"--config", conf("[broker]\nhost = 127.0.0.1\nport = " +
                                      std::to_string(broker.port()) + "\nca_file = " + ca +
                                      certificate + "\n[bus line1]\nport = " + sim.tty() + "\n")});
    };
    // Another authority's broker, and a broker that wants the certificate not given: refused.
    for (const auto& [ca, certificate] : {std::pair{folder.file("other-ca.crt"), clientCertificate},
                                          std::pair{folder.file("plant-ca.crt"), std::string()}}) {
        // In the first pair the daemon rejects the broker's certificate, in the second the broker
        // rejects a daemon that shows none.
        run(ca, certificate);
        ASSERT_TRUE(Eventually([&] {
            return daemon.log().find("connecting to the broker again") != std::string::npos;
        })) << daemon.log();
        // This check has to precede the successful run, whose connection line would stay in the
        // same appended log.
        EXPECT_EQ(daemon.log().find("connected to the broker at"), std::string::npos);
        daemon.kill(SIGTERM);
    }
    EXPECT_NE(daemon.log().find("TLS"), std::string::npos) << daemon.log();

    run(folder.file("plant-ca.crt"), clientCertificate);
    // The broker wants a certificate from the test's client too, so it borrows the daemon's. The
    // hook runs before the connection is made, as libmosquitto requires for TLS settings; the last
    // argument is a passphrase callback, not needed for these keys.
    Client client(broker.port(), "#", [&](mosquitto* m) {
        mosquitto_tls_set(m, folder.file("plant-ca.crt").c_str(), nullptr,
                          folder.file("client.crt").c_str(), folder.file("client.key").c_str(),
                          nullptr);
    });
    ASSERT_TRUE(online(client)) << daemon.log();
    client.publish("counter-display/line1/01/set", "inc");
    const auto result = client.await("counter-display/line1/01/result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(Parse(result[0])["ok"], true);
}

TEST_F(ServiceTest, CheckConfigValidatesAndExits) {
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const std::string both = folder.file("both.conf");
    WriteText(both, "[bus a]\nport = COM1\ncounters = 01\nclocks = 01\n");
    const std::string good = conf("[bus line1]\nport = COM2\npoll = 01\n");
    const std::vector<Row> rows = {
        {{"--check-config", "--config", good}, 0, "configuration OK: 1 bus, broker localhost:1883"},
        {{"--check-config", "--broker", "h:1", "--bus", "a=tcp://x:1", "--bus", "b=/dev/ttyS0"},
         0,
         "configuration OK: 2 buses, broker h:1"},
        {{"--check-config", "--config", folder.file("none.conf")}, 1, "none.conf: no such file"},
        {{"--check-config", "--bus", "a=ttyS0"}, 1, "bad port 'ttyS0'"},
        {{"--check-config", "--broker", "nohost", "--bus", "a=COM1"}, 1, "bad broker 'nohost'"},
        {{"--frobnicate"}, 2, "Try 'counterd --help'"},
        {{"--config", good, "stray"}, 2, "Try 'counterd --help'"},
        {{"--bus"}, 2, "Try 'counterd --help'"},
        {{"--check-config", "--config", both},
         1,
         "board 01 is listed both as a counter and as a clock"},
    };
    for (const auto& row : rows) {
        const Finished f = RunProgram(COUNTERD_PATH, row.args);
        EXPECT_EQ(f.exitCode, row.exitCode) << row.says;
        EXPECT_NE((f.out + f.err).find(row.says), std::string::npos) << f.out << f.err;
    }
}

long StatusKb(pid_t pid, const std::string& field) {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Home Assistant and Node-RED may publish commands retained. One sent while the service runs
// runs once; the broker keeps it, and neither a restart of the service nor a retained command
// from before it started runs it again, or answers it.
TEST_F(ServiceTest, ARetainedCommandIsNeverRunAgain) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-03"});
    Client client(broker.port());
    client.publishWith("counter-display/line1/01/set", "inc", {std::nullopt, std::nullopt, true});
    client.publishWith("counter-display/line1/01/set", "launch",
                       {std::nullopt, std::nullopt, true});
    ASSERT_TRUE(client.awaitAcknowledged(2));
    const std::vector<std::string> args = {"--broker", broker.address(), "--bus",
                                           "line1=" + sim.tty()};
    startDaemon(args);
    ASSERT_TRUE(online(client));
    client.publishWith("counter-display/line1/02/set", "number 5",
                       {std::nullopt, std::nullopt, true});
    ASSERT_EQ(client.await("counter-display/line1/02/result").size(), 1u) << daemon.log();
    EXPECT_EQ(daemon.kill(SIGTERM), 0);
    startDaemon(args);
    // The second start's connection (the log holds both starts).
    ASSERT_TRUE(Eventually([&] {
        const std::string log = daemon.log();
        const auto first = log.find("connected to the broker");
        return first != std::string::npos &&
               log.find("connected to the broker", first + 1) != std::string::npos;
    })) << daemon.log();
    client.publish("counter-display/line1/03/set", "inc");
    ASSERT_EQ(client.await("counter-display/line1/03/result").size(), 1u) << daemon.log();
    EXPECT_EQ(FrameLines(sim),
              (std::vector<std::string>{"02 DA  count 0005", "03 IN  count 0001"}));
    EXPECT_TRUE(client.messages("counter-display/line1/01/result").empty());
    EXPECT_EQ(client.messages("counter-display/line1/02/result").size(), 1u);
}

// The result goes to the request's Response Topic as well, with its correlation data; a Response
// Topic that is one of the service's own command topics is not used.
TEST_F(ServiceTest, TheResponseTopicGetsTheResult) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-02"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    ASSERT_TRUE(online(client));
    client.publishWith("counter-display/line1/01/set", "inc",
                       {std::string("r-1"), std::string("app/7/replies"), false});
    client.publishWith("counter-display/line1/01/set", "explode",
                       {std::string("r-2"), std::string("app/7/replies"), false});
    client.publishWith("counter-display/line1/scan", "01-02",
                       {std::string("r-3"), std::string("app/7/replies"), false});
    client.publishWith("counter-display/line1/01/set", "inc",
                       {std::string("r-4"), std::string("counter-display/line1/02/set"), false});
    const auto replies = client.await("app/7/replies", 3);
    ASSERT_EQ(replies.size(), 3u) << daemon.log();
    std::map<std::string, Json> byCorrelation;
    for (const auto& r : replies)
        byCorrelation[r.correlation.value_or("")] = Parse(r);
    EXPECT_EQ(byCorrelation["r-1"]["ok"], true);
    EXPECT_EQ(byCorrelation["r-1"]["command"], "inc 01");
    EXPECT_EQ(byCorrelation["r-2"]["outcome"], "bad-request");
    EXPECT_EQ(byCorrelation["r-2"]["command"], "explode");
    EXPECT_EQ(byCorrelation["r-3"]["command"], "scan");
    EXPECT_EQ(byCorrelation["r-3"]["boards"].size(), 2u);
    EXPECT_EQ(client.await("counter-display/line1/01/result", 3).size(), 3u);
    EXPECT_TRUE(client.messages("counter-display/line1/02/set").empty());
    const auto lines = FrameLines(sim);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "01 IN  count 0001"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "01 IN  count 0002"), 1);
    for (const auto& line : lines)
        EXPECT_EQ(line.find("02 IN"), std::string::npos) << line;
}

// The broker is away (killed: its sessions and retained messages gone with it) for a short and a
// long while: the service is subscribed again within a few seconds of its return either way.
// CD_BROKER_OUTAGE_SECONDS sets the long outage (35 s unless told).
class BrokerOutage : public ServiceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BrokerOutage, SubscribedAgainSoonAfterTheBrokersReturn) {
    int outage = 2;
    if (GetParam()) {
        const char* told = std::getenv("CD_BROKER_OUTAGE_SECONDS");
        outage = told ? std::atoi(told) : 35;
    }
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    const int port = broker.port();
    {
        Client client(port);
        ASSERT_TRUE(online(client));
    }
    broker.stop(SIGKILL);
    std::this_thread::sleep_for(std::chrono::seconds(outage));
    broker.start();
    ASSERT_EQ(broker.port(), port) << "the broker could not have its port back";
    const auto back = std::chrono::steady_clock::now();
    Client client(port);
    ASSERT_TRUE(online(client)) << daemon.log();
    const auto after = std::chrono::steady_clock::now() - back;
    RecordProperty(
        "subscribed_again_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(after).count()));
    // At most about three seconds of waiting, with room for a loaded machine.
    EXPECT_LT(after, std::chrono::seconds(5)) << daemon.log();
    client.publish("counter-display/line1/01/set", "inc");
    ASSERT_EQ(client.await("counter-display/line1/01/result").size(), 1u) << daemon.log();
    // The journal says the broker is away once, not at every try.
    const std::string log = daemon.log();
    const auto away = log.find("cannot reach the broker");
    ASSERT_NE(away, std::string::npos) << log;
    EXPECT_EQ(log.find("cannot reach the broker", away + 1), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Outages, BrokerOutage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Long" : "Short"; });

// A broker that speaks MQTT 3.1.1 only refuses a 5 CONNECT: with protocol = auto the service
// speaks 3.1.1 at its next try, at once, and everything but the MQTT 5 extras works; a retained
// command, which a 3.1.1 broker hands out at every subscription, is not run.
TEST_F(ServiceTest, ABrokerThatSpeaksOnly311WorksWithProtocolAuto) {
    Broker broker(folder);
    Only311Proxy only311(broker.port());
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-02"});
    Client client(broker.port());
    client.publishWith("counter-display/line1/02/set", "inc", {std::nullopt, std::nullopt, true});
    ASSERT_TRUE(client.awaitAcknowledged(1));
    const auto run = [&](const std::string& protocol) {
        startDaemon({"--config", conf("[broker]\nhost = 127.0.0.1\nport = " +
                                      std::to_string(only311.port()) + "\nprotocol = " + protocol +
                                      "\n[bus line1]\nport = " + sim.tty() + "\n")});
    };
    run("5");
    ASSERT_TRUE(Eventually([&] { return only311.refusedFive() >= 2; }));
    EXPECT_NE(daemon.log().find("the broker refused the connection: Unsupported Protocol Version"),
              std::string::npos)
        << daemon.log();
    EXPECT_EQ(only311.relayed(), 0);
    daemon.kill(SIGTERM);

    run("auto");
    ASSERT_TRUE(online(client)) << daemon.log();
    EXPECT_NE(daemon.log().find("(MQTT 3.1.1)"), std::string::npos) << daemon.log();
    client.publish("counter-display/line1/01/set", "number 42", std::string("c-1"));
    const auto result = client.await("counter-display/line1/01/result");
    ASSERT_EQ(result.size(), 1u) << daemon.log();
    EXPECT_EQ(Parse(result[0])["ok"], true);
    EXPECT_EQ(Parse(result[0])["command"], "number 01 42");
    // 3.1.1 has no correlation data: the result comes without it.
    EXPECT_FALSE(result[0].correlation.has_value());
    EXPECT_EQ(Parse(client.await("counter-display/line1/01/state").at(0))["count"], "0.42");
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"01 DA  count 0042"});
    EXPECT_TRUE(client.messages("counter-display/line1/02/result").empty());
    EXPECT_NE(daemon.log().find("a retained command"), std::string::npos) << daemon.log();
    // A clean stop says nothing of lost brokers or unknown reasons.
    EXPECT_EQ(daemon.kill(SIGTERM), 0);
    EXPECT_EQ(daemon.log().find("Unknown reason"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.log().find("Granted QoS"), std::string::npos) << daemon.log();
}

// The broker drops a packet larger than the service announced instead of handing it over: a
// 16 MB payload leaves the service's memory as it was.
TEST_F(ServiceTest, AHugePayloadNeverReachesTheService) {
    Broker broker(folder, "message_size_limit 0\n");
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    Client client(broker.port());
    startDaemon({"--broker", broker.address(), "--bus", "line1=" + sim.tty()});
    ASSERT_TRUE(online(client));
    client.publish("counter-display/line1/01/set", "inc");
    ASSERT_EQ(client.await("counter-display/line1/01/result").size(), 1u);
    const long before = StatusKb(daemon.pid(), "VmHWM");
    ASSERT_GT(before, 0);
    client.publish("counter-display/line1/01/set", std::string(16 * 1024 * 1024, 'x'));
    client.publish("counter-display/line1/01/set", "inc");
    ASSERT_TRUE(client.awaitAcknowledged(3));
    const auto results = client.await("counter-display/line1/01/result", 2);
    ASSERT_EQ(results.size(), 2u) << daemon.log();
    EXPECT_EQ(Parse(results[1])["ok"], true);
    // The peak, not only what is left: the payload was never taken in at all.
    EXPECT_LT(StatusKb(daemon.pid(), "VmHWM") - before, 4 * 1024);
    EXPECT_EQ(FrameLines(sim),
              (std::vector<std::string>{"01 IN  count 0001", "01 IN  count 0002"}));
}

// After SIGHUP the retained discovery configurations are exactly those of the new file: a board
// added is announced, a board removed (and a bus removed) cleared with an empty retained payload.
TEST_F(ServiceTest, SighupKeepsTheDiscoveryInStepWithTheConfiguration) {
    Broker broker(folder);
    Simulator a(BOARDSIM_PATH, {"--ids", "05-06,0A"});
    Simulator b(BOARDSIM_PATH, {"--ids", "01"});
    const std::string head = "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                             "\nclient_id = hall\n[service]\ndiscovery = yes\n";
    const std::string path =
        conf(head + "[bus a]\nport = " + a.tty() +
             "\ncounters = 05\nclocks = 0A\n[bus b]\nport = " + b.tty() + "\nclocks = 01\n");
    startDaemon({"--config", path});
    // The retained configurations, as a newcomer sees them once they stop changing.
    const auto retained = [&](std::size_t expected) {
        Client late(broker.port(), "homeassistant/#");
        std::size_t seen = 0;
        for (int still = 0; still < 10;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = late.messages().size();
            still = now == seen && now >= expected ? still + 1 : 0;
            seen = now;
            if (seen > expected + 8)
                break;
        }
        std::set<std::string> topics;
        for (const auto& m : late.messages())
            if (!m.payload.empty())
                topics.insert(m.topic);
        return topics;
    };
    Client status(broker.port(), "counter-display/+/status");
    ASSERT_TRUE(online(status));
    const auto first = retained(3);
    EXPECT_EQ(first, (std::set<std::string>{"homeassistant/device/hall/a_05/config",
                                            "homeassistant/device/hall/a_0A/config",
                                            "homeassistant/device/hall/b_01/config"}));

    Client watcher(broker.port(), "homeassistant/#");
    conf(head + "[bus a]\nport = " + a.tty() + "\ncounters = 05,06\n");
    daemon.signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] {
        return daemon.log().find("configuration reloaded: 1 bus") != std::string::npos;
    })) << daemon.log();
    const std::set<std::string> expected = {"homeassistant/device/hall/a_05/config",
                                            "homeassistant/device/hall/a_06/config"};
    EXPECT_EQ(retained(expected.size()), expected);
    // Each cleared one with an empty retained payload, as Home Assistant needs to drop it.
    for (const char* gone :
         {"homeassistant/device/hall/a_0A/config", "homeassistant/device/hall/b_01/config"}) {
        const auto cleared =
            watcher.awaitOne(gone, [](const Delivered& d) { return d.payload.empty(); });
        EXPECT_TRUE(cleared.has_value()) << gone;
    }
    // An unchanged announcement is not sent again: what the watcher has of it is the retained
    // copy it got when it subscribed.
    for (const auto& m : watcher.messages("homeassistant/device/hall/a_05/config"))
        EXPECT_TRUE(m.retained);
    // The new board is asked once, so that it is known to be there.
    Client states(broker.port(), "counter-display/a/06/state");
    EXPECT_TRUE(states
                    .awaitOne("counter-display/a/06/state",
                              [](const Delivered& d) { return Parse(d)["answering"] == true; })
                    .has_value())
        << daemon.log();
}

// A configuration changed while the service was stopped: at its start it clears what it had
// announced and the file no longer names, and leaves other services' announcements alone.
TEST_F(ServiceTest, AStartClearsTheDiscoveryTheFileNoLongerNames) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05-06"});
    const auto run = [&](const std::string& counters) {
        startDaemon({"--config",
                     conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\nclient_id = hall\n[service]\ndiscovery = yes\n[bus a]\nport = " +
                          sim.tty() + "\ncounters = " + counters + "\n")});
    };
    Client client(broker.port(), "homeassistant/#");
    client.publishWith("homeassistant/number/yard/a_05/config", R"({"name":"Count"})",
                       {std::nullopt, std::nullopt, true});
    // One entity per topic, as earlier versions announced them: the device configuration
    // takes their place.
    client.publishWith("homeassistant/button/hall/a_05_inc/config", R"({"name":"Count up"})",
                       {std::nullopt, std::nullopt, true});
    run("05,06");
    ASSERT_EQ(client.await("homeassistant/device/hall/a_06/config").size(), 1u) << daemon.log();
    EXPECT_EQ(daemon.kill(SIGTERM), 0);
    run("05");
    for (const char* gone :
         {"homeassistant/device/hall/a_06/config", "homeassistant/button/hall/a_05_inc/config"})
        EXPECT_TRUE(
            client.awaitOne(gone, [](const Delivered& d) { return d.payload.empty(); }).has_value())
            << gone << "\n"
            << daemon.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const char* kept :
         {"homeassistant/device/hall/a_05/config", "homeassistant/number/yard/a_05/config"})
        for (const auto& m : client.messages(kept))
            EXPECT_FALSE(m.payload.empty()) << kept;
}

// Who may command the boards is the broker's to say. With the manual's acl_file, a dashboard's
// user that may only read publishes a command: no frame reaches the bus, and the service says
// nothing to it; the operator's command runs.
TEST_F(ServiceTest, TheManualsAclKeepsReadersFromCommanding) {
    const std::string manual = ReadText(std::string(SOURCE_DIR) + "/help/TallyvaneManual.txt");
    const auto from = manual.find("    # acl_file: /etc/mosquitto/counter-display.acl");
    ASSERT_NE(from, std::string::npos) << "the manual shows no acl_file";
    const auto to = manual.find("\n\n", from);
    std::string acl;
    std::istringstream lines(manual.substr(from, to - from));
    for (std::string line; std::getline(lines, line);)
        acl += line.substr(std::min<std::size_t>(4, line.size())) + "\n";
    WriteText(folder.file("acl"), acl);
    const std::string passwords = folder.file("passwd");
    bool first = true;
    for (const char* user : {"counterd", "operator", "dashboard"}) {
        std::vector<std::string> args = {"-b", passwords, user, "pw"};
        if (std::exchange(first, false))
            args.insert(args.begin(), "-c");
        ASSERT_EQ(RunProgram("/usr/bin/mosquitto_passwd", args).exitCode, 0);
    }
    chmod(passwords.c_str(), 0644); // mosquitto may run as its own user
    chmod(folder.file("acl").c_str(), 0644);
    Broker broker(folder, "password_file " + passwords + "\nacl_file " + folder.file("acl") +
                              "\nallow_anonymous false\n");
    Simulator sim(BOARDSIM_PATH, {"--ids", "01"});
    const std::string secret = folder.file("secret");
    WriteText(secret, "pw\n");
    chmod(secret.c_str(), 0600);
    startDaemon({"--config",
                 conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                      "\nclient_id = counterd-hall\nuser = counterd\npassword_file = " + secret +
                      "\n[service]\ndiscovery = yes\n[bus line1]\nport = " + sim.tty() +
                      "\ncounters = 01\n")});
    const auto as = [](const char* user) {
        return [user](mosquitto* m) { mosquitto_username_pw_set(m, user, "pw"); };
    };
    Client dashboard(broker.port(), "counter-display/#", as("dashboard"));
    Client discovery(broker.port(), "homeassistant/#", as("dashboard"));
    Client operatorClient(broker.port(), "counter-display/#", as("operator"));
    ASSERT_TRUE(online(dashboard)) << daemon.log() << broker.log();
    // What the service writes, the dashboard reads: status, discovery, the board's state.
    EXPECT_FALSE(discovery.await("homeassistant/device/counterd-hall/line1_01/config").empty())
        << broker.log();
    EXPECT_FALSE(dashboard.await("counter-display/line1/01/state").empty()) << broker.log();
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"01 QA  status -> STA000A,01"});

    dashboard.publish("counter-display/line1/01/set", "inc");
    dashboard.publish("counter-display/line1/scan", "");
    ASSERT_TRUE(dashboard.awaitAcknowledged(2));
    operatorClient.publish("counter-display/line1/01/set", "number 7");
    const auto result = operatorClient.await("counter-display/line1/01/result");
    ASSERT_EQ(result.size(), 1u) << daemon.log() << broker.log();
    EXPECT_EQ(Parse(result[0])["command"], "number 01 7");
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"01 DA  count 0007"});
    // One result in all, the operator's: the dashboard's commands were never the service's.
    EXPECT_EQ(dashboard.messages("counter-display/line1/01/result").size(), 1u);
    EXPECT_TRUE(dashboard.messages("counter-display/line1/scan/result").empty());
    EXPECT_EQ(daemon.log().find("scan"), std::string::npos) << daemon.log();
}

// A bus behind an adapter that hands back every byte (boardsim --echo): with the default echo
// the commands and the scan work as on a plain line, each frame sent once; echo = on from the
// configuration file reaches the port as well.
TEST_F(ServiceTest, ABusThatEchoesWorksAsAPlainOne) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--echo", "--baud", "9600", "--ids", "03,05"});
    Client client(broker.port());
    startDaemon(
        {"--config", conf("[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\n[bus line1]\nport = " + sim.tty() + "\necho = on\n")});
    ASSERT_TRUE(online(client)) << daemon.log();

    client.publish("counter-display/line1/05/set", "status");
    client.publish("counter-display/line1/05/set", "set-clock");
    client.publish("counter-display/line1/03/set", "number 7");
    const auto results = client.await("counter-display/line1/05/result", 2);
    ASSERT_EQ(results.size(), 2u) << daemon.log();
    for (const Delivered& d : results) {
        EXPECT_EQ(Parse(d)["ok"], true) << d.payload;
        EXPECT_EQ(Parse(d)["attempts"], 1) << d.payload;
    }
    EXPECT_EQ(Parse(client.await("counter-display/line1/03/result").at(0))["ok"], true);

    client.publish("counter-display/line1/scan", "00-0F");
    const auto scan = client.await("counter-display/line1/scan/result");
    ASSERT_EQ(scan.size(), 1u) << daemon.log();
    const Json found = Parse(scan[0]);
    EXPECT_EQ(found["answered"], 2) << scan[0].payload;
    EXPECT_EQ(found["garbled"].size(), 0u) << scan[0].payload;

    std::map<std::string, int> frames;
    for (const std::string& line : FrameLines(sim))
        ++frames[line.substr(0, 5)];
    EXPECT_EQ(frames["05 QA"], 2) << "the status, then the scan";
    EXPECT_EQ(frames["05 SC"], 1);
    EXPECT_EQ(frames["03 DA"], 1);
    EXPECT_EQ(frames["03 QA"], 1);
}

} // namespace
} // namespace cd::test
