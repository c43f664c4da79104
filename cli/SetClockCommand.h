#pragma once

#include "serial/Commands.h"
#include "serial/Traffic.h"

#include <iosfwd>
#include <string>
#include <vector>

// What `counterctl set-clock` sends and says, apart from the run loop over its boards.
namespace cd::cli {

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

// "Set the date and time on 2 of 4 boards; not acknowledged: 06, 07"
std::string ClockSummary(const std::vector<ClockBoardResult>& boards);

// `set-clock scan`: every ID that answers a scan of the whole bus (garbled answers included: a
// board is there), in ID order. False, with the reason on `err`, when the scan could not run or
// nobody answered.
bool ScanForClocks(SerialLink& link, std::vector<int>& ids, std::ostream& out, std::ostream& err);

} // namespace cd::cli
