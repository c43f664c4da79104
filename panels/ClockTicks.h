#pragma once

#include <optional>
#include <string>
#include <string_view>

// What one tick of the main window's timer does to the clock and up/down-timer time fields. The
// fields run on from whatever they hold; a field that does not hold a time of day stays as it is.
namespace cd::ticks {

// Whether `text`, trimmed of blanks at both ends, reads as a time of day: hours 0-23 and minutes
// 0-59, then seconds 0-59 where present, separated by ':', each part made of digits.
bool IsTimeOfDay(std::string_view text);

// The clock field "HH:MM:SS" one second on, or nothing when the field does not hold a time.
// Parts the step does not reach keep their characters (a blank in front of the hour included).
std::optional<std::string> NextClockText(std::string_view text);

struct TimerTick {
    int tickCount;                   // the count after this tick
    std::optional<std::string> text; // the field to show; nothing when it does not hold a time
};

// One tick of the up/down timer field "HH:MM": counted first, so a tick that cannot read the
// field still counts; the field moves on by a minute once the count passes 59.
TimerTick NextTimerText(std::string_view text, int tickCount);

} // namespace cd::ticks
