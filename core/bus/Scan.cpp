#include "Scan.h"

#include "CommandWords.h"
#include "Results.h"

#include "Traffic.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Replies.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <utility>

namespace cd::scan {

namespace {

constexpr int kIds = 256;
// A window taken by other boards' late replies this often: the ID gets the full exchange, which
// waits long enough for any board.
constexpr int kQuickLooks = 3;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The ID a reply echoes, as the boards write it (upper case); -1 for anything else.
int EchoedId(std::string_view reply) {
    if (reply.size() != replies::kStatusLength)
        return -1;
    const int high = HexDigit(reply[8]);
    const int low = HexDigit(reply[9]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

struct IdState {
    bool asked = false;
    bool found = false;
    int attempts = 0;
    int quickLooks = 0;
    std::uint64_t sentAt = 0;
};

class Scanner {
public:
    Scanner(SerialLink& link, const Request& request, const Hooks& hooks)
        : link_(link), clock_(link.clock()), request_(request), hooks_(hooks),
          window_(std::clamp(request.windowMs, kMinWindowMs, kMaxWindowMs)) {
        result_.windowMs = window_;
    }

    Result run() {
        start_ = clock_.nowMs();
        result_.total = static_cast<int>(request_.ids.size());
        TrafficObserver* observer = link_.observer();
        if (observer)
            observer->commandStarted(CommandLabel("SCAN", -1), request_.comPort, true);
        if (link_.OpenComPort(request_.comPort, kBaudRate) == -1) {
            fail(End::OpenFailed, link_.lastOpenError());
        } else {
            PortGuard guard(link_);
            scanAll();
            guard.close();
        }
        std::sort(result_.boards.begin(), result_.boards.end(),
                  [](const Board& a, const Board& b) { return a.id < b.id; });
        result_.elapsedMs = clock_.nowMs() - start_;
        if (observer) {
            CommandResult summary;
            // As the record of one command: acknowledged when any board answered.
            summary.outcome = result_.end == End::OpenFailed ? Outcome::OpenFailed
                              : result_.boards.empty()       ? Outcome::NoReply
                                                             : Outcome::Ok;
            summary.openError = result_.end == End::OpenFailed ? result_.error : std::string();
            summary.attempts = sent_;
            summary.ending = endingText();
            observer->finished(summary);
            observer->commandEnded();
        }
        return result_;
    }

private:
    std::string endingText() const {
        const std::string howFar = " after " + std::to_string(result_.done) + " of " +
                                   std::to_string(result_.total) +
                                   (result_.total == 1 ? " ID" : " IDs");
        switch (result_.end) {
        case End::Cancelled:
            return "cancelled" + howFar;
        case End::PortFailed:
        case End::Flooded:
            return "stopped" + howFar;
        case End::Completed:
            // A scan is many queries: "acknowledged after 256 attempts" would say nothing.
            return AnsweredText(result_);
        case End::OpenFailed:
            break;
        }
        return {};
    }

    void fail(End end, std::string error) {
        result_.end = end;
        result_.error = std::move(error);
    }

    bool cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }

    bool portFailed() {
        // A network server that ended the connection may have said why (its port is in use, it
        // is no serial server).
        if (link_.RefusesAfterWrite() && !link_.ConfirmWritten()) {
            fail(End::PortFailed, link_.lastOpenError() + "; the scan stopped");
            return false;
        }
        fail(End::PortFailed, link_.deviceName() + ": the port stopped answering (adapter "
                                                   "removed or line hung up); the scan stopped");
        return false;
    }

    void scanAll() {
        std::deque<int> pending(request_.ids.begin(), request_.ids.end());
        while (!pending.empty()) {
            // Replies that come at once never time a read out, so the window gets its turn here.
            clock_.processPendingEvents();
            if (cancelled()) {
                result_.end = End::Cancelled;
                return;
            }
            const int id = pending.front();
            pending.pop_front();
            if (id < 0 || id >= kIds) {
                finishId(); // no board can have it; nothing is sent
                continue;
            }
            IdState& state = states_[static_cast<std::size_t>(id)];
            if (state.found) {
                finishId();
                continue;
            }
            const Look look = quickLook(id);
            if (look == Look::Failed || look == Look::Cancelled)
                return;
            if (look == Look::Disturbed && ++state.quickLooks < kQuickLooks) {
                // Asked again at once: its own reply may have been lost under the other one.
                pending.push_front(id);
                continue;
            }
            if (look == Look::Garbled || look == Look::Disturbed) {
                if (!fullExchange(id, look == Look::Garbled))
                    return;
            }
            finishId();
        }
        listenForLateReplies();
    }

    // The last IDs' replies have no later window to arrive in: the line is read on while
    // something still comes, as long as a late reply may take.
    void listenForLateReplies() {
        std::string bytes;
        const int quiet = 2 * window_ + WireMs(replies::kStatusLength);
        while (bytes.size() <= static_cast<std::size_t>(kDrainLimitBytes)) {
            char c = 0;
            const int got = link_.ReadComByteWithin(c, bytes.empty() ? quiet : window_);
            if (got <= 0)
                break;
            bytes += c;
        }
        attributeAll(bytes);
    }

    void finishId() {
        ++result_.done;
        if (!hooks_.progress)
            return;
        Progress p;
        p.done = result_.done;
        p.total = result_.total;
        p.found = static_cast<int>(result_.boards.size());
        p.elapsedMs = clock_.nowMs() - start_;
        const auto left = static_cast<std::uint64_t>(p.total - p.done);
        const auto perId = p.done > 0 ? p.elapsedMs / static_cast<std::uint64_t>(p.done)
                                      : static_cast<std::uint64_t>(queryWireMs_ + window_);
        p.remainingMs = perId * left;
        hooks_.progress(p);
    }

    void found(int id, const std::string& reply, std::uint64_t at) {
        IdState& state = states_[static_cast<std::size_t>(id)];
        state.found = true;
        Board board;
        board.id = id;
        board.reply = reply;
        board.count = (reply[3] - '0') * 100 + (reply[4] - '0') * 10 + (reply[5] - '0');
        board.brightness = replies::BrightnessText(reply[6]);
        board.replyMs = static_cast<int>(at - state.sentAt);
        board.attempts = state.attempts;
        result_.boards.push_back(board);
        if (hooks_.found)
            hooks_.found(board);
    }

    // A late reply that passes the status rules for the ID it echoes belongs to that ID, if it
    // was asked and has not answered yet.
    bool attributeLate(std::string_view reply) {
        const int echoed = EchoedId(reply);
        if (echoed < 0)
            return false;
        IdState& state = states_[static_cast<std::size_t>(echoed)];
        if (!state.asked || state.found ||
            !replies::StatusReplyPasses(reply, frames::BoardIdText(echoed)))
            return false;
        found(echoed, std::string(reply), clock_.nowMs());
        const int replyMs = result_.boards.back().replyMs;
        widen(replyMs - queryWireMs_, echoed, replyMs);
        return true;
    }

    // A reply this late would have missed every later window too, and each time taken the
    // next ID's window (or broken off in its own) and made it be asked again: the window grows
    // to `neededMs` and a margin. It never shrinks, so a server whose delay varies settles on
    // its latest replies.
    void widen(int neededMs, int id, int replyMs) {
        const int needed = std::max(neededMs, 0);
        const int widened =
            std::min(needed + needed * kWidenPercent / 100 + kWidenMarginMs, kMaxWidenedWindowMs);
        if (widened <= window_)
            return;
        window_ = widened;
        result_.windowMs = window_;
        if (hooks_.widened)
            hooks_.widened(window_, id, replyMs);
    }

    // Reads what is waiting on the line. Complete late replies in it are still attributed.
    bool drain() {
        std::string bytes;
        for (;;) {
            char c = 0;
            const int got = link_.ReadComByteWithin(c, 0);
            if (got < 0)
                return portFailed();
            if (got == 0)
                break;
            bytes += c;
            if (bytes.size() > static_cast<std::size_t>(kDrainLimitBytes)) {
                fail(End::Flooded,
                     link_.deviceName() + ": more than " + std::to_string(kDrainLimitBytes) +
                         " bytes arrived unasked; something on the line keeps sending");
                return false;
            }
        }
        attributeAll(bytes);
        return true;
    }

    void attributeAll(std::string_view bytes) {
        for (std::size_t at = 0; at + replies::kStatusLength <= bytes.size(); ++at)
            if (attributeLate(bytes.substr(at, replies::kStatusLength)))
                at += replies::kStatusLength - 1;
    }

    std::uint64_t send(int id) {
        IdState& state = states_[static_cast<std::size_t>(id)];
        state.asked = true;
        ++state.attempts;
        ++sent_;
        if (TrafficObserver* observer = link_.observer())
            observer->attempt(state.attempts, id);
        state.sentAt = clock_.nowMs();
        link_.SendFrameText(frames::AddressedFrame(id, frames::StatusQueryPayload()));
        return state.sentAt;
    }

    enum class Look { Silent, Answered, Disturbed, Garbled, Failed, Cancelled };

    Look quickLook(int id) {
        if (!drain())
            return Look::Failed;
        const std::uint64_t sentAt = send(id);
        if (!link_.TakeLineFault().empty())
            return Look::Garbled;
        bool disturbed = false;
        // Another board's late reply may come first: the window goes on for this ID's own, as
        // long as the window (widened by that reply) lasts, for a few such replies at most.
        for (int other = 0; other < kQuickLooks; ++other) {
            // The window opens when the query has left the port: writes return before the
            // bytes are on the line.
            const std::uint64_t deadline =
                sentAt + static_cast<std::uint64_t>(queryWireMs_ + window_);
            std::string reply;
            int gapMs = 0; // the longest wait for a byte of the reply after its first
            for (int i = 0; i < replies::kStatusLength; ++i) {
                const std::uint64_t now = clock_.nowMs();
                const int wait =
                    i == 0 ? static_cast<int>(deadline > now ? deadline - now : 0) : window_;
                char c = 0;
                int got = link_.ReadComByteWithin(c, wait);
                if (got == 0 && i > 0 && window_ < kMaxWidenedWindowMs) {
                    // A reply that breaks off may only be slow: a network server that passes
                    // it on in pieces, the rest held back a while. Its rest is waited for once,
                    // as long as the widest window; only a reply that stays cut short is garbled.
                    got = link_.ReadComByteWithin(c, kMaxWidenedWindowMs - window_);
                }
                if (got < 0) {
                    portFailed();
                    return Look::Failed;
                }
                // A spoilt echo says nothing of the board: it gets the full exchange.
                if (got == 0 && !link_.TakeLineFault().empty())
                    return Look::Garbled;
                if (got == 0)
                    return i > 0 ? Look::Garbled : disturbed ? Look::Disturbed : Look::Silent;
                if (i > 0)
                    gapMs = std::max(gapMs, static_cast<int>(clock_.nowMs() - now));
                reply += c;
            }
            if (replies::StatusReplyPasses(reply, frames::BoardIdText(id))) {
                found(id, reply, clock_.nowMs());
                if (gapMs > window_)
                    widen(gapMs, id, result_.boards.back().replyMs);
                return Look::Answered;
            }
            // Another board's reply took the window (or one already counted): this ID's own
            // reply may follow it, or have been lost under it.
            const int echoed = EchoedId(reply);
            if (!attributeLate(reply) && (echoed < 0 || echoed == id))
                return Look::Garbled;
            disturbed = true;
        }
        return Look::Disturbed;
    }

    // The status query's own exchange, attempts and pauses, on the port already open. False
    // when the scan has to stop.
    bool fullExchange(int id, bool garbled) {
        const ReplyExchange exchange = StatusExchange(id);
        const std::string idText = frames::BoardIdText(id);
        for (int attempt = 1; attempt <= exchange.attempts; ++attempt) {
            if (cancelled()) {
                result_.end = End::Cancelled;
                return false;
            }
            if (!drain())
                return false;
            send(id);
            std::string reply;
            bool arrived =
                !link_.HasLineFault() && link_.ReadReplyBytes(exchange.replyLength, reply);
            // What a spoilt echo brought is no reply: the ID is not garbled by it.
            if (!link_.TakeLineFault().empty())
                arrived = false;
            if (arrived && exchange.check(reply, idText)) {
                found(id, reply, clock_.nowMs());
                return true;
            }
            char c = 0;
            if (!arrived && link_.ReadComByteWithin(c, 0) < 0)
                return portFailed();
            garbled = garbled || arrived;
            if (exchange.pauseAfterFailure && attempt < exchange.attempts) {
                link_.WaitProcessingMessages(kRetryPauseMs);
            }
        }
        if (garbled)
            result_.garbled.push_back(id);
        return true;
    }

    SerialLink& link_;
    Clock& clock_;
    const Request& request_;
    const Hooks& hooks_;
    int window_;
    const int queryWireMs_ = WireMs(frames::AddressedFrame(0, frames::StatusQueryPayload()).size());
    std::array<IdState, kIds> states_{};
    Result result_;
    std::uint64_t start_ = 0;
    int sent_ = 0;
};

} // namespace

Result Run(SerialLink& link, const Request& request, const Hooks& hooks) {
    return Scanner(link, request, hooks).run();
}

int WireMs(std::size_t bytes) {
    return static_cast<int>((bytes * 10 * 1000 + kBaudRate - 1) / kBaudRate);
}

std::string AnsweredText(const Result& result) {
    const auto found = result.boards.size();
    return std::to_string(found) + (found == 1 ? " board" : " boards") + " answered of " +
           std::to_string(result.total) + (result.total == 1 ? " ID" : " IDs");
}

std::string SummaryText(const Result& result) {
    const int tenths = static_cast<int>((result.elapsedMs + 50) / 100);
    return AnsweredText(result) + " in " + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + " s";
}

std::string WidenedText(int windowMs, int board, int replyMs) {
    return "replies come late (board " + frames::BoardIdText(board) + " after " +
           std::to_string(replyMs) + " ms): the window is " + std::to_string(windowMs) +
           " ms for the rest of the scan";
}

std::string CsvText(const std::vector<Board>& boards) {
    std::string csv = "id,count,brightness,reply_ms,attempts\n";
    for (const Board& b : boards)
        csv += frames::BoardIdText(b.id) + "," + results::CountText(b.reply) + "," + b.brightness +
               "," + std::to_string(b.replyMs) + "," + std::to_string(b.attempts) + "\n";
    return csv;
}

bool ParseIdList(std::string_view text, std::vector<int>& ids, std::string& why) {
    // The same words as every other command's ID list; a scan asks each ID once.
    std::vector<int> parsed;
    try {
        parsed = words::ParseBoardIdList(std::string(text));
    } catch (const words::UsageError& e) {
        why = e.what();
        return false;
    }
    std::array<bool, kIds> seen{};
    std::vector<int> list;
    for (const int id : parsed)
        if (!std::exchange(seen[static_cast<std::size_t>(id)], true))
            list.push_back(id);
    ids = std::move(list);
    return true;
}

} // namespace cd::scan
