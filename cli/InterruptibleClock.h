#pragma once

#include "core/platform/Clock.h"

#include <functional>
#include <stdexcept>

namespace cd::cli {

// A command cut short by a signal; the port guards close the port as the stack unwinds.
struct Interrupted : std::runtime_error {
    explicit Interrupted(int signal_) : std::runtime_error("interrupted"), signal(signal_) {}
    int signal;
};

// The exit status of a program that a signal asked to stop, as a shell reports it.
constexpr int ExitStatusForSignal(int signal) {
    return 128 + signal;
}

// counterctl's clock: the time of `time`, waits that end early when the user interrupts, and
// reads that wait in short slices so an interrupt is seen within one slice, never after a whole
// read time-out. An interrupt seen throws Interrupted.
class InterruptibleClock final : public Clock {
public:
    static constexpr int kSliceMs = 100;

    // `pending` gives the signal that arrived, or 0. `wait` waits up to its milliseconds, less
    // when a signal arrives, and says whether one did. counterctl gives the process's own
    // (ProcessPlatform.h) on a SteadyClock.
    InterruptibleClock(Clock& time, std::function<int()> pending, std::function<bool(int ms)> wait);

    std::uint64_t nowMs() override { return time_.nowMs(); }
    void waitProcessingEvents(int ms) override;
    void processPendingEvents() override;
    int readSliceMs() const override { return kSliceMs; }

private:
    Clock& time_;
    std::function<int()> pending_;
    std::function<bool(int)> wait_;
};

} // namespace cd::cli
