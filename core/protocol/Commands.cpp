#include "Commands.h"

#include "Frames.h"
#include "Replies.h"
#include "core/bus/Traffic.h"

#include <exception>
#include <optional>

namespace cd {

// The session's own state, set only where a command opens the port.
struct SessionAccess {
    static bool Open(PortSession& session, const CommandHooks& hooks, CommandResult& result);
};

namespace {

// Tells the link's observer where a command starts and ends: the one place every command of
// the tool passes, so the record cannot miss one.
class Recording {
public:
    Recording(SerialLink& link, int port, const CommandHooks& hooks, bool withReply)
        : observer_(link.observer()) {
        if (observer_)
            observer_->commandStarted(hooks.label, port, withReply);
    }
    ~Recording() {
        if (observer_)
            observer_->commandEnded();
    }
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

namespace {

// Opens the port at a session's first command; later commands find it open and start from an
// empty input.
bool OpenIn(PortSession& session, const CommandHooks& hooks, CommandResult& result) {
    if (session.isOpen()) {
        session.link().DrainInput();
        return true;
    }
    return SessionAccess::Open(session, hooks, result);
}

// Opens the port for one command: by itself, closed by `guard`, or through the session.
bool Begin(SerialLink& link, int port, PortSession* session, const CommandHooks& hooks,
           CommandResult& result, std::optional<PortGuard>& guard) {
    if (session != nullptr)
        return OpenIn(*session, hooks, result);
    if (!Open(link, port, hooks, result))
        return false;
    guard.emplace(link);
    return true;
}

void EndIn(PortSession& session, const CommandHooks& hooks, const CommandResult& result) {
    if (session.link().lineFailed())
        session.close();
    Report(session.link(), hooks, result);
}

// The plain command alone (`session` null: it opens and closes the port itself) or inside a
// session.
CommandResult PlainCommand(SerialLink& link, int port, PortSession* session,
                           const std::function<std::string()>& compose, const CommandHooks& hooks) {
    const Recording recording(link, port, hooks, false);
    CommandResult result;
    std::optional<PortGuard> guard;
    if (!Begin(link, port, session, hooks, result, guard))
        return result;
    std::string frame;
    try {
        frame = compose();
    } catch (const std::exception& e) {
        recording.stopped(e.what());
        throw;
    }
    const bool sent = link.SendFrameText(frame);
    result.outcome = Outcome::Ok;
    result.attempts = 1;
    if (session == nullptr) {
        CloseAndReport(link, *guard, hooks, result, ReportOrder::AfterClose);
        return result;
    }
    if (!sent)
        result.outcome = Outcome::NoReply;
    if (link.RefusesAfterWrite()) {
        // A network server can still refuse this frame: no board of a list is reported sent
        // before its frame can no longer be refused. A server that can be asked in band keeps
        // the connection for the next board; one that says so only when the connection ends is
        // closed now, and the next board opens again.
        const bool confirmed = link.ConfirmSoFar();
        if (!confirmed) {
            result.outcome = Outcome::OpenFailed;
            result.openError = link.lastOpenError();
        }
        if (!confirmed || !link.ConfirmsInBand())
            session->close();
    }
    EndIn(*session, hooks, result);
    return result;
}

CommandResult ReplyCommand(SerialLink& link, int port, PortSession* session,
                           const ReplyExchange& exchange, const CommandHooks& hooks) {
    const Recording recording(link, port, hooks, true);
    CommandResult result;
    std::optional<PortGuard> guard;
    if (!Begin(link, port, session, hooks, result, guard))
        return result;
    const auto end = [&] {
        if (session != nullptr)
            EndIn(*session, hooks, result);
        else
            CloseAndReport(link, *guard, hooks, result, exchange.order);
        return result;
    };
    for (int attempt = 1; attempt <= exchange.attempts; ++attempt) {
        const int boardId = exchange.boardId();
        result.idText = frames::BoardIdText(boardId);
        if (hooks.attempt)
            hooks.attempt(attempt, exchange.attempts);
        recording.attempt(attempt, boardId);
        const std::string payload =
            exchange.composePayload ? exchange.composePayload() : exchange.payload;
        link.SendFrameText(frames::AddressedFrame(boardId, payload));
        result.attempts = attempt;
        const bool arrived = link.ReadReplyBytes(exchange.replyLength, result.reply);
        if (arrived && exchange.check(result.reply, result.idText)) {
            result.outcome = Outcome::Ok;
            return end();
        }
        // Only the last attempt's outcome is ever shown.
        result.outcome = arrived ? Outcome::BadReply : Outcome::NoReply;
        // In a list the next board waits: attempts on a port that is gone cannot be answered.
        if (session != nullptr && link.lineFailed())
            break;
        if (exchange.pauseAfterFailure)
            link.WaitProcessingMessages(kRetryPauseMs);
    }
    return end();
}

} // namespace

bool SessionAccess::Open(PortSession& session, const CommandHooks& hooks, CommandResult& result) {
    if (!cd::Open(session.link_, session.port_, hooks, result))
        return false;
    session.opened_ = true;
    ++session.opens_;
    return true;
}

void PortSession::close() {
    if (opened_) {
        opened_ = false;
        link_.CloseComPort();
    }
}

CommandResult RunPlainCommand(SerialLink& link, int port,
                              const std::function<std::string()>& compose,
                              const CommandHooks& hooks) {
    return PlainCommand(link, port, nullptr, compose, hooks);
}

CommandResult RunPlainCommand(PortSession& session, const std::function<std::string()>& compose,
                              const CommandHooks& hooks) {
    return PlainCommand(session.link(), session.port(), &session, compose, hooks);
}

CommandResult RunReplyCommand(SerialLink& link, int port, const ReplyExchange& exchange,
                              const CommandHooks& hooks) {
    return ReplyCommand(link, port, nullptr, exchange, hooks);
}

CommandResult RunReplyCommand(PortSession& session, const ReplyExchange& exchange,
                              const CommandHooks& hooks) {
    return ReplyCommand(session.link(), session.port(), &session, exchange, hooks);
}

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

ReplyExchange DateTimeExchange(std::function<int()> boardId, std::string payload) {
    return {std::move(boardId),
            std::move(payload),
            replies::kAckLength,
            5,
            true,
            replies::AckPasses,
            ReportOrder::SuccessAfterCloseFailureBefore,
            {}};
}

ReplyExchange StatusExchange(int boardId) {
    return {[boardId] { return boardId; },
            frames::StatusQueryPayload(),
            replies::kStatusLength,
            5,
            true,
            replies::StatusReplyPasses,
            ReportOrder::SuccessBeforeCloseFailureAfter,
            {}};
}

ReplyExchange RfFrequencyExchange(int boardId, int frequencyIndex) {
    return {[boardId] { return boardId; },
            frames::RfFrequencyPayload(frequencyIndex),
            replies::kAckLength,
            5,
            true,
            replies::AckPasses,
            ReportOrder::SuccessAfterCloseFailureBefore,
            {}};
}

ReplyExchange RfPowerExchange(int boardId, int level) {
    return {[boardId] { return boardId; },
            frames::RfPowerPayload(level),
            replies::kAckLength,
            1,
            false,
            replies::AckPasses,
            ReportOrder::BeforeClose,
            {}};
}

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
