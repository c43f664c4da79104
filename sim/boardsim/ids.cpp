/*
 * Parses the command line's board lists into a 256-bit set, one bit per possible ID. IdSet::parse
 * cuts the text at commas, reads each item as a single ID or a range through parse_id, and gives
 * up on the whole list at the first bad item.
 */
#include "boardsim/ids.hpp"

#include "boardsim/common.hpp"

namespace boardsim {

namespace {

std::optional<std::uint8_t> parse_id(std::string_view text) {
    // Two digits at most keep the value within 0 to 255, so the cast below loses nothing.
    if (text.empty() || text.size() > 2) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

IdSet IdSet::all() {
    IdSet set;
    set.bits_.set();
    return set;
}

std::optional<IdSet> IdSet::parse(std::string_view text) {
    if (text == "all") {
        return all();
    }
    IdSet set;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto dash = item.find('-');
        const auto first = parse_id(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : parse_id(item.substr(dash + 1));
        // Also catches empty items, as in "05,,06" or after a trailing comma, and reversed ranges.
        if (!first || !last || *first > *last) {
            return std::nullopt;
        }
        // An int counter, because a uint8_t would wrap from FF to 00 and never pass a last of FF.
        for (int id = *first; id <= *last; ++id) {
            set.insert(static_cast<std::uint8_t>(id));
        }
        if (comma == std::string_view::npos) {
            return set;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace boardsim
