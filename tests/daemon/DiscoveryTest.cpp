#include "daemon/Discovery.h"

#include "tests/e2e/Process.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace cd::daemon {
namespace {

using test::Finished;
using test::PortableTempFolder;
using test::RunProgram;
using test::WriteText;

TEST(Discovery, TheSiteGivesTheBoardsNamesAndKinds) {
    PortableTempFolder folder("discovery-site");
    const std::string site = folder.file("site.csv");
    WriteText(site, "bus,port,id,name,kind,place,group\n"
                    "LINE1,COM1,05,Hall counter,up-counter,,\n"
                    "line1,,1a,Hall/clock #1,clock,,\n"
                    "line1,,20,,timer,,\n"
                    "other,COM2,06,Elsewhere,clock,,\n");
    Config c = ParseConfigText("[broker]\nclient_id = hall\n[service]\ndiscovery = yes\n"
                               "site = " +
                                   site + "\n[bus line1]\nport = COM1\n[bus line2]\nport = COM3\n",
                               "c.conf");
    ApplySite(c);
    EXPECT_EQ(c.buses[0].counters, std::vector<int>{0x05});
    EXPECT_EQ(c.buses[0].clocks, std::vector<int>{0x1A});
    EXPECT_EQ(c.buses[0].timers, std::vector<int>{0x20});
    EXPECT_EQ(c.buses[0].expected, (std::vector<int>{0x05, 0x1A, 0x20}));
    EXPECT_TRUE(c.buses[1].expected.empty()); // the site has no bus line2
    std::map<std::string, nlohmann::json> byTopic;
    for (const auto& [topic, payload] : DiscoveryMessages(c))
        byTopic[topic] = nlohmann::json::parse(payload);
    EXPECT_EQ(byTopic.at("homeassistant/number/hall/line1_05/config")["device"]["name"],
              "Hall counter");
    EXPECT_EQ(byTopic.at("homeassistant/button/hall/line1_1A_set-clock/config")["device"]["name"],
              "Hall/clock #1");
    EXPECT_EQ(byTopic.at("homeassistant/button/hall/line1_20_start/config")["device"]["name"],
              "Timer board line1 20");
    EXPECT_EQ(byTopic.count("homeassistant/button/hall/line1_20_set-clock/config"), 0u);

    // A name in a topic stands for the ID; its topic form has no level separators or wildcards.
    const struct {
        const char* target;
        const char* id;
    } targets[] = {{"hall counter", "05"},
                   {"Hall_clock _1", "1A"},
                   {"05", "05"},
                   {"Hall clock", "Hall clock"},
                   {"Elsewhere", "Elsewhere"}};
    for (const auto& t : targets)
        EXPECT_EQ(TargetOf(c.buses[0], t.target), t.id) << t.target;

    // Lists the configuration gives are kept; a site named that is not there is an error.
    Config given = ParseConfigText(
        "[service]\nsite = " + site + "\n[bus line1]\nport = COM1\ncounters = 1A\n", "c.conf");
    ApplySite(given);
    EXPECT_EQ(given.buses[0].counters, std::vector<int>{0x1A});
    EXPECT_TRUE(given.buses[0].clocks.empty());
    Config missing = ParseConfigText(
        "[service]\nsite = " + folder.file("none.csv") + "\n[bus line1]\nport = COM1\n", "c.conf");
    EXPECT_THROW(ApplySite(missing), ConfigError);
}

TEST(Discovery, CounterIsANumberWithButtonsAndClockIsButtons) {
    Config c = ParseConfigText("[broker]\nclient_id = counterd.hall\n[service]\nprefix = plant\n"
                               "discovery = yes\n[bus line1]\nport = COM1\ncounters = 05\n"
                               "clocks = 0a\n",
                               "c.conf");
    std::map<std::string, nlohmann::json> byTopic;
    for (const auto& [topic, payload] : DiscoveryMessages(c))
        byTopic[topic] = nlohmann::json::parse(payload);
    ASSERT_EQ(byTopic.size(), 8u);
    const auto& number = byTopic.at("homeassistant/number/counterd_hall/line1_05/config");
    EXPECT_EQ(number["command_topic"], "plant/line1/05/set");
    EXPECT_EQ(number["command_template"], "number {{ value | int }}");
    EXPECT_EQ(number["state_topic"], "plant/line1/05/state");
    // The board reports three digits: Home Assistant cannot ask for a number it would not show.
    EXPECT_EQ(number["max"], 999);
    EXPECT_EQ(number["unique_id"], "counterd_hall_line1_05");
    EXPECT_EQ(number["default_entity_id"], "number.counterd_hall_line1_05");
    for (const char* command : {"inc", "dec", "reset"}) {
        const auto& b = byTopic.at(std::string("homeassistant/button/counterd_hall/line1_05_") +
                                   command + "/config");
        EXPECT_EQ(b["payload_press"], command);
        EXPECT_EQ(b["command_topic"], "plant/line1/05/set");
    }
    for (const char* command : {"set-clock", "start", "stop", "reset"})
        EXPECT_EQ(byTopic.at(std::string("homeassistant/button/counterd_hall/line1_0A_") + command +
                             "/config")["payload_press"],
                  command);
    // Home Assistant's current schema, for every entity: no deprecated or dangling keys, commands
    // at QoS 1, and each board available only while the service is online and the board too.
    for (const auto& [topic, payload] : byTopic) {
        EXPECT_EQ(payload["qos"], 1) << topic;
        EXPECT_TRUE(payload.contains("default_entity_id")) << topic;
        for (const char* gone : {"object_id", "availability_topic"})
            EXPECT_FALSE(payload.contains(gone)) << topic << " " << gone;
        EXPECT_FALSE(payload["device"].contains("via_device")) << topic;
        EXPECT_EQ(payload["availability_mode"], "all") << topic;
        ASSERT_EQ(payload["availability"].size(), 2u) << topic;
        EXPECT_EQ(payload["availability"][0]["topic"], "plant/status");
        const std::string board = topic.find("_05") != std::string::npos ? "05" : "0A";
        EXPECT_EQ(payload["availability"][1]["topic"], "plant/line1/" + board + "/state");
    }
}

// The templates as Home Assistant renders them (Jinja), against the states the service
// publishes: a silent board, a board set by a command only, a board that answered.
TEST(Discovery, TemplatesHoldForEveryState) {
    if (std::system("python3 -c 'import jinja2' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-jinja2 is not installed";
    Config c = ParseConfigText("[broker]\nclient_id = hall\n[service]\ndiscovery = yes\n"
                               "[bus line1]\nport = COM1\ncounters = 05\n",
                               "c.conf");
    nlohmann::json number;
    for (const auto& [topic, payload] : DiscoveryMessages(c))
        if (topic.find("/number/") != std::string::npos)
            number = nlohmann::json::parse(payload);
    ASSERT_FALSE(number.is_null());
    PortableTempFolder folder("discovery-templates");
    nlohmann::json cases = nlohmann::json::array();
    const auto add = [&](const std::string& templ, const std::string& state,
                         const std::string& expected) {
        cases.push_back({{"template", templ}, {"state", state}, {"expected", expected}});
    };
    const std::string value = number["value_template"];
    const std::string available = number["availability"][1]["value_template"];
    add(value, R"({"answering":false,"reason":"Fail to Get Status"})", "None");
    add(value, R"({"answering":true,"count":"0.42","brightness":"100%"})", "42");
    add(value, R"({"answering":true,"count":"9.99","brightness":"100%"})", "999");
    add(value, R"({"count":"1.23"})", "123");
    add(value, R"({"answering":true,"brightness":"100%"})", "None");
    add(available, R"({"answering":false,"reason":"Fail to Get Status"})", "offline");
    add(available, R"({"answering":true,"count":"0.42"})", "online");
    add(available, R"({"count":"1.23"})", "online");
    const std::string input = folder.file("cases.json");
    WriteText(input, cases.dump());
    const std::string script = folder.file("render.py");
    WriteText(script, "import json, sys, jinja2\n"
                      "env = jinja2.Environment()\n"
                      "for case in json.load(open(sys.argv[1])):\n"
                      "    state = case['state']\n"
                      "    got = env.from_string(case['template']).render(\n"
                      "        value=state, value_json=json.loads(state)).strip()\n"
                      "    if got != case['expected']:\n"
                      "        print(case['template'], state, '->', repr(got))\n"
                      "        sys.exit(1)\n");
    const Finished f = RunProgram("/usr/bin/python3", {script, input});
    EXPECT_EQ(f.exitCode, 0) << f.out << f.err;
}

} // namespace
} // namespace cd::daemon
