#pragma once

#include "Messages.h"
#include "SerialLink.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The procedure of every command, written once: open, write, read and check a reply with its
// attempts and pauses where there is one, close exactly once, and tell the caller the outcome at
// the moment its message belongs.
namespace cd {

constexpr int kBaudRate = 9600;
constexpr int kRetryPauseMs = 450;
constexpr int kModuleLeadMs = 200;
constexpr int kModuleGuardMs = 1050;

enum class Outcome { Ok, NoReply, BadReply, OpenFailed };

struct CommandResult {
    Outcome outcome = Outcome::OpenFailed;
    std::string reply;     // the last reply read (as far as it came)
    std::string idText;    // the board ID the last attempt addressed
    int attempts = 0;      // frames sent
    std::string openError; // why the port did not open
    // The line spoiled the last attempt (an echo that did not come or differed from what was
    // sent): the outcome is NoReply, and no byte read is the board's.
    std::string lineFault;
    // A run over many IDs that ended before its last one: how far it came ("cancelled after 67
    // of 256 IDs"). Whatever answered by then must not read as the run's success.
    std::string ending;
    // Written on a port that confirms it only at its close: the outcome so far, and the report
    // with the final one comes when the session confirms (see PortSession).
    bool held = false;
};

// Where the outcome is reported relative to closing the port. The boards' users have come to
// expect each command's order (a result box over a closed or still-open port), so it is kept.
enum class ReportOrder {
    AfterClose,
    BeforeClose,
    SuccessAfterCloseFailureBefore,
    SuccessBeforeCloseFailureAfter,
};

// What a command means to its user, for the status bar and the traffic record.
struct CommandLabel {
    CommandLabel() = default;
    CommandLabel(std::string what_, int boardId_) : what(std::move(what_)), boardId(boardId_) {}

    std::string what; // "INC", "STATUS", "MODULE POWER"
    int boardId = -1; // the board addressed; -1 when the frame names none
    std::string port; // how the user named the port, where not as COMn (a device path)
};

struct CommandHooks {
    std::function<void()> busy; // right after a successful open (disable the start button)
    std::function<void()> idle; // right after the close
    std::function<void(const CommandResult&)> report;
    // Before each frame of a command that waits for an answer: which attempt of how many, so a
    // caller can say what it is waiting for.
    std::function<void(int attempt, int of)> attempt;

    CommandLabel label;
};

using ReplyCheck = std::function<bool(std::string_view reply, std::string_view idText)>;

struct ReplyExchange {
    std::function<int()> boardId; // read at every attempt
    std::string payload;          // the checksum is added by the frame builder
    int replyLength = 0;
    int attempts = 1;
    bool pauseAfterFailure = true;
    ReplyCheck check;
    ReportOrder order = ReportOrder::AfterClose;
    // Where set, builds the payload anew for every attempt (a time of day taken as the frame
    // goes out) in place of `payload`.
    std::function<std::string()> composePayload;
};

// One open port for the commands of a list of boards: opening costs a network server's
// handshake and closing a real adapter's drain, once per list instead of once per board. The
// first command opens it; the commands leave it open, each with its own frames, attempts and
// pauses, and drop whatever a board before them left waiting on the line. A line that fails
// (hang-up) is closed at once, so the next command opens afresh or says why it cannot. The
// port is closed when the session ends, on every way out.
//
// A raw network server refuses a connection, not a frame: everything written on a refused
// connection was refused, and it can tell only as the connection ends. So the plain frames of
// a list on such a port share one connection, each written once the one before can have left
// the line, and their boards are held: their reports wait until the connection is confirmed,
// at close() or as soon as the server ends it. Then each held board is reported as written when
// the server took the connection, and with the server's reason when it refused it or reset
// it (nothing says which frames of a reset connection reached the line).
class PortSession {
public:
    PortSession(SerialLink& link, int port) : link_(link), port_(port) {}
    // Confirms and closes without reports: whoever wants the held boards' outcomes calls close().
    ~PortSession() { settle(false); }
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    SerialLink& link() { return link_; }
    int port() const { return port_; }
    // Opened by this session and not yet closed.
    bool isOpen() const { return opened_; }
    // How many times the session opened the port.
    int opens() const { return opens_; }
    // Boards written whose reports wait for the confirmation.
    int held() const { return static_cast<int>(held_.size()); }
    // Confirms the held boards, reports each of them in the order written, and closes the port.
    void close() { settle(true); }

private:
    friend struct SessionAccess;
    struct Held {
        CommandHooks hooks;
        CommandResult result;
    };
    // The confirmation of the held boards, their reports where `report`, and the close. False
    // when the port refused what was held (the reason is the link's lastOpenError()).
    bool settle(bool report);

    SerialLink& link_;
    int port_;
    bool opened_ = false;
    int opens_ = 0;
    std::vector<Held> held_;
    // When the last held frame can have left the line (the link's clock).
    std::uint64_t lineFreeAtMs_ = 0;
};

// A frame without a reply. `compose` runs after the open, so a frame that cannot be composed
// (a preset that is not a number) still closes the port before its exception leaves.
CommandResult RunPlainCommand(SerialLink& link, int port,
                              const std::function<std::string()>& compose,
                              const CommandHooks& hooks);

CommandResult RunReplyCommand(SerialLink& link, int port, const ReplyExchange& exchange,
                              const CommandHooks& hooks);

// The same commands inside a session: the port stays open between them. A frame that could
// not be written completely fails the plain command (NoReply), as nothing says it arrived. On a
// port that confirms only at its close a plain command returns its result `held`, and its
// report comes with the confirmation.
CommandResult RunPlainCommand(PortSession& session, const std::function<std::string()>& compose,
                              const CommandHooks& hooks);
CommandResult RunReplyCommand(PortSession& session, const ReplyExchange& exchange,
                              const CommandHooks& hooks);

// "+++", the three-character command and a carriage return, with the module's guard times, then
// the wait for "OK". The command text is taken after the first pause.
CommandResult RunModuleCommand(SerialLink& link, int port,
                               const std::function<std::string()>& commandText,
                               const CommandHooks& hooks);

// The catalogue's commands that read a reply.
ReplyExchange DateTimeExchange(std::function<int()> boardId, std::string payload);
ReplyExchange StatusExchange(int boardId);
ReplyExchange RfFrequencyExchange(int boardId, int frequencyIndex);
ReplyExchange RfPowerExchange(int boardId, int level);

// The text of an outcome (empty for a status report, which fills the memo instead).
std::string_view OutcomeText(const messages::OutcomeTexts& texts, Outcome outcome);

} // namespace cd
