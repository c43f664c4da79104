/*
 * Runs serial commands against a scripted device and checks the text that the traffic log makes of
 * them, to the millisecond and the byte. The link reports to the log as its observer, the log
 * gathers a command's events into one record, and the format functions turn events, records and
 * outcomes into the lines compared here. Device, link and log share one virtual clock, so offsets
 * are exact sums of scripted delays and command pauses. A test therefore scripts the device and
 * clock first, then runs the command, and reads the records once it has returned.
 */
#include "core/bus/Traffic.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace cd {
namespace {

using test::ScriptedDevice;
using test::VirtualClock;

TEST(TrafficFormat, EventLinesCarryTheirOffset) {
    // The offset is right-aligned to eight characters. A control character is spelled out in the
    // quotes but still counts as one byte.
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::Read, 2455, "\r", 0}),
              "    2455 ms  read  \"<CR>\"  (1 byte)");
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::Read, 12, "STA042B,07", 0}),
              "      12 ms  read  \"STA042B,07\"  (10 bytes)");
    // A write line carries no byte count, unlike a read line.
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::Wrote, 0, "+++", 0}), "       0 ms  write \"+++\"");
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::ReadTimedOut, 12000, "", 0}),
              "   12000 ms  read  nothing (timed out)");
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::Attempt, 450, "", 2}), "     450 ms  attempt 2");
}

struct TrafficFixture : ::testing::Test {
    // Must stay the first member: device, link and log are built with a reference to it, and
    // members are constructed in declaration order.
    VirtualClock clock;
    ScriptedDevice device{clock};
    // Port numbers start at 1 and device names at 0, so COM2 opens /dev/ttyUSB1.
    SerialLink link{device, clock, [](int n) { return "/dev/ttyUSB" + std::to_string(n - 1); }};
    // A fixed wall-clock time makes the header line of a record comparable as text.
    TrafficLog log{clock, [] { return LocalTime{2026, 12, 16, 4, 35, 12, 345}; }};

    TrafficFixture() { link.setObserver(&log); }

    // The board number appears in the header as two hex digits; -1 leaves the board out, as for a
    // module command.
    static CommandHooks Labelled(std::string what, int boardId) {
        CommandHooks hooks;
        hooks.label = {std::move(what), boardId};
        return hooks;
    }
};

TEST_F(TrafficFixture, RetriesShowEveryFrameAndReplyByteInOrder) {
    // Silent at first, a wrong board's answer next, the right one on the third attempt.
    device.respond = [](int index, const std::string&) -> std::string {
        if (index == 1)
            return "ACK1B";
        if (index == 2)
            return "ACK1A";
        return {};
    };
    // The second attempt starts at 2450, so its five bytes arrive from 2453 to 2465; a pause of
    // 450 then puts the third attempt at 2915. Its reply ends at 2930, which is when the port
    // closes.
    device.replyByteDelayMs = 3;
    const auto result =
        RunReplyCommand(link, 2, RfFrequencyExchange(0x1A, 1), Labelled("RF FREQUENCY", 0x1A));
    ASSERT_EQ(result.outcome, Outcome::Ok);
    ASSERT_EQ(log.records().size(), 1u);
    const std::vector<std::string> expected = {
        "2026-12-16 04:35:12.345  COM2  RF FREQUENCY board 1A",
        "       0 ms  open /dev/ttyUSB1",
        "       0 ms  attempt 1",
        "       0 ms  write \"<ID1A><F1>75<E>\"",
        "    2000 ms  read  nothing (timed out)",
        "    2450 ms  attempt 2",
        "    2450 ms  write \"<ID1A><F1>75<E>\"",
        "    2453 ms  read  \"ACK1B\"  (5 bytes)",
        "    2915 ms  attempt 3",
        "    2915 ms  write \"<ID1A><F1>75<E>\"",
        "    2918 ms  read  \"ACK1A\"  (5 bytes)",
        "    2930 ms  close",
        "  outcome: acknowledged after 3 attempts",
    };
    EXPECT_EQ(FormatRecord(log.records().front()), expected);
}

TEST_F(TrafficFixture, ModuleCommandShowsTheGuardTimesAndTheLineEnds) {
    // Only the frame ending in a carriage return is answered, so "+++" and "P05" must go out on
    // the guard times alone: 200, then 1050 later at 1250, then 1050 later at 2300.
    device.respond = [](int, const std::string& frame) -> std::string {
        return frame.back() == '\r' ? "OK\r\n" : "";
    };
    device.replyByteDelayMs = 1;
    RunModuleCommand(
        link, 1, [] { return std::string("P05"); }, Labelled("MODULE POWER", -1));
    const std::vector<std::string> expected = {
        "2026-12-16 04:35:12.345  COM1  MODULE POWER",
        "       0 ms  open /dev/ttyUSB0",
        "     200 ms  write \"+++\"",
        "    1250 ms  write \"P05\"",
        "    2300 ms  write \"<CR>\"",
        "    2301 ms  read  \"OK<CR><LF>\"  (4 bytes)",
        "    2304 ms  close",
        "  outcome: acknowledged",
    };
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(FormatRecord(log.records().front()), expected);
}

TEST_F(TrafficFixture, OutcomesReadAsTheUserIsTold) {
    RunPlainCommand(
        link, 1, [] { return frames::Increment(0x1A); }, Labelled("INC", 0x1A));
    RunReplyCommand(link, 1, StatusExchange(5), Labelled("STATUS", 5));
    // Set only now, so the first two commands still open their port.
    device.failOpen = true;
    RunPlainCommand(
        link, 3, [] { return frames::Reset(0); }, Labelled("RESET", 0));
    ASSERT_EQ(log.records().size(), 3u);
    EXPECT_EQ(OutcomeSummary(log.records()[0]), "sent");
    EXPECT_EQ(OutcomeSummary(log.records()[1]), "no reply after 5 attempts");
    EXPECT_EQ(OutcomeSummary(log.records()[2]), "Open Com Error: /dev/ttyUSB2: no such device");
    // A failed open leaves no close line, because there was no open port to close.
    EXPECT_EQ(
        FormatRecord(log.records()[2]),
        (std::vector<std::string>{"2026-12-16 04:35:12.345  COM3  RESET board 00",
                                  "       0 ms  open failed: /dev/ttyUSB2: no such device",
                                  "  outcome: Open Com Error: /dev/ttyUSB2: no such device"}));
}

TEST_F(TrafficFixture, AFrameThatCannotBeComposedIsRecordedAsNotSent) {
    // The exception must reach the caller, and the record must still be finished, with the port
    // closed as its last event.
    EXPECT_THROW(RunPlainCommand(
                     link, 1, []() -> std::string { throw std::runtime_error("'x' is bad"); },
                     Labelled("SET NUMBER", 0)),
                 std::runtime_error);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(OutcomeSummary(log.records()[0]), "not sent: 'x' is bad");
    EXPECT_EQ(log.records()[0].events.back().kind, TrafficEvent::Kind::Closed);
}

TEST_F(TrafficFixture, ASecondCommandWhileOneWaitsIsItsOwnRecord) {
    bool nested = false;
    // Starts the second command from inside a wait of the first, while that one holds the port.
    clock.onWait = [&](int) {
        if (nested)
            return;
        // Set before the nested command runs, so that a further wait cannot start another one.
        nested = true;
        RunPlainCommand(
            link, 1, [] { return frames::Increment(1); }, Labelled("INC", 1));
    };
    RunModuleCommand(
        link, 1, [] { return std::string("P05"); }, Labelled("MODULE POWER", -1));
    // The refused command ends first and so is stored first, although it began second.
    ASSERT_EQ(log.records().size(), 2u);
    EXPECT_EQ(log.records()[0].what, "INC");
    EXPECT_EQ(OutcomeSummary(log.records()[0]),
              "Open Com Error: /dev/ttyUSB0: busy, another command is using the port");
    EXPECT_EQ(log.records()[1].what, "MODULE POWER");
    // The refusal must not leak into the record of the command that was still running.
    for (const TrafficEvent& event : log.records()[1].events)
        EXPECT_NE(event.kind, TrafficEvent::Kind::OpenFailed);
}

// One line per burst of reply bytes, whatever the reader does byte by byte; a gap, a time-out
// or a hang-up ends a burst, and a printer hears of each line once, when it is complete.
struct BurstCase {
    const char* name;
    // Each entry is a byte and its delay in milliseconds after the byte before it.
    std::vector<ScriptedDevice::Incoming> bytes;
    bool hangUpAfter;
    std::vector<std::string> lines; // the events after the frame went out
};

void PrintTo(const BurstCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TrafficBurstTest : public TrafficFixture, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(TrafficBurstTest, ReadBytesAreOneLinePerBurst) {
    const BurstCase& c = GetParam();
    std::vector<std::string> printed;
    log.onEvent = [&printed](const CommandRecord&, const TrafficEvent& e) {
        printed.push_back(FormatEvent(e));
    };
    device.respond = [&c, this](int index, const std::string&) -> std::string {
        // Queues the bytes with their own delays for the first attempt only; later attempts meet
        // silence.
        if (index == 0)
            device.incoming.assign(c.bytes.begin(), c.bytes.end());
        return {};
    };
    if (c.hangUpAfter)
        clock.onWait = [this](int) { device.hungUp = true; };
    RunReplyCommand(link, 1, StatusExchange(0x07), Labelled("STATUS", 0x07));
    ASSERT_EQ(log.records().size(), 1u);
    const std::vector<std::string> all = FormatRecord(log.records().front());
    // Header, open, attempt 1, the frame: then what the case is about, up to its first pause.
    ASSERT_GE(all.size(), 4u + c.lines.size());
    // The size check above keeps this slice inside the vector.
    EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.begin() + 4 + c.lines.size()), c.lines);
    ASSERT_GE(printed.size(), 3u + c.lines.size());
    // The callback gets events but no header, so the case starts at index 3 instead of 4. A line
    // printed per byte would shift the slice and fail.
    EXPECT_EQ(std::vector<std::string>(printed.begin() + 3, printed.begin() + 3 + c.lines.size()),
              c.lines);
}

std::vector<ScriptedDevice::Incoming> Spaced(const std::string& bytes, int delayMs) {
    std::vector<ScriptedDevice::Incoming> out;
    for (const char c : bytes)
        out.push_back({static_cast<std::uint8_t>(c), delayMs});
    return out;
}

// A burst is stamped with its first byte, while the time-out runs from the last one. In the drip
// case the bytes arrive at 5, 10, 111, 1611 and 1612: 5 ms joins S and T, 101 ms splits off A, and
// the time-out falls at 1612 + 2000 = 3612. Chunks 16 ms apart still make one line, stamped 16,
// with the close at 48.
INSTANTIATE_TEST_SUITE_P(
    Table, TrafficBurstTest,
    ::testing::Values(
        BurstCase{"WholeReplyAtLineSpeed",
                  Spaced("STA042B,07", 1),
                  false,
                  {"       1 ms  read  \"STA042B,07\"  (10 bytes)", "      10 ms  close"}},
        BurstCase{"AdapterChunksAreOneBurst",
                  {{'S', 16},
                   {'T', 0},
                   {'A', 0},
                   {'0', 0},
                   {'4', 16},
                   {'2', 0},
                   {'B', 0},
                   {',', 0},
                   {'0', 16},
                   {'7', 0}},
                  false,
                  {"      16 ms  read  \"STA042B,07\"  (10 bytes)", "      48 ms  close"}},
        BurstCase{"DripBeyondTheGapIsOneLineEach",
                  {{'S', 5}, {'T', 5}, {'A', 101}, {'0', 1500}, {'4', 1}},
                  false,
                  {"       5 ms  read  \"ST\"  (2 bytes)", "     111 ms  read  \"A\"  (1 byte)",
                   "    1611 ms  read  \"04\"  (2 bytes)",
                   "    3612 ms  read  nothing (timed out)"}},
        BurstCase{
            "TimeOutEndsTheBurst",
            Spaced("STA04", 2),
            false,
            {"       2 ms  read  \"STA04\"  (5 bytes)", "    2010 ms  read  nothing (timed out)"}},
        BurstCase{"HangUpIsItsOwnLine",
                  {},
                  true,
                  {"    2000 ms  read  nothing (timed out)", "    2450 ms  attempt 2",
                   "    2450 ms  write \"<ID07><QA>12<E>\"",
                   "    2450 ms  read  failed (port gone)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficFixture, KeepsTheLastCommandsOnly) {
    TrafficLog small(clock, LocalTimeNow, 3);
    // Replaces the fixture's log as observer, so the records go to the small one.
    link.setObserver(&small);
    for (int id = 0; id < 5; ++id)
        RunPlainCommand(
            link, 1, [id] { return frames::Reset(id); }, Labelled("RESET", id));
    ASSERT_EQ(small.records().size(), 3u);
    // Boards 0 to 4 with room for three: 0 and 1 are dropped, and the oldest kept comes first.
    EXPECT_EQ(small.records().front().boardId, 2);
    EXPECT_EQ(small.records().back().boardId, 4);
    EXPECT_EQ(TrafficLog::kCapacity, 1000u);
}

} // namespace
} // namespace cd
