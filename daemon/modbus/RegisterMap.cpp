/*
 * Translates between Modbus addresses and the boards' text commands. DecodeWrite finds the
 * WriteRows entry for a write, lets that row's function check the registers and turn them into
 * text, and returns the payload for the bus or an exception. The other direction goes through
 * InputRegisters, which packs a board's last snapshot into its block, and ExceptionFor, which
 * turns a command's outcome into the answer to the write. The tables are built at first use and do
 * not change afterwards.
 */
#include "RegisterMap.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace cd::daemon::modbus {

namespace {

std::string TwoDigits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

std::optional<std::string> Number(const std::uint16_t* r) {
    if (r[0] > 9999)
        return std::nullopt;
    return std::to_string(r[0]);
}

// HHMM: 1230 is 12:30.
std::optional<std::string> Timer(const std::uint16_t* r) {
    // 1275 has four plausible digits but gives minute 75 and is refused; 5 gives "00:05".
    const int hh = r[0] / 100, mm = r[0] % 100;
    if (hh > 23 || mm > 59)
        return std::nullopt;
    return TwoDigits(hh) + ":" + TwoDigits(mm);
}

// Reads four registers, so its row must have a count of 4. 12, 30, 0, 24 gives "12:30:00 24". The
// hour is 0..23 in the 12-hour form too.
std::optional<std::string> ClockTime(const std::uint16_t* r) {
    if (r[0] > 23 || r[1] > 59 || r[2] > 59 || (r[3] != 12 && r[3] != 24))
        return std::nullopt;
    return TwoDigits(r[0]) + ":" + TwoDigits(r[1]) + ":" + TwoDigits(r[2]) + " " +
           std::to_string(r[3]);
}

std::optional<std::string> Frequency(const std::uint16_t* r) {
    if (r[0] != 913 && r[0] != 915 && r[0] != 917 && r[0] != 919)
        return std::nullopt;
    return std::to_string(r[0]);
}

std::optional<std::string> Power(const std::uint16_t* r) {
    if (r[0] > 9)
        return std::nullopt;
    return std::to_string(r[0]);
}

// The table's row of a word the map names; a word the table lacks is a fault of this file, which
// the map's tests show at once.
const words::CommandRow* Row(std::string_view word) {
    const words::CommandRow* row = words::FindCommand(word);
    // Thrown while the table in WriteRows is being built, so a misspelt word shows at the first
    // call and not at the first write to that row.
    if (!row)
        throw std::logic_error("the command table has no word " + std::string(word));
    return row;
}

} // namespace

const std::vector<LeftOutRow>& LeftOut() {
    static const std::vector<LeftOutRow> kRows = {
        {"assign-id", "gives its new ID to every board that hears it: no one board's block"},
        {"module-frequency", "for the wireless module, not a board"},
        {"module-power", "for the wireless module, not a board"},
    };
    return kRows;
}

// Offsets count from the start of a board's block: `timer` of board 2 is holding register 2 x 16 +
// 1 = 33. `clock` fills offsets 2 to 5, so a new holding row must not start there. Coil rows have
// no value function, and DecodeWrite never calls one for them.
const std::vector<WriteRow>& WriteRows() {
    static const std::vector<WriteRow> kRows = {
        {Table::Coils, 0, 1, Row("inc"), false, nullptr, "1"},
        {Table::Coils, 1, 1, Row("dec"), false, nullptr, "1"},
        {Table::Coils, 2, 1, Row("up"), false, nullptr, "1"},
        {Table::Coils, 3, 1, Row("down"), false, nullptr, "1"},
        {Table::Coils, 4, 1, Row("reset"), false, nullptr, "1"},
        {Table::Coils, 5, 1, Row("start"), false, nullptr, "1"},
        {Table::Coils, 6, 1, Row("stop"), false, nullptr, "1"},
        {Table::Coils, 7, 1, Row("set-clock"), false, nullptr, "1"},
        {Table::Coils, 8, 1, Row("status"), false, nullptr, "1"},
        {Table::Holding, 0, 1, Row("number"), false, Number, "0..9999"},
        {Table::Holding, 1, 1, Row("timer"), false, Timer, "HHMM, 0000..2359"},
        {Table::Holding, 2, 4, Row("clock"), false, ClockTime,
         "hh 0..23, mm 0..59, ss 0..59, 12 or 24"},
        {Table::Holding, 8, 1, Row("rf-frequency"), true, Frequency, "913, 915, 917 or 919"},
        {Table::Holding, 9, 1, Row("rf-power"), true, Power, "0..9"},
    };
    return kRows;
}

// Describes the registers that InputRegisters fills by fixed index; the offsets here and the
// indexes there must change together.
const std::vector<InputRow>& InputRows() {
    static const std::vector<InputRow> kRows = {
        {0, "count", "the number shown, as the last status said (42 for 0.42); 65535 unknown"},
        {1, "brightness", "100, 75, 50 or 25 (%), 0 automatic; 65535 unknown"},
        {2, "answering", "1 when the board answered the last time it was asked, else 0"},
        {3, "seen", "seconds since the board last answered; 65535 never"},
        {4, "outcome",
         "the last command's outcome: 0 none yet, 1 ok, 2 no reply, 3 bad reply, 4 port, "
         "5 cancelled, 6 refused"},
    };
    return kRows;
}

DecodedWrite DecodeWrite(Table table, int address, const std::vector<std::uint16_t>& values,
                         bool allowSettings) {
    DecodedWrite out;
    const int count = static_cast<int>(values.size());
    // The tables end at address 4095. Here `board` stays -1, while the exceptions further down
    // carry the board's number.
    if (address < 0 || count < 1 || address + count > kTableSize) {
        out.exception = kIllegalAddress;
        return out;
    }
    out.board = address / kBlock;
    const int offset = address % kBlock;
    const auto& rows = WriteRows();
    // A match needs the row's first offset, so a write that begins inside `clock`, at offset 3,
    // finds nothing. A settings row that is not allowed is answered like an address that does not
    // exist.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const WriteRow& r) {
        return r.table == table && r.offset == offset && (!r.settings || allowSettings);
    });
    if (row == rows.end()) {
        out.exception = kIllegalAddress;
        return out;
    }
    // One write is one command: a write that also reaches past its registers writes beyond what
    // the command takes.
    if (count != row->count) {
        // Two registers from offset 0 are refused, although `number` and `timer` can each be
        // written alone. So are three of the four registers of `clock`, which would leave the time
        // incomplete.
        out.exception = table == Table::Coils ? kIllegalValue : kIllegalAddress;
        return out;
    }
    if (table == Table::Coils) {
        // Only a coil written on becomes a command; off leaves the payload empty with no
        // exception, which the caller must take as nothing to send.
        if (values[0] != 0)
            out.payload = std::string(row->command->word);
        return out;
    }
    // The count check above guarantees as many values as the row's function reads, since it gets a
    // bare pointer without a length.
    const auto value = row->value(values.data());
    if (!value) {
        out.exception = kIllegalValue;
        return out;
    }
    // Holding register 672 with the value 42 is board 42, offset 0, and gives "number 42".
    out.payload = std::string(row->command->word) + " " + *value;
    return out;
}

std::uint16_t OutcomeCode(const std::string& outcome) {
    static const std::map<std::string, std::uint16_t> kCodes = {
        {"ok", 1}, {"no-reply", 2}, {"bad-reply", 3}, {"port", 4}, {"cancelled", 5}};
    if (outcome.empty())
        return 0;
    const auto it = kCodes.find(outcome);
    // Every outcome without a code of its own, "refused" and "busy" among them, reads as 6.
    return it == kCodes.end() ? 6 : it->second;
}

Exception ExceptionFor(const std::string& outcome) {
    static const std::map<std::string, Exception> kExceptions = {{"ok", kNone},
                                                                 {"no-reply", kTargetFailed},
                                                                 {"bad-reply", kDeviceFailure},
                                                                 {"port", kPathUnavailable},
                                                                 {"cancelled", kPathUnavailable},
                                                                 {"busy", kBusy},
                                                                 {"refused", kIllegalFunction}};
    const auto it = kExceptions.find(outcome);
    // Unlike OutcomeCode, this tells "busy" and "refused" apart. An outcome it does not know, the
    // empty one included, must not look like success, so it becomes a device failure.
    return it == kExceptions.end() ? kDeviceFailure : it->second;
}

std::array<std::uint16_t, kBlock> InputRegisters(const std::optional<BoardSnapshot>& board,
                                                 std::chrono::steady_clock::time_point now) {
    std::array<std::uint16_t, kBlock> r{};
    // 65535 marks what is unknown, as 0 is a real count, a real brightness (automatic) and a real
    // age. A board with no snapshot returns just these marks, with 0 for answering and outcome;
    // offsets 5 to 15 are 0 for every board.
    r[0] = 0xFFFF;
    r[1] = 0xFFFF;
    r[3] = 0xFFFF;
    if (!board)
        return r;
    std::string digits;
    // The point is dropped, so "0.42" becomes "042" and reads 42, and "1.5" reads 15 just as "15"
    // does. Text with other characters or more than four digits leaves the register at 65535; the
    // limit also keeps std::stoi in range.
    for (const char c : board->count)
        if (c != '.')
            digits += c;
    if (!digits.empty() && digits.size() <= 4 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        r[0] = static_cast<std::uint16_t>(std::stoi(digits));
    static const std::map<std::string, std::uint16_t> kBrightness = {
        {"100%", 100}, {"75%", 75}, {"50%", 50}, {"25%", 25}, {"Automatic", 0}};
    if (const auto it = kBrightness.find(board->brightness); it != kBrightness.end())
        r[1] = it->second;
    r[2] = board->answering ? 1 : 0;
    if (board->lastSeen) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now - *board->lastSeen).count();
        // Stops at 65534, about 18 hours, so that a board silent for longer is not taken for one
        // never seen. A `lastSeen` later than `now` gives 0.
        r[3] = static_cast<std::uint16_t>(std::clamp<long long>(seconds, 0, 0xFFFE));
    }
    r[4] = OutcomeCode(board->lastOutcome);
    return r;
}

} // namespace cd::daemon::modbus
