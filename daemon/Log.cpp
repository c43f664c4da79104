/*
 * Writes each message to stderr as one flushed line, under a lock shared by the whole process so
 * that lines from several threads don't mix; the form of the line depends on whether the journal
 * takes it.
 */
#include "Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace cd::daemon {

namespace {

// Local time to the millisecond, with its offset: "2027-01-04 21:57:26.123 +0000".
std::string Stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder of the epoch's milliseconds by 1000: a count ending in 4123 gives 123, so
    // "%03d" prints exactly three digits.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32] = {};
    char zone[8] = {};
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[64] = {};
    std::snprintf(text, sizeof text, "%s.%03d %s", date, static_cast<int>(ms), zone);
    return text;
}

} // namespace

void Log(LogLevel level, const std::string& text) {
    static std::mutex mutex;
    // Looked up once, at the first call: a later change to the environment does not switch the
    // form.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    std::lock_guard lock(mutex);
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", static_cast<int>(level), text.c_str());
    else
        // By hand or under another supervisor nothing else says when a line was written.
        std::fprintf(stderr, "%s counterd: %s%s\n", Stamp().c_str(),
                     level == LogLevel::Error     ? "error: "
                     : level == LogLevel::Warning ? "warning: "
                                                  : "",
                     text.c_str());
    std::fflush(stderr);
}

} // namespace cd::daemon
