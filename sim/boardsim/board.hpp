#pragma once

#include "boardsim/common.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool twelve_hour = false;
};

struct DateTime {
    int year = 0;        // 2000 + YY
    int day_of_week = 0; // 1 = Sunday .. 7 = Saturday
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Misbehaviours a board can be told to show, to exercise the tool's error handling.
struct BoardFaults {
    bool silent = false;
    bool wrong_echo = false;
    bool lower_echo = false;
    bool garbage = false;
};

// What the digits show: the last command that only one kind of board understands decides (CL a
// clock, SG0/SG1 a timer, IN/DE a counter); the codes all kinds share leave it as it is.
enum class Shows { counter, timer, clock };

struct Board {
    // The physical board, in the order the bus made them; it stays when the board takes a new ID.
    int unit = 0;
    std::uint8_t id = 0;
    Shows shows = Shows::counter;
    int count = 0; // 0..9999
    bool counting_up = true;
    bool running = false;
    std::optional<ClockTime> clock;
    std::optional<DateTime> date_time;
    std::optional<int> rf_frequency_mhz;
    std::optional<int> rf_power;
    // A timer holds hours and minutes in count (HHMM, as "DA" loads them) and the seconds here.
    int timer_second = 0;
    // When the next second is due for whatever ticks; set and cleared by the bus.
    std::optional<Millis> next_second;
    char brightness = 'A';
    BoardFaults faults;
    // Addressed frames heard since the last answer, for boards that need several attempts.
    int unanswered = 0;
};

struct PlainResult {
    std::string code; // for the log's code column
    std::string details;
    bool clock_set = false;
};

// The command a plain frame body starts with ("DA" for "DA0042"), or its first letters when it
// is no known command.
std::string plain_code(std::string_view body);

// Applies the body of a plain frame ("IN", "DA0042", "CL1430000", ...) and describes the
// outcome; a body the board does not understand changes nothing.
PlainResult apply_plain(Board& board, std::string_view body);

struct DateTimeText {
    DateTime value;
    bool blank_in_time = false;
};

// "YYWWMMDDhhmmss". The time fields may carry a blank for a leading zero (" 9").
std::optional<DateTimeText> parse_date_time(std::string_view text);

// Whether anything on the board runs on by itself: a set clock, a set date and time, a started
// timer.
bool ticks(const Board& board);
// Moves everything that runs on by one second. A timer counts up to 99:59:59 and round to zero,
// or down to 00:00:00, where it stops.
void tick_one_second(Board& board);

// Replies as the board sends them, faults included.
std::string status_reply(const Board& board);
std::string ack_reply(const Board& board);

} // namespace boardsim
