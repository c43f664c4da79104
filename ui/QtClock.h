#pragma once

#include "core/platform/Clock.h"

namespace cd::ui {

// The desktop tool's clock: a wait runs a local event loop, so the window keeps painting and
// answering while a command waits, without spinning.
class QtClock final : public Clock {
public:
    std::uint64_t nowMs() override;
    void waitProcessingEvents(int ms) override;
    void processPendingEvents() override;
    // A silent board costs 2 s per read; the window gets a turn every 50 ms meanwhile.
    int readSliceMs() const override { return 50; }
};

} // namespace cd::ui
