#pragma once

#include <optional>
#include <string>
#include <string_view>

// What one tick does to a running time field. Both the main window's clock and the settings
// dialog's clock run on these: they move on from whatever the field holds, and a field that does
// not hold a time of day stays as it is.
namespace cd::ui {

// Whether `text`, trimmed of blanks at both ends, reads as a time of day: hours 0-23 and minutes
// 0-59, then seconds 0-59 where present, separated by ':', each part made of digits.
bool IsTimeOfDay(std::string_view text);

// "HH:MM" one minute on, 23:59 wrapping to 00:00. Only the parts the step reaches are read: the
// hour only when the minutes roll over, so a blank in front of the hour stays until then. Nothing
// when a part it reads is no number. Whether the whole text is a time is the caller's check.
std::optional<std::string> NextMinuteText(std::string_view hhmm);

// The clock field "HH:MM:SS" one second on, or nothing when the field does not hold a time.
// Parts the step does not reach keep their characters (a blank in front of the hour included).
std::optional<std::string> NextClockText(std::string_view text);

} // namespace cd::ui
