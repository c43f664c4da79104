#pragma once

#include <optional>
#include <string>
#include <string_view>

// What one tick of the main window's timer does to the up/down-timer time field. The clock
// field's tick is the one every running clock shares (ui/TimeText.h).
namespace cd::ticks {

struct TimerTick {
    int tickCount;                   // the count after this tick
    std::optional<std::string> text; // the field to show; nothing when it does not hold a time
};

// One tick of the up/down timer field "HH:MM": counted first, so a tick that cannot read the
// field still counts; the field moves on by a minute once the count passes 59.
TimerTick NextTimerText(std::string_view text, int tickCount);

} // namespace cd::ticks
