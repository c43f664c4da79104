/*
 * Writes log lines to stderr one at a time: the lock keeps threads from mixing their lines, and
 * the journal test runs once, at the first call.
 */
#include "Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace cd::daemon {

void Log(LogLevel level, const std::string& text) {
    static std::mutex mutex;
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    std::lock_guard lock(mutex);
    // The prefix is the enum's value: Warning gives "<4>".
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", static_cast<int>(level), text.c_str());
    else
        std::fprintf(stderr, "counterd: %s%s\n",
                     level == LogLevel::Error     ? "error: "
                     : level == LogLevel::Warning ? "warning: "
                                                  : "",
                     text.c_str());
    std::fflush(stderr);
}

} // namespace cd::daemon
