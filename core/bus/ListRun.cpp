#include "ListRun.h"

#include "core/protocol/Frames.h"
#include "core/protocol/Messages.h"
#include "core/text/Text.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace cd::list {

namespace {

// Thrown from inside a command when the caller cancels; the run catches it.
struct CancelledRun {};

// One run over a list: each method one step, in the order the run takes them.
class Runner {
public:
    Runner(PortSession& session, const words::Request& request, std::vector<int> ids,
           const Hooks& hooks)
        : session_(session), request_(request), ids_(std::move(ids)), hooks_(hooks) {}

    RunResult run() {
        try {
            for (index_ = 0; index_ < ids_.size(); ++index_)
                if (!board())
                    break;
            // Boards held for a confirmation at the close get their outcomes now.
            if (!held_.empty())
                session_.close();
        } catch (const CancelledRun&) {
            stopInside(Stop::Cancelled);
        } catch (...) {
            result_.interruption = std::current_exception();
            stopInside(Stop::Interrupted);
        }
        // The boards are told in order, so the first one not told is the first not sent.
        notSentFrom(result_.boards.size() + held_.size());
        return std::move(result_);
    }

private:
    // One board, its open retried as the caller allows; false when the run stops here.
    bool board() {
        // Between two boards the caller's clock sees an interrupt and a window stays alive.
        session_.link().clock().processPendingEvents();
        if (cancelled())
            throw CancelledRun{};
        if (hooks_.starting)
            hooks_.starting(index_, ids_.size(), ids_[index_]);
        for (;;) {
            current_ = BoardResult{};
            current_.id = ids_[index_];
            inCommand_ = true;
            current_.command = command();
            inCommand_ = false;
            if (!openFailed(current_.command))
                break;
            if (!hooks_.retryOpen || !hooks_.retryOpen(current_.command.openError)) {
                stopAtOpen();
                return false;
            }
        }
        // Written on a port that confirms only at its close: told once the confirmation comes.
        if (current_.command.held) {
            held_.push_back(current_);
            return true;
        }
        judge(current_, session_.link().lineFailed());
        report(current_);
        if (current_.outcome == BoardOutcome::Refused) {
            result_.stop = Stop::Refused;
            result_.error = current_.command.openError;
            return false;
        }
        lostBefore_ = current_.outcome == BoardOutcome::PortLost;
        return true;
    }

    static bool openFailed(const CommandResult& r) {
        return r.outcome == Outcome::OpenFailed && r.attempts == 0;
    }

    bool cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }

    CommandHooks commandHooks() {
        CommandHooks hooks;
        hooks.label = hooks_.label;
        hooks.label.boardId = current_.id;
        const int id = current_.id;
        // A held board's outcome comes through its report, when the session confirms it.
        // The session reports held boards in the order written, all before anything newer.
        hooks.report = [this](const CommandResult& r) {
            if (r.held || held_.empty())
                return;
            BoardResult board = held_.front();
            held_.erase(held_.begin());
            board.command = r;
            // A held frame that could not be written whole broke off on a failed line.
            judge(board, r.outcome == Outcome::NoReply);
            if (board.outcome == BoardOutcome::Refused) {
                refusedBefore_ = true;
                result_.error = r.openError;
            }
            report(board);
        };
        hooks.attempt = [this, id](int attempt, int of) {
            if (cancelled())
                throw CancelledRun{};
            if (hooks_.attempt)
                hooks_.attempt(id, attempt, of);
        };
        return hooks;
    }

    CommandResult command() {
        if (request_.kind == words::Request::Kind::SetClock)
            return setClock();
        const words::PlainFrame& plain = request_.plain[index_];
        return RunPlainCommand(
            session_, [&plain] { return plain.frame; }, commandHooks());
    }

    // Each attempt takes the time as its frame is built, so neither the boards before it nor its
    // own failed attempts leave a board behind.
    CommandResult setClock() {
        const int id = current_.id;
        ReplyExchange exchange = DateTimeExchange([id] { return id; }, {});
        exchange.composePayload = [this] {
            const LocalTime now = request_.clockGiven ? *request_.clockGiven : hooks_.wallClock();
            current_.sent = DateTimeText(now);
            return DateTimePayloadAt(now);
        };
        return RunReplyCommand(session_, exchange, commandHooks());
    }

    // A server's refusal names what became of the frame; otherwise a failed line outweighs what
    // the command made of it: the reply did not come because the port was gone.
    static void judge(BoardResult& board, bool lineFailed) {
        const CommandResult& r = board.command;
        if (r.outcome == Outcome::Ok)
            board.outcome = BoardOutcome::Done;
        else if (r.outcome == Outcome::OpenFailed)
            board.outcome = BoardOutcome::Refused;
        else if (lineFailed)
            board.outcome = BoardOutcome::PortLost;
        else
            board.outcome =
                r.outcome == Outcome::BadReply ? BoardOutcome::BadReply : BoardOutcome::NoReply;
    }

    // The board whose open failed is not sent, with the port's reason.
    void stopAtOpen() {
        result_.stop = refusedBefore_ ? Stop::Refused : lostBefore_ ? Stop::PortLost : Stop::NoPort;
        result_.error = current_.command.openError;
        current_.outcome = BoardOutcome::NotSent;
        current_.because = result_.stop;
        report(current_);
    }

    // Cut short: the port is closed before anything is said. Only a board whose command was
    // running is stopped; one cut short before its command is not sent.
    void stopInside(Stop stop) {
        session_.close();
        result_.stop = stop;
        if (!inCommand_)
            return;
        inCommand_ = false;
        current_.outcome = BoardOutcome::Stopped;
        current_.because = stop;
        report(current_);
    }

    void notSentFrom(std::size_t from) {
        for (std::size_t n = from; n < ids_.size(); ++n) {
            BoardResult board;
            board.id = ids_[n];
            board.because = result_.stop;
            report(board);
        }
    }

    // The account is given even when the caller's hook throws; its exception ends the run there.
    void report(const BoardResult& board) {
        result_.boards.push_back(board);
        if (hooks_.board)
            hooks_.board(board);
    }

    PortSession& session_;
    const words::Request& request_;
    std::vector<int> ids_;
    const Hooks& hooks_;
    RunResult result_;
    BoardResult current_;
    std::size_t index_ = 0;
    bool lostBefore_ = false;       // the board before lost the line
    bool refusedBefore_ = false;    // a server refused the connection boards before went out on
    std::vector<BoardResult> held_; // written, their outcome waits for the session's confirmation
    bool inCommand_ = false;
};

std::string IdText(int id) {
    return id < 0 ? std::string("--") : frames::BoardIdText(id);
}

} // namespace

bool RunResult::allDone() const {
    return std::all_of(boards.begin(), boards.end(),
                       [](const BoardResult& b) { return b.outcome == BoardOutcome::Done; });
}

std::vector<int> BoardsOf(const words::Request& request) {
    if (request.kind == words::Request::Kind::SetClock)
        return request.clockIds;
    std::vector<int> ids;
    for (const words::PlainFrame& plain : request.plain)
        ids.push_back(plain.idText.empty() ? -1 : std::stoi(plain.idText, nullptr, 16));
    return ids;
}

bool IsList(const words::Request& request) {
    return request.plain.size() > 1 || request.clockIds.size() > 1 || request.clockScan;
}

RunResult Run(PortSession& session, const words::Request& request, const Hooks& hooks) {
    return Run(session, request, BoardsOf(request), hooks);
}

RunResult Run(PortSession& session, const words::Request& request, const std::vector<int>& ids,
              const Hooks& hooks) {
    std::vector<int> boards = ids;
    // A plain request carries its own frame for each board: the list is the request's.
    if (request.kind != words::Request::Kind::SetClock)
        boards = BoardsOf(request);
    return Runner(session, request, std::move(boards), hooks).run();
}

const char* StopText(Stop stop) {
    switch (stop) {
    case Stop::None:
        break;
    case Stop::NoPort:
        return "the port did not open";
    case Stop::PortLost:
        return "port lost";
    case Stop::Refused:
        return "refused by the server";
    case Stop::Interrupted:
        return "interrupted";
    case Stop::Cancelled:
        return "cancelled";
    }
    return "not tried";
}

namespace {

// Each outcome's words, declared once: in a list's account of the board, and in a single
// command's result.
struct OutcomeWords {
    BoardOutcome outcome;
    const char* listName;
    const char* commandName;
};

constexpr OutcomeWords kOutcomeWords[] = {
    {BoardOutcome::Done, "ok", "ok"},
    {BoardOutcome::NoReply, "no-reply", "no-reply"},
    {BoardOutcome::BadReply, "bad-reply", "bad-reply"},
    {BoardOutcome::PortLost, "port-lost", "port"},
    {BoardOutcome::Refused, "refused", "port"},
    {BoardOutcome::Stopped, "stopped", "port"},
    {BoardOutcome::NotSent, "not-sent", "port"},
};

const OutcomeWords& WordsOf(BoardOutcome outcome) {
    for (const OutcomeWords& words : kOutcomeWords)
        if (words.outcome == outcome)
            return words;
    return kOutcomeWords[std::size(kOutcomeWords) - 1];
}

} // namespace

const char* OutcomeName(BoardOutcome outcome) {
    return WordsOf(outcome).listName;
}

const char* CommandOutcomeName(const BoardResult& board) {
    const bool stopped =
        board.outcome == BoardOutcome::Stopped || board.outcome == BoardOutcome::NotSent;
    if (stopped && (board.because == Stop::Cancelled || board.because == Stop::Interrupted))
        return "cancelled";
    return WordsOf(board.outcome).commandName;
}

BoardOutcome BoardOutcomeOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return BoardOutcome::Done;
    case Outcome::NoReply:
        return BoardOutcome::NoReply;
    case Outcome::BadReply:
        return BoardOutcome::BadReply;
    case Outcome::OpenFailed:
        break;
    }
    return BoardOutcome::NotSent;
}

std::string BoardLine(const words::Request& request, const BoardResult& board,
                      const std::function<std::string(const std::string&)>& showPortError) {
    return "board " + IdText(board.id) + ": " + BoardMessage(request, board, showPortError);
}

std::string BoardMessage(const words::Request& request, const BoardResult& board,
                         const std::function<std::string(const std::string&)>& showPortError) {
    const auto portError = [&](const std::string& error) {
        return showPortError ? showPortError(error) : error;
    };
    switch (board.outcome) {
    case BoardOutcome::Done:
    case BoardOutcome::NoReply:
    case BoardOutcome::BadReply:
        if (board.outcome == BoardOutcome::NoReply && !board.command.lineFault.empty())
            return board.command.lineFault;
        if (request.kind == words::Request::Kind::SetClock)
            return ClockBoardMessage({board.id, board.command, board.sent});
        if (board.outcome == BoardOutcome::Done)
            return "sent";
        return "not acknowledged";
    case BoardOutcome::PortLost:
        return "port lost";
    case BoardOutcome::Refused:
        return portError(board.command.openError);
    case BoardOutcome::Stopped:
        return StopText(board.because);
    case BoardOutcome::NotSent:
        break;
    }
    if (!board.command.openError.empty())
        return "not sent: " + portError(board.command.openError);
    return std::string("not sent: ") + StopText(board.because);
}

std::string CommandMessage(const words::Request& request, const CommandResult& result) {
    if (result.outcome == Outcome::OpenFailed)
        return std::string(messages::kOpenComError) + ": " + result.openError;
    // The line spoilt it, not the board: said after the command's own message.
    if (request.kind == words::Request::Kind::Plain)
        return result.lineFault;
    const std::string message = text::Trim(OutcomeText(request.texts, result.outcome));
    return result.lineFault.empty() ? message : message + "; " + result.lineFault;
}

std::string BoardLine(const words::Request& request, const BoardResult& board) {
    return BoardLine(request, board, {});
}

std::string SummaryLine(const words::Request& request, const RunResult& result) {
    std::size_t done = 0;
    std::vector<int> unacknowledged, lost, refused, stopped, notSent;
    for (const BoardResult& b : result.boards) {
        switch (b.outcome) {
        case BoardOutcome::Done:
            ++done;
            break;
        case BoardOutcome::NoReply:
        case BoardOutcome::BadReply:
            unacknowledged.push_back(b.id);
            break;
        case BoardOutcome::PortLost:
            lost.push_back(b.id);
            break;
        case BoardOutcome::Refused:
            refused.push_back(b.id);
            break;
        case BoardOutcome::Stopped:
            stopped.push_back(b.id);
            break;
        case BoardOutcome::NotSent:
            notSent.push_back(b.id);
            break;
        }
    }
    const std::size_t total = result.boards.size();
    std::string text =
        request.kind == words::Request::Kind::SetClock ? "Set the date and time on " : "Sent to ";
    text +=
        std::to_string(done) + " of " + std::to_string(total) + (total == 1 ? " board" : " boards");
    const auto group = [&text](const char* what, const std::vector<int>& ids) {
        if (!ids.empty())
            text += std::string("; ") + what + ": " + IdListText(ids);
    };
    group("not acknowledged", unacknowledged);
    group("port lost", lost);
    group("refused by the server", refused);
    group(StopText(result.stop), stopped);
    group("not sent", notSent);
    return text;
}

} // namespace cd::list
