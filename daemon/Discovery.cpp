#include "Discovery.h"

#include "core/bus/CommandTable.h"
#include "core/protocol/Frames.h"
#include "version/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace cd::daemon {

namespace {

using Json = nlohmann::json;

// Discovery ids take letters, digits, '_' and '-' only.
std::string NodeId(const std::string& text) {
    // Works byte by byte: "my host.1" becomes "my_host_1". The cast is needed because isalnum is
    // undefined for negative values.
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
    // Device configurations (component "device") and the single-entity ones of earlier runs.
    return config.discoveryPrefix + "/+/" + NodeId(config.clientId) + "/+/config";
}

std::string EntityIdPart(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const char next = std::isalnum(u) && u < 0x80 ? static_cast<char>(std::tolower(u)) : '_';
        if (next == '_' && (out.empty() || out.back() == '_'))
            continue;
        out += next;
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out.empty() ? "board" : out;
}

std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const Config& config) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string node = NodeId(config.clientId);
    // Who announced it: Home Assistant asks for it in every device configuration.
    const Json origin{{"name", "counterd"}, {"sw_version", kVersion}};
    for (const auto& bus : config.buses) {
        const auto boardTopic = [&](int id, const char* level) {
            return config.prefix + "/" + bus.name + "/" + frames::BoardIdText(id) + "/" + level;
        };
        // One configuration per board: the device, its availability, its command topic and QoS
        // once, and one component per thing the board does.
        const auto announce = [&](int id, const char* model, Json components) {
            const std::string board = node + "_" + bus.name + "_" + frames::BoardIdText(id);
            const auto named = bus.names.find(id);
            // The site's name where it gives one: people know the board by it.
            Json device{{"identifiers", Json::array({board})},
                        {"name", named != bus.names.end() ? named->second
                                                          : std::string(model) + " " + bus.name +
                                                                " " + frames::BoardIdText(id)},
                        {"model", model}};
            if (const auto place = bus.places.find(id);
                place != bus.places.end() && !place->second.empty())
                device["suggested_area"] = place->second;
            for (auto& [key, component] : components.items()) {
                const std::string platform = component["platform"];
                component["unique_id"] = board + "_" + platform + "_" + key;
                component["default_entity_id"] = platform + "." + EntityIdPart(board + "_" + key);
            }
            // Available while this process is online and the board answered when last asked;
            // a board whose state says nothing about it (set by a command only) counts as there.
            Json payload{
                {"device", device},
                {"origin", origin},
                {"availability_mode", "all"},
                {"availability",
                 Json::array({Json{{"topic", StatusTopic(config)}},
                              Json{{"topic", boardTopic(id, "state")},
                                   {"value_template",
                                    "{{ 'offline' if value_json.answering is defined and not "
                                    "value_json.answering else 'online' }}"}}})},
                {"command_topic", boardTopic(id, "set")},
                // A press while the service is away waits for it at the broker.
                {"qos", 1},
                {"components", std::move(components)}};
            out.emplace_back(config.discoveryPrefix + "/device/" + node + "/" + NodeId(bus.name) +
                                 "_" + frames::BoardIdText(id) + "/config",
                             payload.dump());
        };
        // The command table's buttons for a kind of board, in the table's order.
        const auto buttons = [&](unsigned kind, bool countsDown) {
            Json components = Json::object();
            for (const words::CommandRow& row : words::CommandRows()) {
                if (!(row.buttonKinds & kind) || (row.word == "dec" && !countsDown))
                    continue;
                const std::string command(row.word);
                components[EntityIdPart(command)] = Json{{"platform", "button"},
                                                         {"name", std::string(row.button)},
                                                         {"payload_press", command}};
            }
            return components;
        };
        for (const int id : bus.counters) {
            // The state holds the three digits the board reports ("0.42" is 42); a state without
            // a count (a silent board) renders "None", which Home Assistant takes as unknown.
            Json components = buttons(words::kCounters,
                                      // An up-counter does not count down.
                                      std::find(bus.upCounters.begin(), bus.upCounters.end(), id) ==
                                          bus.upCounters.end());
            components["count"] = {{"platform", "number"},
                                   {"name", "Count"},
                                   {"command_template", "number {{ value | int }}"},
                                   {"state_topic", boardTopic(id, "state")},
                                   {"value_template",
                                    "{{ value_json.count | replace('.', '') | int "
                                    "if value_json.count is defined else 'None' }}"},
                                   {"min", 0},
                                   {"max", 999},
                                   {"step", 1},
                                   {"mode", "box"}};
            announce(id, "Counter board", std::move(components));
        }
        for (const int id : bus.clocks)
            announce(id, "Clock board", buttons(words::kClocks, false));
        for (const int id : bus.timers)
            announce(id, "Timer board", buttons(words::kTimers, false));
    }
    return out;
}

} // namespace cd::daemon
