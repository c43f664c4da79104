#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace boardsim {

// A set of board IDs as given on the command line: "all", "05", "00-0F,20".
class IdSet {
public:
    static IdSet all();
    // Hex IDs of one or two digits (either case) and inclusive ranges, comma separated.
    static std::optional<IdSet> parse(std::string_view text);

    bool contains(std::uint8_t id) const { return bits_.test(id); }
    void insert(std::uint8_t id) { bits_.set(id); }
    std::size_t size() const { return bits_.count(); }

private:
    std::bitset<256> bits_;
};

} // namespace boardsim
