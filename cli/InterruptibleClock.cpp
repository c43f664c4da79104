/*
 * Turns a pending signal into a thrown Interrupted, checked both before and after each wait.
 */
#include "InterruptibleClock.h"

namespace cd::cli {

InterruptibleClock::InterruptibleClock(Clock& time, std::function<int()> pending,
                                       std::function<bool(int ms)> wait)
    : time_(time), pending_(std::move(pending)), wait_(std::move(wait)) {}

void InterruptibleClock::waitProcessingEvents(int ms) {
    processPendingEvents();
    // The returned bool is dropped: the check below asks pending_ itself.
    wait_(ms);
    processPendingEvents();
}

void InterruptibleClock::processPendingEvents() {
    if (const int signal = pending_())
        throw Interrupted(signal);
}

} // namespace cd::cli
