#include "Commands.h"

#include "Frames.h"
#include "Replies.h"
#include "TrafficObserver.h"

#include <exception>
#include <optional>

namespace cd {

// The session's own state, set only where a command opens the port.
struct SessionAccess {
    static bool Open(PortSession& session, const CommandHooks& hooks, CommandResult& result);
    // Whether the open port is one whose plain frames are held until the connection ends.
    static bool Holds(PortSession& session);
    // Waits until the last held frame can have left the line.
    static void Pace(PortSession& session);
    static bool Settle(PortSession& session) { return session.settle(true); }
    static void Hold(PortSession& session, const CommandHooks& hooks, const CommandResult& result,
                     std::size_t frameBytes);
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
                    CommandResult& result, ReportOrder order, bool confirm = true) {
    // Nothing is reported sent that the port can still refuse: a network server may say its
    // port is in use after the frame went out, and then the frame never reached the line.
    if (confirm && !link.ConfirmWritten()) {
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
        const bool holds = SessionAccess::Holds(session);
        if (holds)
            SessionAccess::Pace(session);
        // Also takes in what a server said meanwhile: a refusal, a hang-up.
        session.link().DrainInput();
        if (!holds || !session.link().lineFailed())
            return true;
        // The server ended the connection the held boards went out on: they are settled now,
        // and when it refused them, this board is refused with them.
        if (!SessionAccess::Settle(session)) {
            result.outcome = Outcome::OpenFailed;
            result.openError = session.link().lastOpenError();
            Report(session.link(), hooks, result);
            return false;
        }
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
    if (session != nullptr && hooks.label.boardId >= 0)
        result.idText = frames::BoardIdText(hooks.label.boardId);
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
    // A line known to echo has handed the frame back by now; where it did not, or changed it,
    // nothing says the board heard the frame as it was sent.
    result.lineFault = link.TakeLineFault();
    result.outcome = result.lineFault.empty() ? Outcome::Ok : Outcome::NoReply;
    result.attempts = 1;
    if (session == nullptr) {
        CloseAndReport(link, *guard, hooks, result, ReportOrder::AfterClose);
        return result;
    }
    if (!sent)
        result.outcome = Outcome::NoReply;
    if (SessionAccess::Holds(*session)) {
        SessionAccess::Hold(*session, hooks, result, frame.size());
        result.held = true;
        if (TrafficObserver* observer = link.observer())
            observer->finished(result);
        // A connection that failed is settled at once, so its boards are told without waiting
        // for the next one.
        if (link.lineFailed())
            session->close();
        return result;
    }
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
    bool refused = false;
    const auto end = [&] {
        if (session != nullptr)
            EndIn(*session, hooks, result);
        else
            CloseAndReport(link, *guard, hooks, result, exchange.order, !refused);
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
        if (attempt > 1 && link.LooksForEcho()) {
            // What the line still holds of the attempt before (its reply come late, the rest
            // of a spoilt echo) would otherwise be taken for this frame's echo or its reply.
            link.DrainInput();
        }
        link.SendFrameText(frames::AddressedFrame(boardId, payload));
        result.attempts = attempt;
        bool arrived =
            !link.HasLineFault() && link.ReadReplyBytes(exchange.replyLength, result.reply);
        result.lineFault = link.TakeLineFault();
        if (!result.lineFault.empty()) {
            // Nothing read in this attempt was the board's.
            arrived = false;
            result.reply.clear();
        }
        if (arrived && exchange.check(result.reply, result.idText)) {
            result.outcome = Outcome::Ok;
            return end();
        }
        // Only the last attempt's outcome is ever shown.
        result.outcome = arrived ? Outcome::BadReply : Outcome::NoReply;
        // A network server that ended the connection may have said why (its port is in use, it
        // is no serial server): then no attempt can get through, and the command ends with the
        // reason now instead of after its attempts.
        if (!arrived && link.lineFailed() && link.RefusesAfterWrite() && !link.ConfirmWritten()) {
            result.outcome = Outcome::OpenFailed;
            result.openError = link.lastOpenError();
            refused = true;
            return end();
        }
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

bool SessionAccess::Holds(PortSession& session) {
    SerialLink& link = session.link_;
    return session.opened_ && link.RefusesAfterWrite() && !link.ConfirmsInBand();
}

void SessionAccess::Pace(PortSession& session) {
    // One frame at a time on its way: a refusal is heard before the next goes out, and an
    // interrupted list leaves no queue of frames behind that the close would wait for.
    SerialLink& link = session.link_;
    const std::uint64_t now = link.clock().nowMs();
    if (session.lineFreeAtMs_ > now)
        link.WaitProcessingMessages(static_cast<int>(session.lineFreeAtMs_ - now));
}

void SessionAccess::Hold(PortSession& session, const CommandHooks& hooks,
                         const CommandResult& result, std::size_t frameBytes) {
    // Ten bits a byte on the line.
    const auto wireMs = (frameBytes * 10 * 1000 + kBaudRate - 1) / kBaudRate;
    session.lineFreeAtMs_ = session.link_.clock().nowMs() + wireMs;
    PortSession::Held held{hooks, result};
    held.result.held = true;
    session.held_.push_back(std::move(held));
}

bool PortSession::settle(bool report) {
    if (!opened_)
        return true;
    std::vector<Held> held = std::move(held_);
    held_.clear();
    lineFreeAtMs_ = 0;
    bool confirmed = true;
    std::string refusal;
    if (!held.empty()) {
        // The confirmation is a step of its own on the line, after the boards it confirms.
        CommandHooks confirming;
        confirming.label = CommandLabel("CONFIRM", -1);
        confirming.label.port = held.front().hooks.label.port;
        const Recording recording(link_, port_, confirming, true);
        confirmed = link_.ConfirmWritten();
        if (!confirmed)
            refusal = link_.lastOpenError();
        CommandResult summary;
        summary.outcome = confirmed ? Outcome::Ok : Outcome::OpenFailed;
        summary.openError = refusal;
        summary.attempts = 1;
        opened_ = false;
        link_.CloseComPort();
        if (TrafficObserver* observer = link_.observer())
            observer->finished(summary);
    }
    if (opened_) {
        opened_ = false;
        link_.CloseComPort();
    }
    if (!report)
        return confirmed;
    for (Held& h : held) {
        h.result.held = false;
        if (!confirmed) {
            h.result.outcome = Outcome::OpenFailed;
            h.result.openError = refusal;
        }
        if (h.hooks.report)
            h.hooks.report(h.result);
    }
    return confirmed;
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
    bool answered = false;
    result.outcome = link.AwaitModuleOk(&answered) ? Outcome::Ok
                     : answered                    ? Outcome::BadReply
                                                   : Outcome::NoReply;
    result.lineFault = link.TakeLineFault();
    if (!result.lineFault.empty())
        result.outcome = Outcome::NoReply;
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
