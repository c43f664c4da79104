#include "ClockTicks.h"

#include <cstdio>
#include <vector>

namespace cd::ticks {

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

// The minute and, when it rolls over, the hour one minute on; nothing when a part they reach
// is no number.
bool NextMinute(std::string& hh, std::string& mm) {
    const auto minute = TwoDigits(mm);
    if (!minute)
        return false;
    if (*minute + 1 <= 59) {
        mm = Formatted(*minute + 1);
        return true;
    }
    mm = "00";
    const auto hour = TwoDigits(hh);
    if (!hour)
        return false;
    hh = *hour + 1 > 23 ? "00" : Formatted(*hour + 1);
    return true;
}

} // namespace

bool IsTimeOfDay(std::string_view text) {
    std::string_view rest = Trimmed(text);
    std::vector<std::string_view> parts;
    while (true) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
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

std::optional<std::string> NextClockText(std::string_view text) {
    if (text.size() != 8 || !IsTimeOfDay(text))
        return std::nullopt;
    std::string hh(text.substr(0, 2));
    std::string mm(text.substr(3, 2));
    std::string ss(text.substr(6, 2));
    const auto second = TwoDigits(ss);
    if (!second)
        return std::nullopt;
    if (*second + 1 > 59) {
        ss = "00";
        if (!NextMinute(hh, mm))
            return std::nullopt;
    } else {
        ss = Formatted(*second + 1);
    }
    return hh + ":" + mm + ":" + ss;
}

TimerTick NextTimerText(std::string_view text, int tickCount) {
    TimerTick tick{tickCount + 1, std::nullopt};
    if (text.size() != 5 || !IsTimeOfDay(text))
        return tick;
    std::string hh(text.substr(0, 2));
    std::string mm(text.substr(3, 2));
    if (tick.tickCount > 59) {
        tick.tickCount = 0;
        if (!NextMinute(hh, mm))
            return tick;
    }
    tick.text = hh + ":" + mm;
    return tick;
}

} // namespace cd::ticks
