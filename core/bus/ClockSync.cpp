/*
 * Turns a moment of local time into the payload that sets a board's clock, and words the outcome
 * for each board. DateTimePayloadAt gets the day of the week from WeekdayOf, so a caller supplies
 * only date and time. ClockBoardLine puts the board's ID in front of the text from
 * ClockBoardMessage. No state is kept between calls.
 */
#include "ClockSync.h"

#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <chrono>
#include <cstdio>

namespace cd {

namespace {

std::string Two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

} // namespace

int WeekdayOf(int year, int month, int day) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // c_encoding counts from Sunday = 0, so one is added: 2026-12-16 is a Wednesday, encoded as 3,
    // and gives 4.
    return static_cast<int>(weekday(sys_days(date)).c_encoding()) + 1;
}

std::string DateTimePayloadAt(const LocalTime& time) {
    return frames::DateTimePayload(time.year, time.month, time.day,
                                   WeekdayOf(time.year, time.month, time.day), Two(time.hour),
                                   Two(time.minute), Two(time.second));
}

std::string DateTimeText(const LocalTime& time) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return text;
}

std::string IdListText(const std::vector<int>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t last = i;
        // Only a step of exactly one upwards extends the run: 0, 1, 2, 3, 32 gives 00-03,20, while
        // 5, 5 stays 05,05 and 3, 2 stays 03,02.
        while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1)
            ++last;
        if (!text.empty())
            text += ',';
        text += frames::BoardIdText(ids[i]);
        if (last > i)
            text += '-' + frames::BoardIdText(ids[last]);
        i = last + 1;
    }
    return text;
}

std::string ClockBoardLine(const ClockBoardResult& board) {
    return "board " + frames::BoardIdText(board.id) + ": " + ClockBoardMessage(board);
}

std::string ClockBoardMessage(const ClockBoardResult& board) {
    const CommandResult& r = board.result;
    const std::string tries =
        std::to_string(r.attempts) + (r.attempts == 1 ? " attempt" : " attempts");
    switch (r.outcome) {
    case Outcome::Ok:
        return "Set Date and Time OK (" + board.sent + ", attempt " + std::to_string(r.attempts) +
               ")";
    case Outcome::NoReply:
        return "Fail to Set Date and Time (no acknowledgement in " + tries + ")";
    case Outcome::BadReply:
        return "Response is Error (the last reply was \"" + text::WireBytes(r.reply) +
               "\", not \"ACK" + frames::BoardIdText(board.id) + "\", in " + tries + ")";
    // Leaves the switch for the last return, which also answers a value that has no case.
    case Outcome::OpenFailed:
        break;
    }
    return "not sent, the port could not be opened";
}

} // namespace cd
