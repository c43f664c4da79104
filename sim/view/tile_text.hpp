#pragma once

#include "boardsim/board.hpp"
#include "boardsim/module.hpp"

#include <string>
#include <vector>

namespace boardsim::view {

// Everything a board's tile shows, worked out from the model alone so it can be checked without
// a window. The tile repaints only when this changes.
struct TileText {
    std::string id;                 // "05"
    std::string digits;             // one character a digit: '0'-'9', or ' ' for a dark one
    std::vector<int> colons;        // a colon after these many digits
    bool colons_lit = false;        // a running timer blinks its colon with the seconds
    double brightness = 1.0;        // 0.25 .. 1.0
    std::string value;              // "count 0042"
    std::vector<std::string> state; // the lines beside the digits
    std::string fault;              // "silent", "faulty: wrong echo", or empty
    std::string description;        // for assistive technology: value, state and fault

    bool operator==(const TileText&) const = default;
};

TileText tile_text(const Board& board);

// "Wireless module: 915 MHz, power 5"; says so while nothing was set.
std::string module_text(const Module& module);

} // namespace boardsim::view
