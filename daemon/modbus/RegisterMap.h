#pragma once

#include "daemon/BusWorker.h"

#include "core/bus/CommandTable.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The boards of one bus as a Modbus unit: each board a block of addresses in each table, at
// board ID x 16, so every ID 00..FF is reachable behind one unit ID. Each write is one row of the
// command table; the addresses are fixed here, row by row, so that a new command never moves
// the addresses a PLC's program already uses.
namespace cd::daemon::modbus {

inline constexpr int kBlock = 16;   // addresses per board in each table
inline constexpr int kBoards = 256; // board IDs 00..FF
inline constexpr int kTableSize = kBlock * kBoards;

enum class Table { Coils, Holding, Input };

// Modbus exception codes as a gateway gives them.
enum Exception : int {
    kNone = 0,
    kIllegalFunction = 0x01,
    kIllegalAddress = 0x02,
    kIllegalValue = 0x03,
    kDeviceFailure = 0x04,
    kBusy = 0x06,
    kPathUnavailable = 0x0A,
    kTargetFailed = 0x0B,
};

// One write the map takes: its registers (or coil) in a board's block, the command table row it
// becomes, and how the values written become the command's value.
struct WriteRow {
    Table table;
    int offset;
    int count; // registers written at once, all of them in one request
    const words::CommandRow* command;
    bool settings; // the board's radio settings: only where allow_settings allows them
    // The value after the word ("42", "12:30", "12:30:00 24"); none: a value out of range.
    // Empty: the command takes no value. Not used for coils.
    std::optional<std::string> (*value)(const std::uint16_t* registers);
    const char* range; // what may be written, for the manual
};
const std::vector<WriteRow>& WriteRows();

// The command table's rows that have no place in the map, and why.
struct LeftOutRow {
    std::string_view word;
    const char* why;
};
const std::vector<LeftOutRow>& LeftOut();

// One input register of a board's block, read from what the bus last heard.
struct InputRow {
    int offset;
    const char* name;
    const char* meaning; // for the manual
};
const std::vector<InputRow>& InputRows();

// A write as the bus will run it: the board and the payload in the MQTT text form ("number 42"),
// or the exception that answers it at once. An empty payload with no exception: a coil written
// 0, which does nothing.
struct DecodedWrite {
    Exception exception = kNone;
    int board = -1;
    std::string payload;
};
// `values`: the registers written, or the coils (0 or 1 each).
DecodedWrite DecodeWrite(Table table, int address, const std::vector<std::uint16_t>& values,
                         bool allowSettings);

// A board's input registers, from what the bus last heard of it.
std::array<std::uint16_t, kBlock> InputRegisters(const std::optional<BoardSnapshot>& board,
                                                 std::chrono::steady_clock::time_point now);

// The outcome of a result ("ok", "no-reply", ...) as the exception that answers the write.
Exception ExceptionFor(const std::string& outcome);

// The last outcome's code in the input registers (0: nothing sent yet).
std::uint16_t OutcomeCode(const std::string& outcome);

} // namespace cd::daemon::modbus
