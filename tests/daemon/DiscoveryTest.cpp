/*
 * Builds a configuration with one counter and one clock, turns it into Home Assistant discovery
 * messages and checks their topics and payloads.
 */
#include "daemon/Discovery.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

namespace cd::daemon {
namespace {

TEST(Discovery, CounterIsANumberWithButtonsAndClockIsButtons) {
    // The dot in the client ID and the lower-case 0a are deliberate: the topics below expect
    // counterd_hall and 0A.
    Config c = ParseConfigText("[broker]\nclient_id = counterd.hall\n[service]\nprefix = plant\n"
                               "discovery = yes\n[bus line1]\nport = COM1\ncounters = 05\n"
                               "clocks = 0a\n",
                               "c.conf");
    std::map<std::string, nlohmann::json> byTopic;
    // Parsing throws if a payload is not valid JSON, which fails the test.
    for (const auto& [topic, payload] : DiscoveryMessages(c))
        byTopic[topic] = nlohmann::json::parse(payload);
    // Counter 05 gives a number and three buttons, clock 0A four buttons. As the map merges equal
    // topics, a size of 8 also proves that they are distinct.
    ASSERT_EQ(byTopic.size(), 8u);
    const auto& number = byTopic.at("homeassistant/number/counterd_hall/line1_05/config");
    EXPECT_EQ(number["command_topic"], "plant/line1/05/set");
    EXPECT_EQ(number["command_template"], "number {{ value | int }}");
    EXPECT_EQ(number["state_topic"], "plant/line1/05/state");
    EXPECT_EQ(number["availability_topic"], "plant/status");
    EXPECT_EQ(number["max"], 9999);
    EXPECT_EQ(number["unique_id"], "counterd_hall_line1_05");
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
}

} // namespace
} // namespace cd::daemon
