/*
 * Retries the open of a busy port against one deadline that all opens of the object share; any
 * other error, or the deadline reached, hands the last result straight back.
 */
#include "PortWait.h"

#include <algorithm>

namespace cd::cli {

PortWait::PortWait(SerialDevice& device, Clock& clock, int seconds)
    : device_(device), clock_(clock), budgetMs_(static_cast<std::uint64_t>(seconds) * 1000) {}

int PortWait::open(const std::string& path, int baud, std::string& error) {
    if (!until_)
        until_ = clock_.nowMs() + budgetMs_;
    bool hasWaited = false;
    // A destructor, so waited also runs when a wait is left by an exception.
    struct Waited {
        PortWait& wait;
        bool& hasWaited;
        ~Waited() {
            if (hasWaited && wait.waited)
                wait.waited();
        }
    } tellWaited{*this, hasWaited};
    for (;;) {
        const int handle = device_.open(path, baud, error);
        const std::uint64_t now = clock_.nowMs();
        if (handle >= 0 || !IsBusy(path, error) || now >= *until_)
            return handle;
        hasWaited = true;
        if (waiting)
            waiting(*until_ - now);
        clock_.waitProcessingEvents(
            static_cast<int>(std::min<std::uint64_t>(kStepMs, *until_ - now)));
    }
}

bool IsBusy(const std::string& path, const std::string& error) {
    // The path test comes first: past it, error is at least path.size() long, so the second
    // compare cannot throw.
    return error.compare(0, path.size(), path) == 0 &&
           error.compare(path.size(), 7, ": busy,") == 0;
}

} // namespace cd::cli
