/*
 * Counts every call, and moves the field on a minute when the count passes 59: starting from 0,
 * that is the 60th tick.
 */
#include "ClockTicks.h"

#include "ui/TimeText.h"

namespace cd::ticks {

TimerTick NextTimerText(std::string_view text, int tickCount) {
    TimerTick tick{tickCount + 1, std::nullopt};
    if (text.size() != 5 || !ui::IsTimeOfDay(text))
        return tick;
    // A count that passed 59 on unreadable text turns the minute at the first readable tick.
    if (tick.tickCount <= 59) {
        tick.text = std::string(text);
        return tick;
    }
    tick.tickCount = 0;
    tick.text = ui::NextMinuteText(text);
    return tick;
}

} // namespace cd::ticks
