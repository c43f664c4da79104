#pragma once

#include "Traffic.h"
#include "core/protocol/Commands.h"

#include <string>
#include <vector>

// Setting the boards' clocks from the computer's: the frame for a moment of local time and the
// words for each board's outcome, shared by counterctl and the desktop tool.
namespace cd {

// 1 = Sunday .. 7 = Saturday, as the boards count the days of the week.
int WeekdayOf(int year, int month, int day);

// The date and time payload for one moment of local time.
std::string DateTimePayloadAt(const LocalTime& time);

// "2026-12-16 14:30:00"
std::string DateTimeText(const LocalTime& time);

// IDs as the user writes a list ("00-03,20"), in the order given: a run of consecutive IDs
// becomes a range.
std::string IdListText(const std::vector<int>& ids);

// How one board of a list came out.
struct ClockBoardResult {
    int id = 0;
    CommandResult result;
    std::string sent; // the date and time of its last frame
};

// One line per board for the journal: acknowledged with the time it was given, or why not.
std::string ClockBoardLine(const ClockBoardResult& board);
// The same without the board's head ("board 05: "), for a result that names the board itself.
std::string ClockBoardMessage(const ClockBoardResult& board);

} // namespace cd
