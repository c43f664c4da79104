#pragma once

#include "ClockSync.h"
#include "CommandWords.h"
#include "Traffic.h"
#include "core/protocol/Commands.h"

#include <exception>
#include <functional>
#include <string>
#include <vector>

// One command over a list of boards on one open port, written once for every program that runs
// lists: each board is tried in the order given and comes out with its real outcome, and a run
// that stops says for every board after it that it was not sent and why. The caller prints or
// publishes; nothing here knows a terminal, a window or a broker.
namespace cd::list {

// Why a run ended before its last board.
enum class Stop {
    None,
    NoPort,      // the port did not open
    PortLost,    // the line failed (adapter pulled out, hang-up) and the port did not open again
    Refused,     // a network server refused a frame after it went out: the port is another's
    Interrupted, // a signal, or anything else thrown from inside a command
    Cancelled,   // the caller's `cancelled` said so
};

enum class BoardOutcome {
    Done,     // sent; for a command with a reply, acknowledged
    NoReply,  // its attempts went unanswered
    BadReply, // answered, never as the command expects
    PortLost, // the line failed during its command
    Refused,  // a network server refused its frame after it went out
    Stopped,  // the run stopped while its command ran (see the run's stop)
    NotSent,  // never sent: the run had stopped (see `because`)
};

struct BoardResult {
    int id = -1; // -1: a frame that names no board
    BoardOutcome outcome = BoardOutcome::NotSent;
    Stop because = Stop::None; // for Stopped and NotSent
    CommandResult command;     // the command's own outcome, where it ran
    std::string sent;          // set-clock: the date and time its last frame carried
};

struct RunResult {
    std::vector<BoardResult> boards; // one per board of the list, in the order given
    Stop stop = Stop::None;
    std::string error; // NoPort, PortLost and Refused: the port layer's reason
    // What stopped the run from outside (an interrupt): the account is complete and the port
    // closed; the caller rethrows it once it has given the account.
    std::exception_ptr interruption;

    bool allDone() const;
};

struct Hooks {
    // Before each board's command: its place in the list (from 0), the list's length.
    std::function<void(std::size_t index, std::size_t total, int id)> starting;
    // Each board's outcome as soon as it is known, every board once, in the order given; the
    // boards not sent after a stop come last, each with its reason.
    std::function<void(const BoardResult&)> board;
    // Before each attempt of a command that waits for an answer.
    std::function<void(int id, int attempt, int of)> attempt;
    // Asked before every board and every attempt: true ends the run as cancelled.
    std::function<bool()> cancelled;
    // The port did not open: true to try the same board again (the hook waits first, for a
    // bounded time); false, or no hook, stops the run.
    std::function<bool(const std::string& error)> retryOpen;
    // The time each set-clock frame carries when the request gives none; taken as it is built.
    std::function<LocalTime()> wallClock = LocalTimeNow;
    CommandLabel label; // the traffic record's label; each board's ID is set on it
};

// The boards a list request addresses, in order (a plain frame that names none is -1).
std::vector<int> BoardsOf(const words::Request& request);

// More than one board, or set-clock's boards found by a scan: the runs that give an account.
bool IsList(const words::Request& request);

// Runs a plain command or set-clock over its boards inside `session`. `ids` replaces
// set-clock's own list (the boards a scan found). Never throws: see RunResult::interruption.
RunResult Run(PortSession& session, const words::Request& request, const Hooks& hooks);
RunResult Run(PortSession& session, const words::Request& request, const std::vector<int>& ids,
              const Hooks& hooks);

// One line for a board's outcome: "board 05: sent", "board 05: port lost",
// "board 06: not sent: port lost"; set-clock's own words for its answers.
std::string BoardLine(const words::Request& request, const BoardResult& board);
// The same, with the port's reason shown as the program shows it ("Open Com Error: ...").
std::string BoardLine(const words::Request& request, const BoardResult& board,
                      const std::function<std::string(const std::string&)>& showPortError);
// A board's outcome without its head ("sent", "not sent: port lost"), for a result that names
// the board itself.
std::string BoardMessage(const words::Request& request, const BoardResult& board,
                         const std::function<std::string(const std::string&)>& showPortError);

// A single command's message, as its program's dialog gives it: the outcome's text, or why the
// port did not open ("Open Com Error: ..."); none for a plain command that went out.
std::string CommandMessage(const words::Request& request, const CommandResult& result);

// The whole list in one line: "Sent to 3 of 5 boards; port lost: 04; not sent: 05".
std::string SummaryLine(const words::Request& request, const RunResult& result);

// The words for each outcome, for results a program publishes ("port-lost", "not-sent").
const char* OutcomeName(BoardOutcome outcome);
// A board's outcome in the words a single command's result uses: "ok", "no-reply",
// "bad-reply", "cancelled" (a stop from outside) or "port".
const char* CommandOutcomeName(const BoardResult& board);
// A single command's outcome as a board's.
BoardOutcome BoardOutcomeOf(Outcome outcome);
// "port lost", "interrupted", ...: why boards were not sent.
const char* StopText(Stop stop);

} // namespace cd::list
