/*
 * Turns a board's model state into the strings, colon positions and brightness its tile shows, and
 * a wireless module's settings into one line. The value shown is formatted first, then the state
 * lines are collected in a fixed order: direction or clock mode, date, RF settings, brightness.
 * The fault text follows, and the description is joined last from those results, so a new state
 * line must be added before that join. Nothing is kept between calls.
 */
#include "tile_text.hpp"

#include "boardsim/common.hpp"

namespace boardsim::view {

namespace {

std::string two(int value) {
    return zero_padded(static_cast<unsigned>(value), 2);
}

double brightness_level(char code) {
    switch (code) {
    case 'B':
        return 0.75;
    case 'C':
        return 0.5;
    case 'D':
        return 0.25;
    default:
        // 'A', and 'E' (automatic): a window is never in the sun.
        return 1.0;
    }
}

// Full brightness gives an empty string, which the caller takes as no line to show. An unknown
// code is shown escaped in quotes, while brightness_level draws it at full brightness.
std::string brightness_line(char code) {
    switch (code) {
    case 'A':
        return {};
    case 'B':
        return "brightness 75%";
    case 'C':
        return "brightness 50%";
    case 'D':
        return "brightness 25%";
    case 'E':
        return "brightness automatic";
    default:
        return "brightness '" + escaped(std::string_view(&code, 1)) + "'";
    }
}

// Indexed by day_of_week - 1, so day 1 is Sunday and day 7 is Saturday.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string fault_text(const BoardFaults& faults) {
    std::string text;
    const auto add = [&text](const char* what) {
        text += text.empty() ? "" : ", ";
        text += what;
    };
    if (faults.silent) {
        add("silent");
    }
    const bool faulty = faults.wrong_echo || faults.lower_echo || faults.garbage;
    if (faulty) {
        add("faulty:");
        // Appended directly, since add would put a comma after the colon. Only one fault is named,
        // garbage before wrong echo before lower case: silent with garbage gives "silent, faulty:
        // answers garbage".
        text += faults.garbage      ? " answers garbage"
                : faults.wrong_echo ? " answers as the next ID"
                                    : " echoes its ID in lower case";
    }
    return text;
}

} // namespace

TileText tile_text(const Board& board) {
    TileText t;
    t.id = hex_byte(board.id);
    t.brightness = brightness_level(board.brightness);
    const char* direction = board.counting_up ? "counting up" : "counting down";
    const char* running = board.running ? "running" : "stopped";
    switch (board.shows) {
    case Shows::counter:
        t.digits = zero_padded(static_cast<unsigned>(board.count), 4);
        t.value = "count " + t.digits;
        t.state = {direction, running};
        break;
    case Shows::timer: {
        t.digits = zero_padded(static_cast<unsigned>(board.count), 4);
        t.colons = {2};
        // A stopped timer keeps its colon lit; a running one lights it on even seconds only.
        t.colons_lit = !board.running || board.timer_second % 2 == 0;
        // The digits hold no seconds, so these appear only here: count 1234 at second 5 reads
        // "timer 12:34:05".
        t.value = "timer " + t.digits.substr(0, 2) + ":" + t.digits.substr(2) + ":" +
                  two(board.timer_second);
        t.state = {direction, running};
        break;
    }
    case Shows::clock: {
        // A board that shows the clock must have its clock set, as this is read unchecked.
        const ClockTime& c = *board.clock;
        int hour = c.hour;
        if (c.twelve_hour) {
            // Hours 0 and 12 both become 12, and 13 becomes 1; AM or PM below is therefore taken
            // from the unconverted c.hour.
            hour = hour % 12 == 0 ? 12 : hour % 12;
        }
        t.digits = two(hour) + two(c.minute) + two(c.second);
        t.colons = {2, 4};
        t.colons_lit = true;
        t.value = "clock " + two(hour) + ":" + two(c.minute) + ":" + two(c.second);
        t.state = {c.twelve_hour ? (c.hour < 12 ? "12-hour, AM" : "12-hour, PM") : "24-hour"};
        break;
    }
    }
    if (board.date_time) {
        const DateTime& d = *board.date_time;
        // A weekday outside 1 to 7 is left out and the rest of the date still shown.
        const std::string weekday = d.day_of_week >= 1 && d.day_of_week <= 7
                                        ? std::string(" ") + kWeekdays[d.day_of_week - 1]
                                        : std::string();
        t.state.push_back("date " + std::to_string(d.year) + "-" + two(d.month) + "-" + two(d.day) +
                          weekday + " " + two(d.hour) + ":" + two(d.minute) + ":" + two(d.second));
    }
    if (board.rf_frequency_mhz || board.rf_power) {
        std::string rf = "RF";
        if (board.rf_frequency_mhz) {
            rf += ' ';
            rf += std::to_string(*board.rf_frequency_mhz) + " MHz";
        }
        if (board.rf_power) {
            // The comma is needed only after a frequency: "RF 915 MHz, power 5", but "RF power 5"
            // alone.
            rf += std::string(board.rf_frequency_mhz ? "," : "") + " power " +
                  std::to_string(*board.rf_power);
        }
        t.state.push_back(rf);
    }
    if (const std::string line = brightness_line(board.brightness); !line.empty()) {
        t.state.push_back(line);
    }
    t.fault = fault_text(board.faults);
    t.description = t.value;
    for (const auto& line : t.state) {
        t.description += ", " + line;
    }
    if (!t.fault.empty()) {
        t.description += ", " + t.fault;
    }
    return t;
}

std::string module_text(const Module& module) {
    const auto frequency = module.frequency_mhz();
    const auto power = module.power();
    if (!frequency && !power) {
        return "Wireless module: nothing set yet";
    }
    std::string text = "Wireless module:";
    if (frequency) {
        text += ' ';
        text += std::to_string(*frequency) + " MHz";
    }
    if (power) {
        text += std::string(frequency ? "," : "") + " power " + std::to_string(*power);
    }
    return text;
}

} // namespace boardsim::view
