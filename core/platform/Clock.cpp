#include "Clock.h"

#include <chrono>
#include <thread>

namespace cd {

std::uint64_t SteadyClock::nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::waitProcessingEvents(int ms) {
    const std::uint64_t start = nowMs();
    // sleep_for may wake early on some systems; loop until the full time has passed.
    for (;;) {
        const std::uint64_t elapsed = nowMs() - start;
        if (elapsed >= static_cast<std::uint64_t>(ms > 0 ? ms : 0))
            return;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<std::uint64_t>(ms) - elapsed));
    }
}

} // namespace cd
