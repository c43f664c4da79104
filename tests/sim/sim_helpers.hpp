#pragma once

#include "boardsim/bus.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace boardsim::test {

inline IdSet ids(std::string_view text) {
    const auto set = IdSet::parse(text);
    if (!set) {
        throw std::invalid_argument("bad ID list in test: " + std::string(text));
    }
    return *set;
}

// Sends bytes at `now` and returns what has come back by then (for buses without byte delay).
inline std::string send(Bus& bus, std::string_view bytes, Millis now = Millis{0}) {
    bus.feed(bytes, now);
    return bus.take_output(now);
}

inline std::string last_log_line(Bus& bus) {
    const auto lines = bus.take_log();
    return lines.empty() ? std::string() : lines.back();
}

} // namespace boardsim::test
