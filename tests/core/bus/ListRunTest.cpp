// One command over a list of boards on one open port: every board's real outcome, and for a run
// that stops, every board after it named with the reason, against the scripted device.
#include "core/bus/ListRun.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cd::list {
namespace {

// 2026-01-15 07:08:09 is a Thursday (05); the payload's checksum leaves the ID out, so every
// board's frame ends in the same two digits.
const std::vector<std::string> kClockAt = {"2026-01-15", "07:08:09"};

struct ListRunTest : ::testing::Test {
    test::VirtualClock clock;
    test::ScriptedDevice device{clock};
    SerialLink link{device, clock, [](int) { return std::string("/dev/ttyUSB7"); }};
    Hooks hooks;
    std::vector<std::string> lines; // as each board's outcome was told

    words::Request request(const std::string& command, std::vector<std::string> args) {
        return words::ParseCommand(command, args);
    }
    // set-clock over `ids` with the time given.
    words::Request clockList(const std::string& ids) {
        std::vector<std::string> args = {ids};
        args.insert(args.end(), kClockAt.begin(), kClockAt.end());
        return request("set-clock", args);
    }
    RunResult run(const words::Request& r) {
        hooks.board = [&](const BoardResult& b) { lines.push_back(BoardLine(r, b)); };
        PortSession session(link, 1);
        RunResult result = list::Run(session, r, hooks);
        EXPECT_FALSE(session.isOpen() && result.stop != Stop::None) << "a stopped run left it open";
        return result;
    }
    // Every board answers its set-clock frame, until `pullAt` (a frame's index from 0) pulls the
    // adapter out: from then on the reads fail and the port does not open again unless `back`.
    void acknowledgeUntil(int pullAt, bool back) {
        device.respond = [this, pullAt, back](int frame, const std::string& text) -> std::string {
            if (frame != pullAt)
                return "ACK" + text.substr(3, 2);
            device.hungUp = true;
            device.failOpen = !back;
            return "";
        };
        device.onOpen = [this] { device.hungUp = false; };
    }
};

struct PulledCase {
    const char* name;
    bool back;
    std::vector<std::string> frames;
    std::vector<std::string> lines;
    const char* summary;
    Stop stop;
    int opens;
};

void PrintTo(const PulledCase& row, std::ostream* os) {
    *os << row.name;
}

class ListRunPulled : public ListRunTest, public ::testing::WithParamInterface<PulledCase> {};

// The adapter goes at board 05's first frame: 05 lost the port after one attempt (no four more
// into nothing), and the rest are either not sent, or sent once the port opens again.
TEST_P(ListRunPulled, TheBoardThatLostThePortAndEveryBoardAfterIt) {
    const PulledCase& c = GetParam();
    acknowledgeUntil(1, c.back);
    const words::Request r = clockList("04-08");
    const RunResult result = run(r);
    EXPECT_EQ(device.frames, c.frames);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(SummaryLine(r, result), c.summary);
    EXPECT_EQ(result.stop, c.stop);
    ASSERT_EQ(result.boards.size(), 5u);
    EXPECT_EQ(result.boards[1].outcome, BoardOutcome::PortLost);
    EXPECT_EQ(device.opens, c.opens);
    EXPECT_EQ(device.closes, c.opens);
    EXPECT_EQ(device.writesWhileClosed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SetClock, ListRunPulled,
    ::testing::Values(
        PulledCase{"NotBack",
                   false,
                   {"<ID04><SC>2605011507080910<E>", "<ID05><SC>2605011507080910<E>"},
                   {"board 04: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)",
                    "board 05: port lost", "board 06: not sent: /dev/ttyUSB7: no such device",
                    "board 07: not sent: port lost", "board 08: not sent: port lost"},
                   "Set the date and time on 1 of 5 boards; port lost: 05; not sent: 06-08",
                   Stop::PortLost,
                   1},
        PulledCase{"Back",
                   true,
                   {"<ID04><SC>2605011507080910<E>", "<ID05><SC>2605011507080910<E>",
                    "<ID06><SC>2605011507080910<E>", "<ID07><SC>2605011507080910<E>",
                    "<ID08><SC>2605011507080910<E>"},
                   {"board 04: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)",
                    "board 05: port lost",
                    "board 06: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)",
                    "board 07: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)",
                    "board 08: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)"},
                   "Set the date and time on 4 of 5 boards; port lost: 05",
                   Stop::None,
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

// Silence and a wrong answer are the boards' own failures: the run goes on to the end.
TEST_F(ListRunTest, BoardsThatDoNotAcknowledgeAreNamedAndTheRunGoesOn) {
    device.respond = [](int, const std::string& frame) -> std::string {
        const std::string id = frame.substr(3, 2);
        if (id == "01")
            return "";
        return id == "02" ? "ACK03" : "ACK" + id;
    };
    const words::Request r = clockList("01-03");
    const RunResult result = run(r);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "board 01: Fail to Set Date and Time (no acknowledgement in 5 attempts)",
                         "board 02: Response is Error (the last reply was \"ACK03\", not "
                         "\"ACK02\", in 5 attempts)",
                         "board 03: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)"}));
    EXPECT_EQ(SummaryLine(r, result),
              "Set the date and time on 1 of 3 boards; not acknowledged: 01-02");
    EXPECT_EQ(result.stop, Stop::None);
    EXPECT_FALSE(result.allDone());
    EXPECT_EQ(device.frames.size(), 11u);
    EXPECT_EQ(device.opens, 1);
}

TEST_F(ListRunTest, APlainListOnOnePortTellsEveryBoardSent) {
    const words::Request r = request("number", {"0A,01-02", "42"});
    std::vector<std::string> starts;
    hooks.starting = [&](std::size_t index, std::size_t total, int id) {
        starts.push_back(std::to_string(index) + "/" + std::to_string(total) + ":" +
                         std::to_string(id));
    };
    const RunResult result = run(r);
    EXPECT_EQ(device.written, "<STX><0A><DA0042><ETX><STX><01><DA0042><ETX><STX><02><DA0042><ETX>");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"board 0A: sent", "board 01: sent", "board 02: sent"}));
    EXPECT_EQ(starts, (std::vector<std::string>{"0/3:10", "1/3:1", "2/3:2"}));
    EXPECT_EQ(SummaryLine(r, result), "Sent to 3 of 3 boards");
    EXPECT_TRUE(result.allDone());
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

// A port that does not open: nothing is sent, the first board carries the reason once, the
// caller may ask for the open again (a port another program holds for a moment).
TEST_F(ListRunTest, APortThatDoesNotOpenIsRetriedAsTheCallerSaysThenStopsTheRun) {
    device.failOpen = true;
    std::vector<std::string> retried;
    hooks.retryOpen = [&](const std::string& error) {
        retried.push_back(error);
        return retried.size() < 3;
    };
    const words::Request r = request("inc", {"01-03"});
    const RunResult result = run(r);
    EXPECT_EQ(retried.size(), 3u);
    EXPECT_EQ(retried[0], "/dev/ttyUSB7: no such device");
    EXPECT_EQ(device.written, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"board 01: not sent: /dev/ttyUSB7: no such device",
                                               "board 02: not sent: the port did not open",
                                               "board 03: not sent: the port did not open"}));
    EXPECT_EQ(SummaryLine(r, result), "Sent to 0 of 3 boards; not sent: 01-03");
    EXPECT_EQ(result.stop, Stop::NoPort);
    EXPECT_EQ(result.error, "/dev/ttyUSB7: no such device");

    lines.clear();
    device.failOpen = false;
    retried.clear();
    hooks.retryOpen = [&](const std::string& error) {
        retried.push_back(error);
        device.failOpen = false;
        return true;
    };
    device.failOpen = true;
    EXPECT_TRUE(run(r).allDone());
    EXPECT_EQ(retried.size(), 1u);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><02><IN><ETX><STX><03><IN><ETX>");
}

// A network server that says "in use" after board 02's frame went out: 02 is refused (its frame
// never reached the line) and the port is another's, so the rest are not sent.
TEST_F(ListRunTest, ALateRefusalFailsThatBoardAndStopsTheRun) {
    device.refusesLate = true;
    device.inBand = true;
    device.refuseInBandAt = 2;
    device.refuseWritten = "rfc2217://h:1: busy, the server says the port is in use (In use)";
    const words::Request r = request("inc", {"01-04"});
    RunResult result;
    {
        hooks.board = [&](const BoardResult& b) {
            lines.push_back(
                BoardLine(r, b, [](const std::string& e) { return "Open Com Error: " + e; }));
        };
        PortSession session(link, 1);
        result = list::Run(session, r, hooks);
    }
    EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><02><IN><ETX>");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "board 01: sent",
                         "board 02: Open Com Error: rfc2217://h:1: busy, the server says the port "
                         "is in use (In use)",
                         "board 03: not sent: refused by the server",
                         "board 04: not sent: refused by the server"}));
    EXPECT_EQ(SummaryLine(r, result),
              "Sent to 1 of 4 boards; refused by the server: 02; not sent: 03-04");
    EXPECT_EQ(result.stop, Stop::Refused);
    EXPECT_EQ(result.boards[1].outcome, BoardOutcome::Refused);
}

// A raw network port holds each board until the connection is confirmed. The server ends it
// after board 01 with its refusal: 01 was refused, 02 never went out and carries the reason, 03
// is not sent; with no refusal, every board is told sent at the close, in order.
TEST_F(ListRunTest, BoardsHeldForTheConnectionsConfirmationAreToldInOrder) {
    device.refusesLate = true;
    device.onDrain = [this] {
        device.hungUp = true;
        device.refuseWritten = "tcp://h:1: busy, the server says the port is in use (In use)";
    };
    const words::Request r = request("inc", {"01-03"});
    RunResult result = run(r);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX>");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "board 01: tcp://h:1: busy, the server says the port is in use (In use)",
                         "board 02: not sent: tcp://h:1: busy, the server says the port is in use "
                         "(In use)",
                         "board 03: not sent: refused by the server"}));
    EXPECT_EQ(SummaryLine(r, result),
              "Sent to 0 of 3 boards; refused by the server: 01; not sent: 02-03");
    EXPECT_EQ(result.stop, Stop::Refused);

    lines.clear();
    device.written.clear();
    device.onDrain = nullptr;
    device.hungUp = false;
    device.refuseWritten.clear();
    result = run(r);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><02><IN><ETX><STX><03><IN><ETX>");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"board 01: sent", "board 02: sent", "board 03: sent"}));
    EXPECT_TRUE(result.allDone());
    EXPECT_EQ(device.opens, device.closes);
}

struct Signal : std::runtime_error {
    Signal() : std::runtime_error("signal") {}
};

// Ctrl+C while board 02 waits out a pause: the port is closed first, 02 was stopped in its
// attempts, 03-04 were never tried, and the caller gets the interrupt back to rethrow.
TEST_F(ListRunTest, AnInterruptClosesThePortAndNamesTheBoardsNotTried) {
    device.respond = [](int, const std::string& frame) -> std::string {
        return frame.substr(3, 2) == "01" ? "ACK01" : "";
    };
    clock.onWait = [this](int) {
        if (device.frames.size() >= 3)
            throw Signal();
    };
    const words::Request r = clockList("01-04");
    const RunResult result = run(r);
    EXPECT_FALSE(device.isOpen);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.frames.size(), 3u);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "board 01: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)",
                         "board 02: interrupted", "board 03: not sent: interrupted",
                         "board 04: not sent: interrupted"}));
    EXPECT_EQ(SummaryLine(r, result),
              "Set the date and time on 1 of 4 boards; interrupted: 02; not sent: 03-04");
    ASSERT_TRUE(result.interruption);
    EXPECT_THROW(std::rethrow_exception(result.interruption), Signal);
}

// Cancel between two boards sends nothing more; Cancel while a board waits stops its attempts
// at the next one.
TEST_F(ListRunTest, CancelBetweenBoardsAndDuringAttempts) {
    const words::Request plain = request("inc", {"01-03"});
    hooks.cancelled = [&] { return device.frames.size() + device.written.size() > 0; };
    RunResult result = run(plain);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX>");
    EXPECT_EQ(lines, (std::vector<std::string>{"board 01: sent", "board 02: not sent: cancelled",
                                               "board 03: not sent: cancelled"}));
    EXPECT_EQ(result.stop, Stop::Cancelled);
    EXPECT_FALSE(result.interruption);

    lines.clear();
    device.written.clear();
    device.currentFrame.clear();
    device.respond = [](int, const std::string& frame) -> std::string {
        return frame.substr(3, 2) == "01" ? "ACK01" : "";
    };
    hooks.cancelled = [&] { return device.frames.size() >= 2; }; // board 02's second attempt
    const words::Request clocks = clockList("01-03");
    result = run(clocks);
    EXPECT_EQ(device.frames.size(), 2u);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "board 01: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)",
                         "board 02: cancelled", "board 03: not sent: cancelled"}));
    EXPECT_EQ(SummaryLine(clocks, result),
              "Set the date and time on 1 of 3 boards; cancelled: 02; not sent: 03");
    EXPECT_EQ(device.opens, device.closes);
}

// Each outcome's words come from one place: a board's message is its line without the head,
// and its word in a list's account and in a single command's result.
struct OutcomeCase {
    const char* name;
    const char* command;
    BoardResult board;
    const char* message;
    const char* listWord;
    const char* commandWord;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardOutcomeWords : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(BoardOutcomeWords, MessageIsTheLineWithoutItsHead) {
    const OutcomeCase& c = GetParam();
    const words::Request r = words::ParseCommand(c.command, {"05"});
    const auto shown = [](const std::string& e) { return "Open Com Error: " + e; };
    EXPECT_EQ(BoardMessage(r, c.board, shown), c.message);
    EXPECT_EQ(BoardLine(r, c.board, shown), std::string("board 05: ") + c.message);
    EXPECT_STREQ(OutcomeName(c.board.outcome), c.listWord);
    EXPECT_STREQ(CommandOutcomeName(c.board), c.commandWord);
}

BoardResult Board(BoardOutcome outcome, Stop because = Stop::None, Outcome command = Outcome::Ok,
                  std::string openError = {}) {
    BoardResult b;
    b.id = 5;
    b.outcome = outcome;
    b.because = because;
    b.command.outcome = command;
    b.command.attempts = 2;
    b.command.openError = std::move(openError);
    b.sent = "2026-01-15 07:08:09";
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, BoardOutcomeWords,
    ::testing::Values(
        OutcomeCase{"Sent", "inc", Board(BoardOutcome::Done), "sent", "ok", "ok"},
        OutcomeCase{"ClockSet", "set-clock", Board(BoardOutcome::Done),
                    "Set Date and Time OK (2026-01-15 07:08:09, attempt 2)", "ok", "ok"},
        OutcomeCase{
            "ClockSilent", "set-clock", Board(BoardOutcome::NoReply, Stop::None, Outcome::NoReply),
            "Fail to Set Date and Time (no acknowledgement in 2 attempts)", "no-reply", "no-reply"},
        OutcomeCase{"PortLost", "inc", Board(BoardOutcome::PortLost), "port lost", "port-lost",
                    "port"},
        OutcomeCase{"Refused", "inc",
                    Board(BoardOutcome::Refused, Stop::None, Outcome::Ok, "tcp://h:1: in use"),
                    "Open Com Error: tcp://h:1: in use", "refused", "port"},
        OutcomeCase{"StoppedByCancel", "inc", Board(BoardOutcome::Stopped, Stop::Cancelled),
                    "cancelled", "stopped", "cancelled"},
        OutcomeCase{"NotSentAfterInterrupt", "inc", Board(BoardOutcome::NotSent, Stop::Interrupted),
                    "not sent: interrupted", "not-sent", "cancelled"},
        OutcomeCase{"NotSentNoPort", "inc",
                    Board(BoardOutcome::NotSent, Stop::NoPort, Outcome::OpenFailed,
                          "/dev/ttyUSB7: no such device"),
                    "not sent: Open Com Error: /dev/ttyUSB7: no such device", "not-sent", "port"}));

TEST(CommandMessage, AsTheCommandsDialogGivesIt) {
    CommandResult r;
    r.outcome = Outcome::OpenFailed;
    r.openError = "/dev/ttyUSB7: busy";
    EXPECT_EQ(CommandMessage(words::ParseCommand("inc", {"05"}), r),
              "Open Com Error: /dev/ttyUSB7: busy");
    r.outcome = Outcome::Ok;
    EXPECT_EQ(CommandMessage(words::ParseCommand("inc", {"05"}), r), "");
    r.outcome = Outcome::NoReply;
    EXPECT_EQ(CommandMessage(words::ParseCommand("status", {"05"}), r), "Fail to Get Status");
    EXPECT_EQ(BoardOutcomeOf(Outcome::OpenFailed), BoardOutcome::NotSent);
    EXPECT_EQ(BoardOutcomeOf(Outcome::BadReply), BoardOutcome::BadReply);
}

// A line fault is said after the command's own message, and is the whole of a plain frame's.
TEST(CommandMessage, ALineFaultIsSaidAsSuch) {
    CommandResult r;
    r.outcome = Outcome::NoReply;
    r.lineFault = "line fault: the adapter did not echo what was sent";
    EXPECT_EQ(CommandMessage(words::ParseCommand("status", {"05"}), r),
              "Fail to Get Status; line fault: the adapter did not echo what was sent");
    EXPECT_EQ(CommandMessage(words::ParseCommand("inc", {"05"}), r),
              "line fault: the adapter did not echo what was sent");
    BoardResult board;
    board.id = 5;
    board.outcome = BoardOutcome::NoReply;
    board.command = r;
    EXPECT_EQ(BoardLine(words::ParseCommand("inc", {"05"}), board),
              "board 05: line fault: the adapter did not echo what was sent");
}

} // namespace
} // namespace cd::list
