#pragma once

#include <cstdint>

namespace cd {

// Time and waiting, behind one seam: the desktop tool keeps its event loop running while a
// command waits, counterctl simply sleeps, and tests run a 12-second failure path in virtual
// time.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds on a monotonic counter; only differences mean anything.
    virtual std::uint64_t nowMs() = 0;

    // Returns after at least `ms` milliseconds; an interactive clock keeps the UI alive meanwhile.
    virtual void waitProcessingEvents(int ms) = 0;

    // Lets the UI handle what is pending, without waiting.
    virtual void processPendingEvents() = 0;

    // How long a single blocking read may last before the UI gets a turn again; 0 means a read
    // may block for its whole time-out (nothing to keep alive).
    virtual int readSliceMs() const { return 0; }
};

// The clock of a program without an event loop: steady time, sleeping waits.
class SteadyClock final : public Clock {
public:
    std::uint64_t nowMs() override;
    void waitProcessingEvents(int ms) override;
    void processPendingEvents() override {}
};

} // namespace cd
