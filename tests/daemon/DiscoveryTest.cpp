/*
 * Checks how a configuration and a site table become Home Assistant discovery messages.
 * ParseConfigText reads the configuration, ApplySite then fills each bus's board lists from the
 * table, and DiscoveryMessages turns the result into pairs of topic and JSON payload, which the
 * tests parse and look up by topic. Where a site is used, ApplySite has to run before the messages
 * are made, since the boards' names, kinds and places come from there. The last test hands the
 * templates out of a payload to Python's Jinja2 and compares what they render. No broker takes
 * part.
 */
#include "daemon/Discovery.h"

#include "version/Version.h"

#include "tests/e2e/Process.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

namespace cd::daemon {
namespace {

using test::Finished;
using test::PortableTempFolder;
using test::RunProgram;
using test::WriteText;

TEST(Discovery, TheSiteGivesTheBoardsNamesAndKinds) {
    PortableTempFolder folder("discovery-site");
    const std::string site = folder.file("site.csv");
    // The rows are uneven on purpose: LINE1 must match the bus line1, 1a is a hexadecimal ID in
    // lower case, board 20 has no name, and the last row names a bus that is not configured, which
    // must pass without an error.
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
    // The kind column decides which list a board joins, and expected holds the boards of all three
    // lists together.
    EXPECT_EQ(c.buses[0].counters, std::vector<int>{0x05});
    EXPECT_EQ(c.buses[0].clocks, std::vector<int>{0x1A});
    EXPECT_EQ(c.buses[0].timers, std::vector<int>{0x20});
    EXPECT_EQ(c.buses[0].expected, (std::vector<int>{0x05, 0x1A, 0x20}));
    EXPECT_TRUE(c.buses[1].expected.empty()); // the site has no bus line2
    // Looked up by topic, so the order of the messages does not matter. A missing topic makes at()
    // throw, which fails the test.
    std::map<std::string, nlohmann::json> byTopic;
    for (const auto& [topic, payload] : DiscoveryMessages(c))
        byTopic[topic] = nlohmann::json::parse(payload);
    EXPECT_EQ(byTopic.at("homeassistant/device/hall/line1_05/config")["device"]["name"],
              "Hall counter");
    // The ID appears in the topic as two upper-case digits although the site says 1a. The name
    // keeps its '/' and '#', since it is only text in the payload.
    EXPECT_EQ(byTopic.at("homeassistant/device/hall/line1_1A/config")["device"]["name"],
              "Hall/clock #1");
    const auto& timer = byTopic.at("homeassistant/device/hall/line1_20/config");
    // Without a name in the site, the device is named after its kind, bus and ID.
    EXPECT_EQ(timer["device"]["name"], "Timer board line1 20");
    EXPECT_TRUE(timer["components"].contains("start"));
    EXPECT_FALSE(timer["components"].contains("set_clock"));

    // A name in a topic stands for the ID; its topic form has no level separators or wildcards.
    const struct {
        const char* target;
        const char* id;
    } targets[] = {{"hall counter", "05"},
                   {"Hall_clock _1", "1A"},
                   {"05", "05"},
                   {"Hall clock", "Hall clock"},
                   {"Elsewhere", "Elsewhere"}};
    // Names match without regard to case. In the topic form '/' and '#' each become '_', so
    // "Hall/clock #1" is reached as "Hall_clock _1", while "Hall clock" matches nothing. What
    // matches no board of this bus comes back unchanged, as does Elsewhere, which sits on another
    // bus.
    for (const auto& t : targets)
        EXPECT_EQ(TargetOf(c.buses[0], t.target), t.id) << t.target;

    // Lists the configuration gives are kept; a site named that is not there is an error.
    Config given = ParseConfigText(
        "[service]\nsite = " + site + "\n[bus line1]\nport = COM1\ncounters = 1A\n", "c.conf");
    // The site calls 1A a clock and the configuration calls it a counter. The configuration wins,
    // and the board must not turn up under clocks as well.
    ApplySite(given);
    EXPECT_EQ(given.buses[0].counters, std::vector<int>{0x1A});
    EXPECT_TRUE(given.buses[0].clocks.empty());
    // Parsed outside the EXPECT_THROW: naming a file that does not exist is accepted here, and the
    // error comes when ApplySite reads it.
    Config missing = ParseConfigText(
        "[service]\nsite = " + folder.file("none.csv") + "\n[bus line1]\nport = COM1\n", "c.conf");
    EXPECT_THROW(ApplySite(missing), ConfigError);
}

// Home Assistant's MQTT documentation (device discovery payload, origin, availability, the
// discovery topic, entity naming), one row per field it asks for, read against the device
// configuration of each kind of board. `nullptr` as the value: the field must be absent.
struct Field {
    // A JSON Pointer: each part is a key, or an index where the value is an array, so
    // /availability/1/topic is the topic of the second entry.
    const char* pointer; // within the payload
    nlohmann::json value;
    const char* why;
};

TEST(Discovery, EachBoardIsOneDeviceConfigurationAsHomeAssistantDocumentsIt) {
    PortableTempFolder folder("discovery-fields");
    const std::string site = folder.file("site.csv");
    WriteText(site, "bus,port,id,name,kind,place,group\n"
                    "line1,COM1,05,Gate 5,up-counter,Hall 2,\n"
                    "line1,,06,,up-down-counter,,\n"
                    "line1,,1A,Hall clock,clock,Hall 2,\n"
                    "line1,,20,,timer,Yard,\n");
    // The client id has an upper-case letter and a '.', to show what each kind of id does with
    // them: topics and unique ids turn the '.' into '_' but keep the S.
    Config c = ParseConfigText("[broker]\nclient_id = counterd-S1.hall\n[service]\nprefix = plant\n"
                               "discovery = yes\nsite = " +
                                   site + "\n[bus Line-1]\nport = COM1\n",
                               "c.conf");
    // The site's bus is line1; the configuration's name differs in case only.
    c.buses[0].name = "line1";
    ApplySite(c);
    std::map<std::string, nlohmann::json> byTopic;
    for (const auto& [topic, payload] : DiscoveryMessages(c))
        byTopic[topic] = nlohmann::json::parse(payload);
    // "<discovery_prefix>/device/[<node_id>/]<object_id>/config", ids of [a-zA-Z0-9_-]: one per
    // board, not one per entity.
    const std::string node = "homeassistant/device/counterd-S1_hall/";
    // Stops here on a wrong number of boards, before the references below are taken. They point
    // into byTopic, which is not changed afterwards.
    ASSERT_EQ(byTopic.size(), 4u);
    const auto& up = byTopic.at(node + "line1_05/config");
    const auto& upDown = byTopic.at(node + "line1_06/config");
    const auto& clock = byTopic.at(node + "line1_1A/config");
    const auto& timer = byTopic.at(node + "line1_20/config");

    // The unique_id keeps case and hyphen, as in counterd-S1_hall_line1_05_number_count, while
    // default_entity_id is brought into the entity alphabet and reads
    // number.counterd_s1_hall_line1_05_count.
    const std::vector<Field> upFields = {
        {"/device/identifiers/0", "counterd-S1_hall_line1_05", "device: identifiers"},
        {"/device/name", "Gate 5", "device: name (the site's)"},
        {"/device/model", "Counter board", "device: model"},
        {"/device/suggested_area", "Hall 2", "device: suggested_area (the site's place)"},
        {"/origin/name", "counterd", "origin: name is required for device discovery"},
        {"/command_topic", "plant/line1/05/set", "shared option: command_topic"},
        {"/qos", 1, "shared option: qos"},
        {"/availability_mode", "all", "availability_mode: all topics online"},
        {"/availability/0/topic", "plant/counterd-S1_hall/status", "the process's status"},
        {"/availability/1/topic", "plant/line1/05/state", "the board's own state"},
        {"/components/count/platform", "number", "each component names its platform"},
        {"/components/count/unique_id", "counterd-S1_hall_line1_05_number_count",
         "entity components need a unique_id"},
        {"/components/count/default_entity_id", "number.counterd_s1_hall_line1_05_count",
         "entity ids: lower-case letters, digits and _"},
        {"/components/count/state_topic", "plant/line1/05/state", "number: state_topic"},
        {"/components/count/command_template", "number {{ value | int }}",
         "number: command_template"},
        {"/components/count/min", 0, "number: min"},
        {"/components/count/max", 999, "number: max (three digits)"},
        {"/components/count/step", 1, "number: step"},
        {"/components/inc/platform", "button", "button"},
        {"/components/inc/payload_press", "inc", "button: payload_press"},
        {"/components/inc/default_entity_id", "button.counterd_s1_hall_line1_05_inc", "entity id"},
        {"/components/reset/payload_press", "reset", "button: payload_press"},
        {"/components/dec", nullptr, "an up-counter does not count down"},
        {"/object_id", nullptr, "replaced by default_entity_id"},
        {"/availability_topic", nullptr, "not with availability"},
        {"/device/via_device", nullptr, "no such device"},
    };
    for (const auto& f : upFields) {
        // A null value asks for absence, so it is tested with contains. Otherwise value() falls
        // back to null for a missing field, which then shows up as a plain mismatch with its
        // reason instead of an exception.
        const nlohmann::json::json_pointer at(f.pointer);
        if (f.value.is_null())
            EXPECT_FALSE(up.contains(at)) << f.pointer << ": " << f.why;
        else
            EXPECT_EQ(up.value(at, nlohmann::json()), f.value) << f.pointer << ": " << f.why;
    }
    EXPECT_EQ(up["origin"]["sw_version"], std::string(kVersion));
    // Just count, inc and reset: the size catches a component too many, which the rows above would
    // not notice.
    EXPECT_EQ(up["components"].size(), 3u);

    // An up/down counter counts down too; a board without a place has no area.
    EXPECT_EQ(upDown["components"]["dec"]["payload_press"], "dec");
    EXPECT_FALSE(upDown["device"].contains("suggested_area"));
    EXPECT_EQ(upDown["device"]["name"], "Counter board line1 06");
    EXPECT_EQ(clock["device"]["suggested_area"], "Hall 2");
    // A clock has buttons only, so each component has a payload_press. Comparing the whole map
    // finds a surplus button as well as a missing one.
    std::map<std::string, std::string> presses;
    for (const auto& [key, component] : clock["components"].items())
        presses[key] = component["payload_press"];
    EXPECT_EQ(
        presses,
        (std::map<std::string, std::string>{
            {"reset", "reset"}, {"set_clock", "set-clock"}, {"start", "start"}, {"stop", "stop"}}));
    // The hexadecimal ID is lowered too, 1A to 1a, though the topic keeps it in capitals.
    EXPECT_EQ(clock["components"]["set_clock"]["default_entity_id"],
              "button.counterd_s1_hall_line1_1a_set_clock");
    // The clock's four buttons without set_clock.
    EXPECT_EQ(timer["components"].size(), 3u);
    EXPECT_FALSE(timer["components"].contains("set_clock"));
    EXPECT_EQ(timer["device"]["suggested_area"], "Yard");

    // Every entity id of every board in the alphabet, and every unique id its own.
    std::set<std::string> uniques;
    // The set spans all four boards, so an id used for two boards is found as well as one used
    // twice within a board.
    for (const auto& [topic, payload] : byTopic)
        for (const auto& [key, component] : payload["components"].items()) {
            const std::string id = component["default_entity_id"];
            const std::string platform = component["platform"];
            // An ASSERT, because the next step cuts off the platform and its dot by length. The
            // dot is outside the alphabet and is allowed only in that place.
            ASSERT_EQ(id.rfind(platform + ".", 0), 0u) << id;
            for (const char ch : id.substr(platform.size() + 1))
                EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')
                    << id;
            // insert() reports false in second if the id was already there.
            EXPECT_TRUE(uniques.insert(component["unique_id"]).second) << component["unique_id"];
        }
}

TEST(Discovery, EntityIdsTakeHomeAssistantsAlphabet) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"counterd-S1_line1_1A_set-clock", "counterd_s1_line1_1a_set_clock"},
        {"Halle Süd__05", "halle_s_d_05"},
        {"__a..b__", "a_b"},
        {"", "board"},
        {"---", "board"},
    };
    // Letters are lowered, a run of other characters becomes a single '_', and none is left at
    // either end. The ü is two bytes in UTF-8 and still gives one '_', so "Süd__05" becomes
    // "s_d_05". If nothing remains, "board" stands in, since an entity id may not be empty.
    for (const auto& [text, id] : cases)
        EXPECT_EQ(EntityIdPart(text), id) << text;
}

// The templates as Home Assistant renders them (Jinja), against the states the service
// publishes: a silent board, a board set by a command only, a board that answered.
TEST(Discovery, TemplatesHoldForEveryState) {
    // The import fails if either Python or the module is absent. The test is then skipped, as a
    // missing tool says nothing about the templates.
    if (std::system("python3 -c 'import jinja2' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-jinja2 is not installed";
    Config c = ParseConfigText("[broker]\nclient_id = hall\n[service]\ndiscovery = yes\n"
                               "[bus line1]\nport = COM1\ncounters = 05\n",
                               "c.conf");
    // One board is configured, so there is one message and the loop keeps its payload. Should
    // there be none, device stays null and the ASSERT stops the test.
    nlohmann::json device;
    for (const auto& [topic, payload] : DiscoveryMessages(c))
        device = nlohmann::json::parse(payload);
    ASSERT_FALSE(device.is_null());
    const nlohmann::json number = device["components"]["count"];
    PortableTempFolder folder("discovery-templates");
    nlohmann::json cases = nlohmann::json::array();
    // Collected as JSON and handed over in a file, so the quotes and braces of templates and
    // states need no escaping for Python.
    const auto add = [&](const std::string& templ, const std::string& state,
                         const std::string& expected) {
        cases.push_back({{"template", templ}, {"state", state}, {"expected", expected}});
    };
    const std::string value = number["value_template"];
    // Entry 1 is the board's own state; entry 0 is the status of the process and is not rendered
    // here.
    const std::string available = device["availability"][1]["value_template"];
    // The count arrives with a dot among its digits, and the number is what remains without it:
    // "0.42" gives 42 with no leading zero, "9.99" gives 999. A state without a count, silent or
    // answering, must render as None and not fail in the template.
    add(value, R"({"answering":false,"reason":"Fail to Get Status"})", "None");
    add(value, R"({"answering":true,"count":"0.42","brightness":"100%"})", "42");
    add(value, R"({"answering":true,"count":"9.99","brightness":"100%"})", "999");
    add(value, R"({"count":"1.23"})", "123");
    add(value, R"({"answering":true,"brightness":"100%"})", "None");
    // Only answering set to false makes a board offline. The state left by a command has no
    // answering field at all and must count as online, or such a board could not be operated.
    add(available, R"({"answering":false,"reason":"Fail to Get Status"})", "offline");
    add(available, R"({"answering":true,"count":"0.42"})", "online");
    add(available, R"({"count":"1.23"})", "online");
    const std::string input = folder.file("cases.json");
    WriteText(input, cases.dump());
    const std::string script = folder.file("render.py");
    // Each state is offered both as text and parsed, under the names Home Assistant uses, value
    // and value_json. The script prints the first mismatch and ends with 1, so the exit code alone
    // decides the test and the output explains it.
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
