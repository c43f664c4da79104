#include "BusWorker.h"

#include "Log.h"

#include "core/bus/ClockSync.h"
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
// board's own); they become U+FFFD instead of failing the result.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::NoReply:
        return "no-reply";
    case Outcome::BadReply:
        return "bad-reply";
    case Outcome::OpenFailed:
        return "port";
    }
    return "port";
}

std::string OpenFailureText(const CommandResult& r) {
    return std::string(messages::kOpenComError) + ": " + r.openError;
}

std::string MessageOf(const words::Request& request, const CommandResult& r) {
    if (r.outcome == Outcome::OpenFailed)
        return OpenFailureText(r);
    if (request.kind == words::Request::Kind::Plain)
        return "";
    return words::Trim(OutcomeText(request.texts, r.outcome));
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
    return [rule, com](int) { return rule(com); };
}

} // namespace

std::string RefusedJson(const std::string& commandText, const std::string& outcome,
                        const std::string& message) {
    return Dump(Json{{"command", commandText},
                     {"ok", false},
                     {"outcome", outcome},
                     {"message", message},
                     {"attempts", 0},
                     {"time", UtcNow()}});
}

BusWorker::BusWorker(BusConfig bus, const Config& service, Publisher& publisher,
                     DeviceFactory makeDevice)
    : name_(bus.name), publisher_(publisher), makeDevice_(std::move(makeDevice)),
      bus_(std::move(bus)), service_(service) {
    service_.buses.clear();
    thread_ = std::thread([this] { run(); });
}

BusWorker::~BusWorker() {
    stop();
}

std::string BusWorker::topic(const std::string& level) const {
    std::lock_guard lock(mutex_);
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

void BusWorker::publishResult(const Job& job, const std::string& json) {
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
void BusWorker::notePort(const CommandResult& result, const std::string& port) {
    const bool failing = result.outcome == Outcome::OpenFailed;
    if (failing == portFailing_)
        return;
    portFailing_ = failing;
    if (failing)
        Log(LogLevel::Warning, "bus " + name_ + ": cannot open " + port + ": " + result.openError);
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
    device->setLineOptions(options);
    SteadyClock clock;
    SerialLink link(*device, clock, ResolverFor(bus, service));
    CommandHooks hooks;
    hooks.label = request.label;
    hooks.label.port = bus.port;

    // A port another program holds is asked for again, for a bounded time.
    const auto busyUntil = SteadyTime::now() + std::chrono::seconds(service.busyTimeoutSeconds);
    const auto withRetry = [&](const std::function<CommandResult()>& once) {
        for (;;) {
            CommandResult r = once();
            if (r.outcome != Outcome::OpenFailed || SteadyTime::now() >= busyUntil)
                return r;
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(kBusyRetryMs),
                               [&] { return stopping_; }))
                return r;
        }
    };

    if (job.scan) {
        runScan(job, link, busyUntil);
        return;
    }

    const auto started = SteadyTime::now();
    Json result{{"command", job.command.commandText}};
    CommandResult last;
    int attempts = 0;
    bool ok = true;
    std::string message;
    switch (request.kind) {
    case words::Request::Kind::Plain: {
        Json boards = Json::array();
        for (const auto& plain : request.plain) {
            if (request.plain.size() > 1)
                hooks.label.boardId = std::stoi(plain.idText, nullptr, 16);
            last = withRetry([&] {
                return RunPlainCommand(
                    link, 1, [&] { return plain.frame; }, hooks);
            });
            attempts += last.attempts;
            ok = ok && last.outcome == Outcome::Ok;
            if (job.command.number && last.outcome == Outcome::Ok)
                publishNumberSet(std::stoi(plain.idText, nullptr, 16), *job.command.number);
            if (request.plain.size() > 1)
                boards.push_back({{"id", plain.idText},
                                  {"ok", last.outcome == Outcome::Ok},
                                  {"message", MessageOf(request, last)}});
            if (last.outcome != Outcome::Ok && message.empty())
                message = (request.plain.size() > 1 ? "board " + plain.idText + ": " : "") +
                          MessageOf(request, last);
        }
        if (request.plain.size() > 1)
            result["boards"] = boards;
        break;
    }
    case words::Request::Kind::SetClock: {
        // Each board gets the time as its own frame is built, so the last board of a list is not
        // set behind by the boards before it.
        Json boards = Json::array();
        for (const int id : request.clockIds) {
            const std::string idText = frames::BoardIdText(id);
            hooks.label.boardId = id;
            ReplyExchange exchange = DateTimeExchange([id] { return id; }, {});
            exchange.composePayload = [&] {
                return DateTimePayloadAt(request.clockGiven ? *request.clockGiven : LocalTimeNow());
            };
            last = withRetry([&] { return RunReplyCommand(link, 1, exchange, hooks); });
            attempts += last.attempts;
            const bool boardOk = last.outcome == Outcome::Ok;
            ok = ok && boardOk;
            if (request.clockIds.size() > 1)
                boards.push_back(
                    {{"id", idText}, {"ok", boardOk}, {"message", MessageOf(request, last)}});
            if (!boardOk && message.empty())
                message = (request.clockIds.size() > 1 ? "board " + idText + ": " : "") +
                          MessageOf(request, last);
        }
        if (request.clockIds.size() > 1)
            result["boards"] = boards;
        break;
    }
    case words::Request::Kind::Reply:
        last = withRetry([&] { return RunReplyCommand(link, 1, request.exchange, hooks); });
        break;
    case words::Request::Kind::Module:
        last = withRetry([&] {
            return RunModuleCommand(
                link, 1, [&] { return request.moduleText; }, hooks);
        });
        break;
    }
    if (request.kind != words::Request::Kind::Plain &&
        request.kind != words::Request::Kind::SetClock) {
        attempts = last.attempts;
        ok = last.outcome == Outcome::Ok;
        message = MessageOf(request, last);
    }
    result["ok"] = ok;
    result["outcome"] = ok ? "ok" : OutcomeName(last.outcome);
    result["message"] = message;
    result["attempts"] = attempts;
    result["time"] = UtcNow();
    result["duration_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyTime::now() - started).count();
    if (request.statusReport) {
        const bool answered = last.outcome == Outcome::Ok;
        if (answered) {
            result["count"] = replies::DisplayNumberText(last.reply);
            result["brightness"] = replies::BrightnessText(last.reply[6]);
            result["report"] = replies::StatusReportLines(last.reply, last.idText);
        }
        publishState(request.exchange.boardId(), answered, result.value("count", ""),
                     result.value("brightness", ""), message);
    }
    notePort(last, bus.port);
    if (withResult)
        publishResult(job, Dump(result));
}

void BusWorker::runScan(Job& job, SerialLink& link, SteadyTime::time_point busyUntil) {
    scan::Hooks hooks;
    hooks.cancelled = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // Each board as it answers: its state is news to whoever watches it.
    hooks.found = [this](const scan::Board& board) {
        publishState(board.id, true, replies::DisplayNumberText(board.reply), board.brightness, "");
    };
    scan::Result r;
    for (;;) {
        r = scan::Run(link, *job.scan, hooks);
        if (r.end != scan::End::OpenFailed || SteadyTime::now() >= busyUntil)
            break;
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(kBusyRetryMs),
                           [&] { return stopping_; }))
            break;
    }
    static const std::map<scan::End, const char*> kEnds = {{scan::End::Completed, "ok"},
                                                           {scan::End::Cancelled, "cancelled"},
                                                           {scan::End::OpenFailed, "port"},
                                                           {scan::End::PortFailed, "port"},
                                                           {scan::End::Flooded, "flooded"}};
    Json boards = Json::array();
    for (const auto& b : r.boards)
        boards.push_back({{"id", frames::BoardIdText(b.id)},
                          {"count", replies::DisplayNumberText(b.reply)},
                          {"brightness", b.brightness},
                          {"reply_ms", b.replyMs},
                          {"attempts", b.attempts}});
    Json garbled = Json::array();
    for (const int id : r.garbled)
        garbled.push_back(frames::BoardIdText(id));
    const bool ok = r.end == scan::End::Completed;
    publishResult(
        job, Dump(Json{{"command", "scan"},
                       {"ok", ok},
                       {"outcome", kEnds.at(r.end)},
                       {"message", ok ? scan::SummaryText(r)
                                      : (r.end == scan::End::OpenFailed
                                             ? std::string(messages::kOpenComError) + ": " + r.error
                                             : r.error)},
                       {"boards", boards},
                       {"garbled", garbled},
                       {"asked", r.done},
                       {"total", r.total},
                       {"elapsed_ms", r.elapsedMs},
                       {"time", UtcNow()}}));
}

void BusWorker::pollBoards() {
    std::vector<int> ids;
    {
        std::lock_guard lock(mutex_);
        ids = bus_.poll;
    }
    for (const int id : ids) {
        {
            std::lock_guard lock(mutex_);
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
