#include "Discovery.h"

#include "core/protocol/Frames.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace cd::daemon {

namespace {

using Json = nlohmann::json;

// Discovery ids take letters, digits, '_' and '-' only.
std::string NodeId(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const Config& config) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string node = NodeId(config.clientId);
    const auto add = [&](const std::string& component, const std::string& object, Json payload) {
        payload["unique_id"] = node + "_" + object;
        payload["object_id"] = node + "_" + object;
        payload["availability_topic"] = config.prefix + "/status";
        out.emplace_back(config.discoveryPrefix + "/" + component + "/" + node + "/" + object +
                             "/config",
                         payload.dump());
    };
    for (const auto& bus : config.buses) {
        const auto boardTopic = [&](int id, const char* level) {
            return config.prefix + "/" + bus.name + "/" + frames::BoardIdText(id) + "/" + level;
        };
        const auto device = [&](int id, const char* model) {
            return Json{
                {"identifiers",
                 Json::array({node + "_" + bus.name + "_" + frames::BoardIdText(id)})},
                {"name", std::string(model) + " " + bus.name + " " + frames::BoardIdText(id)},
                {"model", model},
                {"via_device", node}};
        };
        const auto button = [&](int id, const char* model, const char* command, const char* name) {
            add("button", NodeId(bus.name) + "_" + frames::BoardIdText(id) + "_" + NodeId(command),
                {{"name", name},
                 {"command_topic", boardTopic(id, "set")},
                 {"payload_press", command},
                 {"device", device(id, model)}});
        };
        for (const int id : bus.counters) {
            add("number", NodeId(bus.name) + "_" + frames::BoardIdText(id),
                {{"name", "Count"},
                 {"command_topic", boardTopic(id, "set")},
                 {"command_template", "number {{ value | int }}"},
                 {"state_topic", boardTopic(id, "state")},
                 {"value_template", "{{ value_json.count | replace('.', '') | int }}"},
                 {"min", 0},
                 {"max", 9999},
                 {"step", 1},
                 {"mode", "box"},
                 {"device", device(id, "Counter board")}});
            button(id, "Counter board", "inc", "Count up");
            button(id, "Counter board", "dec", "Count down");
            button(id, "Counter board", "reset", "Reset");
        }
        for (const int id : bus.clocks) {
            button(id, "Clock board", "set-clock", "Set the clock to now");
            button(id, "Clock board", "start", "Start");
            button(id, "Clock board", "stop", "Stop");
            button(id, "Clock board", "reset", "Reset");
        }
    }
    return out;
}

} // namespace cd::daemon
