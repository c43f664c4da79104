#include "Discovery.h"

#include "core/bus/CommandTable.h"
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

std::string TopicName(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += (c == '/' || c == '+' || c == '#' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    return out;
}

std::string TargetOf(const BusConfig& bus, const std::string& target) {
    const auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const auto& [id, name] : bus.names)
        if (lower(TopicName(name)) == lower(target))
            return frames::BoardIdText(id);
    return target;
}

std::string DiscoveryFilter(const Config& config) {
    return config.discoveryPrefix + "/+/" + NodeId(config.clientId) + "/+/config";
}

std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const Config& config) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string node = NodeId(config.clientId);
    const auto add = [&](const std::string& component, const std::string& object, Json payload) {
        payload["unique_id"] = node + "_" + object;
        payload["default_entity_id"] = component + "." + node + "_" + object;
        // A press while the service is away waits for it at the broker.
        payload["qos"] = 1;
        out.emplace_back(config.discoveryPrefix + "/" + component + "/" + node + "/" + object +
                             "/config",
                         payload.dump());
    };
    for (const auto& bus : config.buses) {
        const auto boardTopic = [&](int id, const char* level) {
            return config.prefix + "/" + bus.name + "/" + frames::BoardIdText(id) + "/" + level;
        };
        const auto device = [&](int id, const char* model) {
            // The site's name where it gives one: people know the board by it.
            const auto named = bus.names.find(id);
            return Json{{"identifiers",
                         Json::array({node + "_" + bus.name + "_" + frames::BoardIdText(id)})},
                        {"name", named != bus.names.end() ? named->second
                                                          : std::string(model) + " " + bus.name +
                                                                " " + frames::BoardIdText(id)},
                        {"model", model}};
        };
        // Available while the service is online and the board answered when last asked; a
        // board whose state says nothing about it (set by a command only) counts as there.
        const auto availability = [&](int id) {
            return Json{
                {"availability_mode", "all"},
                {"availability",
                 Json::array({Json{{"topic", config.prefix + "/status"}},
                              Json{{"topic", boardTopic(id, "state")},
                                   {"value_template",
                                    "{{ 'offline' if value_json.answering is defined and not "
                                    "value_json.answering else 'online' }}"}}})}};
        };
        // The command table's buttons for a kind of board, in the table's order.
        const auto buttons = [&](int id, const char* model, unsigned kind) {
            for (const words::CommandRow& row : words::CommandRows()) {
                if (!(row.buttonKinds & kind))
                    continue;
                const std::string command(row.word);
                Json payload{{"name", std::string(row.button)},
                             {"command_topic", boardTopic(id, "set")},
                             {"payload_press", command},
                             {"device", device(id, model)}};
                payload.update(availability(id));
                add("button",
                    NodeId(bus.name) + "_" + frames::BoardIdText(id) + "_" + NodeId(command),
                    std::move(payload));
            }
        };
        for (const int id : bus.counters) {
            // The state holds the three digits the board reports ("0.42" is 42); a state without
            // a count (a silent board) renders "None", which Home Assistant takes as unknown.
            Json number{{"name", "Count"},
                        {"command_topic", boardTopic(id, "set")},
                        {"command_template", "number {{ value | int }}"},
                        {"state_topic", boardTopic(id, "state")},
                        {"value_template", "{{ value_json.count | replace('.', '') | int "
                                           "if value_json.count is defined else 'None' }}"},
                        {"min", 0},
                        {"max", 999},
                        {"step", 1},
                        {"mode", "box"},
                        {"device", device(id, "Counter board")}};
            number.update(availability(id));
            add("number", NodeId(bus.name) + "_" + frames::BoardIdText(id), std::move(number));
            buttons(id, "Counter board", words::kCounters);
        }
        for (const int id : bus.clocks)
            buttons(id, "Clock board", words::kClocks);
        for (const int id : bus.timers)
            buttons(id, "Timer board", words::kTimers);
    }
    return out;
}

} // namespace cd::daemon
