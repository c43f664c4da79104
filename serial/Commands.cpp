/*
 * Runs commands over the serial link, from opening the port to reporting the result. The three
 * runners share one frame: a `Recording` tells the observer of start and end, `Open` reports a
 * failure itself, a `PortGuard` holds the open port, and `CloseAndReport` settles the outcome and
 * the order of closing and reporting. They differ in between: a plain command sends one frame and
 * awaits no reply, a reply command repeats until a reply passes its check, and a module command
 * sends a timed sequence. The exchange builders supply the payload, attempts, check and report
 * order that `RunReplyCommand` follows.
 */
#include "Commands.h"

#include "Frames.h"
#include "Replies.h"
#include "Traffic.h"

#include <exception>

namespace cd {

namespace {

// Tells the link's observer where a command starts and ends: the one place every command of
// the tool passes, so the record cannot miss one.
class Recording {
public:
    // Takes the observer once, so start, attempts, stop and end go to the same one. A link without
    // an observer gives null, and the calls then do nothing.
    Recording(SerialLink& link, int port, const CommandHooks& hooks, bool withReply)
        : observer_(link.observer()) {
        if (observer_)
            observer_->commandStarted(hooks.label, port, withReply);
    }
    // Being a destructor, it marks the end on early returns and when an exception leaves the
    // runner.
    ~Recording() {
        if (observer_)
            observer_->commandEnded();
    }
    // A copy would report the end of the same command a second time.
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    void attempt(int number, int boardId) const {
        if (observer_)
            observer_->attempt(number, boardId);
    }
    void stopped(const char* error) const {
        if (observer_)
            observer_->stopped(error);
    }

private:
    TrafficObserver* observer_;
};

void Call(const std::function<void()>& hook) {
    if (hook)
        hook();
}

// The observer hears the result before the caller's hook, so the record does not wait for whatever
// the hook does, such as showing an error dialog.
void Report(SerialLink& link, const CommandHooks& hooks, const CommandResult& result) {
    if (TrafficObserver* observer = link.observer())
        observer->finished(result);
    if (hooks.report)
        hooks.report(result);
}

// Opens the port; on failure reports at once and returns false.
bool Open(SerialLink& link, int port, const CommandHooks& hooks, CommandResult& result) {
    if (link.OpenComPort(port, kBaudRate) == -1) {
        result.outcome = Outcome::OpenFailed;
        result.openError = link.lastOpenError();
        Report(link, hooks, result);
        return false;
    }
    // Runs after a successful open only; a failed open is reported without the busy or idle hook
    // being called.
    Call(hooks.busy);
    return true;
}

void Close(PortGuard& guard, const CommandHooks& hooks) {
    guard.close();
    Call(hooks.idle);
}

void CloseAndReport(SerialLink& link, PortGuard& guard, const CommandHooks& hooks,
                    CommandResult& result, ReportOrder order) {
    // Nothing is reported sent that the port can still refuse: a network server may say its
    // port is in use after the frame went out, and then the frame never reached the line.
    if (!link.ConfirmWritten()) {
        result.outcome = Outcome::OpenFailed;
        result.openError = link.lastOpenError();
    }
    // Read after the write is confirmed, so a refused write counts as a failure in the choice of
    // order. Under SuccessBeforeCloseFailureAfter, a good reply followed by a refusal is reported
    // after the close.
    const bool ok = result.outcome == Outcome::Ok;
    bool reportFirst = false;
    switch (order) {
    case ReportOrder::AfterClose:
        reportFirst = false;
        break;
    case ReportOrder::BeforeClose:
        reportFirst = true;
        break;
    case ReportOrder::SuccessAfterCloseFailureBefore:
        reportFirst = !ok;
        break;
    case ReportOrder::SuccessBeforeCloseFailureAfter:
        reportFirst = ok;
        break;
    }
    if (reportFirst) {
        Report(link, hooks, result);
        Close(guard, hooks);
    } else {
        Close(guard, hooks);
        Report(link, hooks, result);
    }
}

} // namespace

CommandResult RunPlainCommand(SerialLink& link, int port,
                              const std::function<std::string()>& compose,
                              const CommandHooks& hooks) {
    // Declared before the guard and so destroyed after it: when an exception unwinds the runner,
    // the observer hears the end once the guard is gone.
    const Recording recording(link, port, hooks, false);
    CommandResult result;
    if (!Open(link, port, hooks, result))
        return result;
    PortGuard guard(link);
    std::string frame;
    try {
        frame = compose();
    } catch (const std::exception& e) {
        // Notes the reason and passes the exception on. The report hook is not called on this
        // path, so the caller has to show the error.
        recording.stopped(e.what());
        throw;
    }
    link.SendFrameText(frame);
    result.outcome = Outcome::Ok;
    result.attempts = 1;
    CloseAndReport(link, guard, hooks, result, ReportOrder::AfterClose);
    return result;
}

CommandResult RunReplyCommand(SerialLink& link, int port, const ReplyExchange& exchange,
                              const CommandHooks& hooks) {
    const Recording recording(link, port, hooks, true);
    CommandResult result;
    if (!Open(link, port, hooks, result))
        return result;
    PortGuard guard(link);
    for (int attempt = 1; attempt <= exchange.attempts; ++attempt) {
        // Asked anew for each attempt, because the function may name another board by then.
        // `idText` is rebuilt with it, so the reply is checked against the board this attempt
        // addressed.
        const int boardId = exchange.boardId();
        result.idText = frames::BoardIdText(boardId);
        if (hooks.attempt)
            hooks.attempt(attempt, exchange.attempts);
        recording.attempt(attempt, boardId);
        link.SendFrameText(frames::AddressedFrame(boardId, exchange.payload));
        result.attempts = attempt;
        const bool arrived = link.ReadReplyBytes(exchange.replyLength, result.reply);
        // The check runs only on a reply that arrived in full length; a failed check leads to
        // BadReply, a missing reply to NoReply.
        if (arrived && exchange.check(result.reply, result.idText)) {
            result.outcome = Outcome::Ok;
            CloseAndReport(link, guard, hooks, result, exchange.order);
            return result;
        }
        // Only the last attempt's outcome is ever shown.
        result.outcome = arrived ? Outcome::BadReply : Outcome::NoReply;
        // The pause follows the last failed attempt too: five failures mean five pauses before the
        // port is closed.
        if (exchange.pauseAfterFailure)
            link.WaitProcessingMessages(kRetryPauseMs);
    }
    CloseAndReport(link, guard, hooks, result, exchange.order);
    return result;
}

// Sends "+++", then the command text, then a carriage return, with a wait before each. The waits
// are part of the exchange, so the steps must keep their order.
CommandResult RunModuleCommand(SerialLink& link, int port,
                               const std::function<std::string()>& commandText,
                               const CommandHooks& hooks) {
    const Recording recording(link, port, hooks, true);
    CommandResult result;
    if (!Open(link, port, hooks, result))
        return result;
    PortGuard guard(link);
    if (hooks.attempt)
        hooks.attempt(1, 1);
    link.WaitProcessingMessages(kModuleLeadMs);
    link.SendFrameText("+++");
    // Fetched after "+++" has gone out and cut to three characters; a shorter text is sent as it
    // is.
    const std::string text = commandText().substr(0, 3);
    link.WaitProcessingMessages(kModuleGuardMs);
    link.SendFrameText(text);
    link.WaitProcessingMessages(kModuleGuardMs);
    link.WriteComByte('\r');
    result.attempts = 1;
    result.outcome = link.AwaitModuleOk() ? Outcome::Ok : Outcome::NoReply;
    CloseAndReport(link, guard, hooks, result, ReportOrder::AfterClose);
    return result;
}

// Takes a function for the board, not a number, so each of the five attempts can address the board
// chosen at that moment. The other builders fix the board when the exchange is made.
ReplyExchange DateTimeExchange(std::function<int()> boardId, std::string payload) {
    return {std::move(boardId),
            std::move(payload),
            replies::kAckLength,
            5,
            true,
            replies::AckPasses,
            ReportOrder::SuccessAfterCloseFailureBefore};
}

ReplyExchange StatusExchange(int boardId) {
    return {[boardId] { return boardId; },
            frames::StatusQueryPayload(),
            replies::kStatusLength,
            5,
            true,
            replies::StatusReplyPasses,
            ReportOrder::SuccessBeforeCloseFailureAfter};
}

ReplyExchange RfFrequencyExchange(int boardId, int frequencyIndex) {
    return {[boardId] { return boardId; },
            frames::RfFrequencyPayload(frequencyIndex),
            replies::kAckLength,
            5,
            true,
            replies::AckPasses,
            ReportOrder::SuccessAfterCloseFailureBefore};
}

// One attempt and no pause, unlike the other exchanges, and the result is reported before the
// close whether it succeeded or not.
ReplyExchange RfPowerExchange(int boardId, int level) {
    return {[boardId] { return boardId; },
            frames::RfPowerPayload(level),
            replies::kAckLength,
            1,
            false,
            replies::AckPasses,
            ReportOrder::BeforeClose};
}

// A failed open has one text for all commands, whatever `texts` holds. A value outside the
// enumerators gives an empty view.
std::string_view OutcomeText(const messages::OutcomeTexts& texts, Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return texts.ok;
    case Outcome::NoReply:
        return texts.noReply;
    case Outcome::BadReply:
        return texts.badReply;
    case Outcome::OpenFailed:
        return messages::kOpenComError;
    }
    return {};
}

} // namespace cd
