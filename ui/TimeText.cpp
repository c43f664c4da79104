/*
 * Moves time texts on by one second or one minute, rewriting only the parts the step reaches.
 * NextClockText checks the whole text with IsTimeOfDay, raises the seconds, and at a rollover
 * hands the first five characters to NextMinuteText, which carries from minute to hour in the same
 * way. A part that is read but is no number ends the step with an empty optional.
 */
#include "TimeText.h"

#include <cstdio>
#include <vector>

namespace cd::ui {

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string Formatted(int value) {
    char text[12];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::optional<int> PartValue(std::string_view part) {
    // At most four digits keep the value within 9999, so the int cannot overflow; leading zeros
    // pass, so "0009" is 9.
    if (part.empty() || part.size() > 4)
        return std::nullopt;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A two-character part as a number: blanks in front are skipped, blanks behind are not (" 9" is
// 9, "0 " is no number), as the class library's integer conversion does it.
std::optional<int> TwoDigits(std::string_view part) {
    const auto first = part.find_first_not_of(' ');
    return first == std::string_view::npos ? std::nullopt : PartValue(part.substr(first));
}

} // namespace

bool IsTimeOfDay(std::string_view text) {
    std::string_view rest = Trimmed(text);
    std::vector<std::string_view> parts;
    while (true) {
        const auto colon = rest.find(':');
        // With no colon left this takes the whole rest. "9:05:" yields an empty third part, which
        // PartValue refuses.
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    // The upper bound also keeps the index into limits below within its three entries.
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    const int limits[] = {23, 59, 59};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = PartValue(parts[i]);
        if (!value || *value > limits[i])
            return false;
    }
    return true;
}

std::optional<std::string> NextMinuteText(std::string_view hhmm) {
    if (hhmm.size() != 5)
        return std::nullopt;
    std::string hh(hhmm.substr(0, 2));
    const auto minute = TwoDigits(hhmm.substr(3, 2));
    if (!minute)
        return std::nullopt;
    if (*minute + 1 <= 59)
        return hh + ":" + Formatted(*minute + 1);
    const auto hour = TwoDigits(hh);
    if (!hour)
        return std::nullopt;
    return (*hour + 1 > 23 ? std::string("00") : Formatted(*hour + 1)) + ":00";
}

std::optional<std::string> NextClockText(std::string_view text) {
    if (text.size() != 8 || !IsTimeOfDay(text))
        return std::nullopt;
    // IsTimeOfDay trims, so it accepts "9:05:07 "; there these two characters are "7 ", which
    // TwoDigits refuses.
    const auto second = TwoDigits(text.substr(6, 2));
    if (!second)
        return std::nullopt;
    if (*second + 1 <= 59)
        return std::string(text.substr(0, 6)) + Formatted(*second + 1);
    // " 9:59:59" passes " 9:59" on, gets "10:00" back and ends as "10:00:00".
    const auto minute = NextMinuteText(text.substr(0, 5));
    if (!minute)
        return std::nullopt;
    return *minute + ":00";
}

} // namespace cd::ui
