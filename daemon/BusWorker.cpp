#include "BusWorker.h"

#include "Log.h"

#include "core/bus/ClockSync.h"
#include "core/bus/ListRun.h"
#include "core/bus/Results.h"
#include "core/bus/Traffic.h"
#include "core/platform/Clock.h"
#include "core/port/PortNames.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Replies.h"
#include "core/protocol/SerialLink.h"
#include "core/settings/ProfileFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <map>

namespace cd::daemon {

namespace {

using Json = nlohmann::json;
using SteadyTime = std::chrono::steady_clock;

constexpr int kBusyRetryMs = 250;
// A queue this long has taken memory worth giving back when it drains.
constexpr std::size_t kBurst = 256;

// Payloads may carry bytes that are not UTF-8 (an echoed argument is escaped, but a reply is the
// board's own): they follow the text rule that counterctl's JSON follows.
std::string Dump(const Json& json) {
    return results::Dump(json);
}

// The port's reason as the tool's dialog gives it.
std::string PortErrorText(const std::string& error) {
    return std::string(messages::kOpenComError) + ": " + error;
}

// One board alone says what the command's own message says; what only a run can tell (the port
// lost, a stop) in the run's words.
std::string SingleBoardMessage(const words::Request& request, const list::BoardResult& board) {
    const bool ran = board.outcome == list::BoardOutcome::NoReply ||
                     board.outcome == list::BoardOutcome::BadReply ||
                     board.outcome == list::BoardOutcome::Refused;
    if (ran || !board.command.openError.empty())
        return list::CommandMessage(request, board.command);
    return list::BoardMessage(request, board, PortErrorText);
}

PortResolver ResolverFor(const BusConfig& bus, const Config& service) {
    const words::PortChoice choice = words::ParsePort(bus.port);
    if (!choice.com) {
        const std::string path = choice.path;
        return [path](int) { return path; };
    }
    const int com = *choice.com;
    PortResolver rule = service.settingsFile.empty() ? PortResolver(DefaultDeviceForCom)
                                                     : IniPortResolver(service.settingsFile);
    // The number the link asks for is ignored here too: the bus's configured port decides. Both
    // resolvers capture copies, so they do not depend on `bus` or `service` staying alive.
    return [rule, com](int) { return rule(com); };
}

} // namespace

// The keys are ones that execute() writes as well, so a reader can treat a refusal like any other
// command result; attempts is 0 because nothing was sent.
std::string RefusedJson(const std::string& commandText, const std::string& outcome,
                        const std::string& message) {
    return Dump(Json{{"command", commandText},
                     {"ok", false},
                     {"outcome", outcome},
                     {"message", message},
                     {"attempts", 0},
                     {"time", UtcNow()}});
}

std::string WithMessageId(const std::string& json, const std::string& messageId) {
    if (messageId.empty())
        return json;
    Json result = Json::parse(json, nullptr, false);
    if (!result.is_object())
        return json;
    result["message_id"] = messageId;
    return Dump(result);
}

BusWorker::BusWorker(BusConfig bus, const Config& service, Publisher& publisher,
                     DeviceFactory makeDevice, std::shared_ptr<Clock> clock)
    : name_(bus.name), publisher_(publisher), makeDevice_(std::move(makeDevice)),
      ownClock_(clock != nullptr), clock_(clock ? clock : std::make_shared<SteadyClock>()),
      bus_(std::move(bus)), service_(service) {
    service_.buses.clear();
    thread_ = std::thread([this] { run(); });
}

BusWorker::~BusWorker() {
    stop();
}

std::string BusWorker::topic(const std::string& level) const {
    std::lock_guard lock(mutex_);
    // Prefix "counters", bus "hall" and level "05/state" give "counters/hall/05/state".
    return service_.prefix + "/" + name_ + "/" + level;
}

bool BusWorker::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= static_cast<std::size_t>(service_.queueLimit))
            return false;
        queue_.push_back(std::move(job));
        queuePeak_ = std::max(queuePeak_, queue_.size());
    }
    wake_.notify_one();
    return true;
}

void BusWorker::update(const BusConfig& bus, const Config& service) {
    std::lock_guard lock(mutex_);
    bus_ = bus;
    service_ = service;
    service_.buses.clear();
    reconfigured_ = true; // polling may have started or stopped
    wake_.notify_one();
}

void BusWorker::requestStop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The bus thread may be sleeping in run() or in the pause between two tries at a held port;
    // both waits check stopping_.
    wake_.notify_all();
}

void BusWorker::stop() {
    requestStop();
    if (thread_.joinable())
        thread_.join();
    std::deque<Job> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(queue_);
    }
    for (const Job& job : left)
        if (!job.quiet)
            publishResult(job, RefusedJson(job.command.commandText, "cancelled",
                                           "the service stopped before the command ran"));
}

void BusWorker::publishResult(const Job& job, const std::string& text) {
    const std::string json = WithMessageId(text, job.command.messageId);
    publisher_.publish(topic(job.target + "/result"), json, false, job.correlation);
    if (job.responseTopic)
        publisher_.publish(*job.responseTopic, json, false, job.correlation);
}

void BusWorker::run() {
    auto nextPoll = SteadyTime::now();
    for (;;) {
        std::unique_lock lock(mutex_);
        const bool polling = !bus_.poll.empty();
        const auto ready = [&] { return stopping_ || reconfigured_ || !queue_.empty(); };
        if (polling)
            wake_.wait_until(lock, nextPoll, ready);
        else
            wake_.wait(lock, ready);
        if (stopping_)
            return;
        if (reconfigured_) {
            reconfigured_ = false;
            continue;
        }
        if (polling && SteadyTime::now() >= nextPoll) {
            const int seconds = bus_.pollSeconds;
            lock.unlock();
            pollBoards();
            nextPoll = SteadyTime::now() + std::chrono::seconds(seconds);
            continue;
        }
        if (queue_.empty())
            continue;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // A burst's queue gives its memory back once it has drained, instead of holding it for
        // the next burst (about a kilobyte a command).
        const bool drained = queue_.empty() && queuePeak_ >= kBurst;
        if (queue_.empty()) {
            queuePeak_ = 0;
            if (drained)
                std::deque<Job>().swap(queue_);
        }
        lock.unlock();
        if (drained)
            malloc_trim(0);
        execute(job, !job.quiet);
    }
}

// The journal tells when a bus's port goes away and when it is back, once each, not per command.
void BusWorker::notePort(bool failing, const std::string& error, const std::string& port) {
    if (failing == portFailing_)
        return;
    portFailing_ = failing;
    if (failing)
        Log(LogLevel::Warning, "bus " + name_ + ": cannot open " + port + ": " + error);
    else
        Log(LogLevel::Info, "bus " + name_ + ": " + port + " is back");
}

void BusWorker::publishState(int id, bool answering, const std::string& count,
                             const std::string& brightness, const std::string& reason) {
    Json state{{"answering", answering}};
    if (answering) {
        lastSeen_[id] = UtcNow();
        state["count"] = count;
        state["brightness"] = brightness;
    } else {
        state["reason"] = reason;
    }
    if (const auto seen = lastSeen_.find(id); seen != lastSeen_.end())
        state["last_seen"] = seen->second;
    lastState_[id] = Dump(state);
    publisher_.publish(topic(frames::BoardIdText(id) + "/state"), lastState_[id], true,
                       std::nullopt);
}

// After `number` the board shows the number sent: the state says so in the status reply's own
// form ("0.42"), which holds three digits. A larger number is not claimed: the count is left out
// until the board is asked. The rest of the state stays as the board last told it.
void BusWorker::publishNumberSet(int id, int number) {
    Json state = Json::object();
    if (const auto last = lastState_.find(id); last != lastState_.end())
        state = Json::parse(last->second, nullptr, false);
    if (!state.is_object())
        state = Json::object();
    if (number <= 999) {
        const std::string digits = std::to_string(1000 + number).substr(1);
        state["count"] = digits.substr(0, 1) + "." + digits.substr(1);
    } else {
        state.erase("count");
    }
    lastState_[id] = Dump(state);
    publisher_.publish(topic(frames::BoardIdText(id) + "/state"), lastState_[id], true,
                       std::nullopt);
}

// Another program holds the port: the open is asked for again after a pause, until the bus's
// busy time-out. False when the time is up or the service stops meanwhile.
bool BusWorker::retryBusyPort(std::uint64_t busyUntilMs) {
    if (clock_->nowMs() >= busyUntilMs)
        return false;
    if (ownClock_) {
        // A clock of a test's own: its wait moves time on at once.
        clock_->waitProcessingEvents(kBusyRetryMs);
        std::lock_guard lock(mutex_);
        return !stopping_;
    }
    // The steady clock's pause waits on the condition, so a stop cuts it short.
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(kBusyRetryMs),
                           [&] { return stopping_; });
}

void BusWorker::execute(Job& job, bool withResult) {
    BusConfig bus;
    Config service;
    {
        std::lock_guard lock(mutex_);
        bus = bus_;
        service = service_;
    }
    const words::Request& request = job.command.request;
    if (!job.scan && request.changesSettings && !service.allowSettings) {
        publishResult(job, RefusedJson(job.command.commandText, "refused",
                                       "commands that change settings are not allowed here "
                                       "(allow_settings = yes in the configuration)"));
        return;
    }
    const auto device = makeDevice_();
    LineOptions options;
    options.rs485 = bus.rs485;
    options.echo = bus.echo;
    device->setLineOptions(options);
    SerialLink link(*device, *clock_, ResolverFor(bus, service));

    const std::uint64_t busyUntilMs =
        clock_->nowMs() + static_cast<std::uint64_t>(service.busyTimeoutSeconds) * 1000;
    if (job.scan) {
        runScan(job, link, busyUntilMs);
        return;
    }
    if (request.kind == words::Request::Kind::Plain ||
        request.kind == words::Request::Kind::SetClock) {
        runList(job, link, bus, busyUntilMs, withResult);
        return;
    }

    CommandHooks hooks;
    hooks.label = request.label;
    hooks.label.port = bus.port;
    // A port another program holds is asked for again, for a bounded time.
    const auto withRetry = [&](const std::function<CommandResult()>& once) {
        for (;;) {
            CommandResult r = once();
            if (r.outcome != Outcome::OpenFailed || !retryBusyPort(busyUntilMs))
                return r;
        }
    };
    const std::uint64_t started = clock_->nowMs();
    CommandResult last;
    if (request.kind == words::Request::Kind::Reply)
        last = withRetry([&] { return RunReplyCommand(link, 1, request.exchange, hooks); });
    else
        last = withRetry([&] {
            return RunModuleCommand(
                link, 1, [&] { return request.moduleText; }, hooks);
        });
    const bool ok = last.outcome == Outcome::Ok;
    const std::string message = list::CommandMessage(request, last);
    list::BoardResult board;
    board.outcome = list::BoardOutcomeOf(last.outcome);
    Json result{{"command", job.command.commandText},
                {"ok", ok},
                {"outcome", list::CommandOutcomeName(board)},
                {"message", message},
                {"attempts", last.attempts},
                {"time", UtcNow()},
                {"duration_ms", clock_->nowMs() - started}};
    if (request.statusReport) {
        if (ok) {
            // The status as counterctl's --json gives it, and the report's lines.
            const results::Json status = results::Status(last.reply, last.idText);
            for (const auto& [key, value] : status.items())
                result[key] = Json(value);
            result["report"] = replies::StatusReportLines(last.reply, last.idText);
        }
        publishState(request.exchange.boardId(), ok, result.value("count", ""),
                     result.value("brightness", ""), message);
    }
    notePort(last.outcome == Outcome::OpenFailed, last.openError, bus.port);
    if (withResult)
        publishResult(job, Dump(result));
}

// A plain command or set-clock, on one board or a list: one open port for the whole list, each
// board's real outcome, and the boards a stop left out named in the result.
void BusWorker::runList(Job& job, SerialLink& link, const BusConfig& bus, std::uint64_t busyUntilMs,
                        bool withResult) {
    const words::Request& request = job.command.request;
    list::Hooks hooks;
    hooks.label = request.label;
    hooks.label.port = bus.port;
    hooks.retryOpen = [&](const std::string&) { return retryBusyPort(busyUntilMs); };
    // A stop ends a long list at its next board or attempt instead of after the whole list.
    hooks.cancelled = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // After `number` the state says what the board shows, as soon as its frame is out.
    if (job.command.number)
        hooks.board = [this, number = *job.command.number](const list::BoardResult& board) {
            if (board.outcome == list::BoardOutcome::Done && board.id >= 0)
                publishNumberSet(board.id, number);
        };
    const std::uint64_t started = clock_->nowMs();
    list::RunResult run;
    {
        PortSession session(link, 1);
        run = list::Run(session, request, hooks);
    }
    int attempts = 0;
    for (const list::BoardResult& b : run.boards)
        attempts += b.command.attempts;
    const auto firstFailure = std::find_if(run.boards.begin(), run.boards.end(), [](const auto& b) {
        return b.outcome != list::BoardOutcome::Done;
    });
    const bool ok = firstFailure == run.boards.end();
    const bool many = list::IsList(request);
    std::string message;
    if (many)
        message = list::SummaryLine(request, run);
    else if (!ok)
        message = SingleBoardMessage(request, *firstFailure);
    else if (request.kind == words::Request::Kind::SetClock)
        message = text::Trim(request.texts.ok);
    Json result{{"command", job.command.commandText},
                {"ok", ok},
                {"outcome", ok ? "ok" : list::CommandOutcomeName(*firstFailure)},
                {"message", message},
                {"attempts", attempts}};
    if (many) {
        Json boards = Json::array();
        for (const list::BoardResult& b : run.boards)
            boards.push_back({{"id", frames::BoardIdText(b.id)},
                              {"ok", b.outcome == list::BoardOutcome::Done},
                              {"outcome", list::OutcomeName(b.outcome)},
                              {"message", list::BoardMessage(request, b, PortErrorText)}});
        result["boards"] = boards;
    }
    result["time"] = UtcNow();
    result["duration_ms"] = clock_->nowMs() - started;
    const bool portFailing = run.stop == list::Stop::NoPort || run.stop == list::Stop::PortLost;
    notePort(portFailing, run.error, bus.port);
    if (withResult)
        publishResult(job, Dump(result));
}

void BusWorker::runScan(Job& job, SerialLink& link, std::uint64_t busyUntilMs) {
    scan::Hooks hooks;
    hooks.cancelled = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // Each board as it answers: its state is news to whoever watches it.
    hooks.found = [this](const scan::Board& board) {
        publishState(board.id, true, results::CountText(board.reply), board.brightness, "");
    };
    scan::Result r;
    for (;;) {
        r = scan::Run(link, *job.scan, hooks);
        if (r.end != scan::End::OpenFailed || !retryBusyPort(busyUntilMs))
            break;
    }
    static const std::map<scan::End, const char*> kEnds = {{scan::End::Completed, "ok"},
                                                           {scan::End::Cancelled, "cancelled"},
                                                           {scan::End::OpenFailed, "port"},
                                                           {scan::End::PortFailed, "port"},
                                                           {scan::End::Flooded, "flooded"}};
    const bool ok = r.end == scan::End::Completed;
    if (ok) {
        // A board of the site that did not answer the whole scan is not answering.
        std::vector<int> expected;
        {
            std::lock_guard lock(mutex_);
            expected = bus_.expected;
        }
        for (const int id : expected) {
            const bool asked =
                std::find(job.scan->ids.begin(), job.scan->ids.end(), id) != job.scan->ids.end();
            const bool answered =
                std::any_of(r.boards.begin(), r.boards.end(),
                            [id](const scan::Board& b) { return b.id == id; }) ||
                std::find(r.garbled.begin(), r.garbled.end(), id) != r.garbled.end();
            if (asked && !answered)
                publishState(id, false, "", "", "expected on the bus, did not answer the scan");
        }
    }
    // The scan's own fields, as counterctl's --json gives them.
    Json result{{"command", "scan"},
                {"ok", ok},
                {"outcome", kEnds.at(r.end)},
                {"message", ok ? scan::SummaryText(r)
                               : (r.end == scan::End::OpenFailed
                                      ? std::string(messages::kOpenComError) + ": " + r.error
                                      : r.error)},
                {"time", UtcNow()}};
    const results::Json fields = results::Scan(r);
    for (const auto& [key, value] : fields.items())
        result[key] = Json(value);
    publishResult(job, Dump(result));
}

// Calls execute() directly instead of queueing, so jobs submitted meanwhile wait until the last
// board has been polled.
void BusWorker::pollBoards() {
    std::vector<int> ids;
    {
        std::lock_guard lock(mutex_);
        // A copy, because update() may replace the list while boards are being asked; the new one
        // counts from the next poll.
        ids = bus_.poll;
    }
    for (const int id : ids) {
        {
            std::lock_guard lock(mutex_);
            // Checked before each board, so a stop waits for the board on the line and not for the
            // rest of the list.
            if (stopping_)
                return;
        }
        Job job;
        job.target = frames::BoardIdText(id);
        job.command = ParsePayload(job.target, "status");
        // Nobody asked: the state topic tells, no result.
        execute(job, false);
    }
}

} // namespace cd::daemon
