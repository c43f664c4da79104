#pragma once

#include "Config.h"

#include <string>
#include <utility>
#include <vector>

namespace cd::daemon {

// Home Assistant's MQTT discovery, one device configuration per board (retained, and sent again
// when Home Assistant says it is back): each counter board a number entity with buttons (inc,
// dec where it counts down, reset), each clock board a set of buttons (set the clock from the
// computer, start, stop, reset), each timer start, stop and reset, all unavailable while the
// service is offline. (topic, payload) pairs, for the boards the configuration names.
std::vector<std::pair<std::string, std::string>> DiscoveryMessages(const Config& config);

// The topic filter that holds every configuration of this service's (its client id names them),
// whatever configuration announced them.
std::string DiscoveryFilter(const Config& config);

// Text in the alphabet of Home Assistant's entity ids: lower-case letters, digits and single '_'.
std::string EntityIdPart(const std::string& text);

// A board's name as one topic level: '/', '+', '#' and control characters become '_'.
std::string TopicName(const std::string& name);

// The board ID text a topic's target stands for: a board's name (its topic form, without
// regard to case) becomes its ID; anything else is left as it is.
std::string TargetOf(const BusConfig& bus, const std::string& target);

} // namespace cd::daemon
