#include "PortCommand.h"

#include "InterruptibleClock.h"
#include "PortWait.h"
#include "ProgressLine.h"
#include "ScanCommand.h"
#include "SetClockCommand.h"
#include "SiteWords.h"
#include "core/bus/CommandTable.h"
#include "core/bus/CommandWords.h"
#include "core/bus/ListRun.h"
#include "core/bus/Results.h"
#include "core/bus/Traffic.h"
#include "core/port/PortNames.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Replies.h"
#include "core/protocol/SerialLink.h"
#include "core/settings/ProfileFile.h"
#include "core/text/Text.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>

namespace cd::cli {

using namespace cd::words;

namespace {

// The port: --port, else $COUNTERCTL_PORT, else COM1; `given` as the user named it.
struct PortChosen {
    PortChoice choice;
    std::string given = "COM1";
};

// A site or bus the user named (--site, --bus) comes before $COUNTERCTL_PORT; the default site's
// bus after it.
PortChosen ChoosePort(const Invocation& inv, const ProcessContext& context,
                      const SiteInEffect& site) {
    PortChosen chosen;
    const bool siteFirst = site.named || !PortVariableSet(context);
    if (inv.port) {
        chosen.choice = ParsePort(*inv.port);
        chosen.given = *inv.port;
    } else if (site.bus && siteFirst && !site.bus->port.empty()) {
        chosen.choice = ParsePort(site.bus->port, " in the site file");
        chosen.given = site.bus->port;
    } else if (site.bus && siteFirst && !PortVariableSet(context)) {
        // A site may leave the port to the computer it is used on.
        throw UsageError("bus " + text::Quoted(site.bus->name) +
                         " has no port in the site: --port PORT (or COUNTERCTL_PORT) names it");
    } else if (site.site && !site.bus && siteFirst) {
        // COM1 would be a guess at which of the site's buses is meant.
        throw UsageError(site.site->busChoiceProblem());
    } else if (PortVariableSet(context)) {
        chosen.choice = ParsePort(*context.portVariable, " in COUNTERCTL_PORT");
        chosen.given = *context.portVariable;
    } else {
        chosen.choice.com = 1;
    }
    return chosen;
}

// -v: what goes over the line, as it goes, on stderr; nothing is kept or written elsewhere.
void ShowTraffic(TrafficLog& traffic, SerialLink& link, std::ostream& err) {
    traffic.onStarted = [&err](const CommandRecord& r) { err << FormatHeader(r) << "\n"; };
    traffic.onEvent = [&err](const CommandRecord&, const TrafficEvent& e) {
        err << FormatEvent(e) << "\n";
    };
    traffic.onEnded = [&err](const CommandRecord& r) {
        err << FormatOutcome(r) << "\n";
        err.flush();
    };
    link.setObserver(&traffic);
}

// A port command's words, checked whole before the port is touched.
struct PortCommand {
    std::optional<ScanArguments> scan;
    Request request;
    bool confirmed = false;    // --yes
    std::vector<int> expected; // set-clock scan --expect: boards the scan must find
};

// The commands whose first word is IDS (or one ID).
bool TakesIds(const std::string& command) {
    const CommandRow* row = FindCommand(command);
    return row && row->takesList;
}

PortCommand ReadPortCommand(const Invocation& inv, const SiteInEffect& site,
                            const PortChosen& port) {
    PortCommand command;
    std::vector<std::string> words = inv.words;
    if (inv.command == "scan") {
        // Which boards belong on the port is the bus's to say.
        if (site.site && !site.bus)
            throw UsageError(site.site->busChoiceProblem());
        // The IDs to scan and those expected may name boards too.
        std::string error;
        command.scan = ParseScanArguments(words, error, [&site](const std::string& word) {
            return ResolveIdWord(word, site, false);
        });
        if (!command.scan)
            throw UsageError(error);
        if (site.bus) {
            command.scan->site = &*site.site;
            command.scan->bus = site.bus;
            command.scan->siteExpected = site.named;
            // The site's boards among the IDs scanned; a scan of part of the bus expects only
            // its part.
            const auto& asked = command.scan->request.ids;
            if (site.named)
                for (const auto& board : site.bus->boards)
                    if (std::find(asked.begin(), asked.end(), board.id) != asked.end() &&
                        std::find(command.scan->expected.begin(), command.scan->expected.end(),
                                  board.id) == command.scan->expected.end())
                        command.scan->expected.push_back(board.id);
        }
        command.scan->port = port.given;
        command.scan->busName = site.bus ? site.bus->name : inv.bus.value_or("bus1");
        return command;
    }
    if (inv.command == "set-clock") {
        if (const auto expect = TakeExpect(words, site))
            command.expected = ParseBoardIdList(*expect);
        if (!command.expected.empty() && (words.empty() || words.front() != "scan"))
            throw UsageError("--expect goes with 'set-clock scan', see --help");
    }
    if (const auto yes = std::find(words.begin(), words.end(), "--yes"); yes != words.end()) {
        const CommandRow* row = FindCommand(inv.command);
        if (!row || row->confirm.empty())
            throw UsageError("--yes is for a command that asks first (assign-id), see --help");
        words.erase(yes);
        command.confirmed = true;
    }
    if (TakesIds(inv.command) && !words.empty() &&
        !(inv.command == "set-clock" && words.front() == "scan"))
        words.front() = ResolveIdWord(words.front(), site, inv.command == "set-clock");
    command.request = ParseCommand(inv.command, words);
    command.request.label = LabelFor(inv.command, words);
    return command;
}

// "<STX>..." goes to the device the settings file maps COMn to; a settings file that is there
// but cannot be read does not say which device COMn is, and the default device could be another
// one altogether. Empty with `refusal` set then.
std::string DevicePath(const PortChoice& port, const std::optional<std::string>& ini,
                       std::string& refusal) {
    if (!port.com)
        return port.path;
    if (const auto unreadable = ini ? SettingsUnreadable(*ini) : std::nullopt) {
        refusal = *unreadable;
        return {};
    }
    return ini ? IniPortResolver(*ini)(*port.com) : DefaultDeviceForCom(*port.com);
}

// A board or module command, or a list of them, on one port: each step a method, the outcome's
// lines on out and err.
class BoardCommand {
public:
    BoardCommand(Request& request, const std::vector<int>& expected, SerialLink& link,
                 const std::string& portPath, const std::string& portGiven, ProgressLine* progress,
                 Env& env)
        : request_(request), expected_(expected), link_(link), portPath_(portPath),
          progress_(progress), env_(env),
          wallClock_(env.context.wallClock ? env.context.wallClock : LocalTimeNow) {
        hooks_.label = request.label;
        hooks_.label.port = portGiven;
        if (progress)
            hooks_.attempt = [this](int attempt, int of) { showAttempt(attempt, of); };
        hooks_.report = [this](const CommandResult& r) { report(r); };
    }

    int run() {
        PortSession session(link_, 1);
        if (list::IsList(request_))
            status_ = runList(session);
        else
            runOne(session);
        session.close();
        clearProgress();
        return status_;
    }

private:
    void showAttempt(int attempt, int of) {
        if (request_.kind == Request::Kind::Module)
            progress_->show("wireless module: waiting for OK...");
        else
            progress_->show("board " + request_.idText + ": attempt " + std::to_string(attempt) +
                            " of " + std::to_string(of) + "...");
    }

    void clearProgress() { ClearProgress(progress_); }

    // The port layer's reason starts with the device path, which may be the user's own text
    // from --port.
    std::string portError(const std::string& reason) const {
        const std::string_view said = reason;
        if (said.substr(0, portPath_.size()) == portPath_)
            return std::string(messages::kOpenComError) + ": " + text::Quoted(portPath_) +
                   std::string(said.substr(portPath_.size()));
        return std::string(messages::kOpenComError) + ": " + text::Quoted(said);
    }

    // The outcome of one command, as its message (or the status report) says it.
    void report(const CommandResult& r) {
        clearProgress();
        std::ostream& out = env_.out;
        std::ostream& err = env_.err;
        status_ = r.outcome == Outcome::Ok ? kExitOk : kExitFailed;
        if (r.outcome == Outcome::OpenFailed) {
            err << portError(r.openError) << "\n";
        } else if (request_.kind == Request::Kind::Plain) {
            if (!r.lineFault.empty())
                err << r.lineFault << "\n";
            else if (r.outcome != Outcome::Ok)
                err << "not sent, the port failed while writing\n";
        } else if (r.outcome == Outcome::Ok && request_.statusReport && request_.json) {
            out << results::Dump(results::Status(r.reply, r.idText)) << "\n";
        } else if (r.outcome == Outcome::Ok && request_.statusReport) {
            for (const auto& line : replies::StatusReportLines(r.reply, r.idText))
                out << line << "\n";
        } else {
            std::string line = text::Trim(OutcomeText(request_.texts, r.outcome));
            // A board of the site that failed is named, so a log says which one is missing.
            if (r.outcome != Outcome::Ok && request_.kind != Request::Kind::Module &&
                !r.idText.empty()) {
                const std::string head = "board " + r.idText + ": ";
                const std::string named = WithName(head, env_.site);
                if (named != head)
                    line = named + line;
            }
            (r.outcome == Outcome::Ok ? out : err) << line << "\n";
            // The board is not to blame: the line spoilt the last attempt.
            if (!r.lineFault.empty())
                err << r.lineFault << "\n";
        }
    }

    // One board, or the wireless module.
    void runOne(PortSession& session) {
        switch (request_.kind) {
        case Request::Kind::Plain:
            RunPlainCommand(
                session, [this] { return request_.plain.front().frame; }, hooks_);
            break;
        case Request::Kind::SetClock: {
            const int id = request_.clockIds.front();
            request_.idText = frames::BoardIdText(id);
            // The time is taken as the frame is built, at each attempt.
            ReplyExchange exchange = DateTimeExchange([id] { return id; }, {});
            exchange.composePayload = [this] {
                return DateTimePayloadAt(request_.clockGiven ? *request_.clockGiven : wallClock_());
            };
            RunReplyCommand(session, exchange, hooks_);
            break;
        }
        case Request::Kind::Reply:
            RunReplyCommand(link_, 1, request_.exchange, hooks_);
            break;
        case Request::Kind::Module:
            RunModuleCommand(
                link_, 1, [this] { return request_.moduleText; }, hooks_);
            break;
        }
    }

    // Every board of a list gets one line with its outcome as it is known, the boards a stop
    // left out too, and the list ends with a summary over all of them.
    int runList(PortSession& session) {
        std::ostream& out = env_.out;
        std::ostream& err = env_.err;
        if (request_.clockScan) {
            const bool found = ScanForClocks(link_, request_.clockIds, out, err, progress_);
            // A board that should be there and is not fails the run, whatever the others do.
            for (const int id : expected_)
                if (std::find(request_.clockIds.begin(), request_.clockIds.end(), id) ==
                    request_.clockIds.end()) {
                    err << WithName("board " + frames::BoardIdText(id) +
                                        ": expected, did not answer the scan",
                                    env_.site)
                        << "\n";
                    missing_ = true;
                }
            if (!found)
                return kExitFailed;
        }
        list::Hooks listHooks;
        listHooks.label = hooks_.label;
        listHooks.wallClock = wallClock_;
        if (hooks_.attempt)
            listHooks.attempt = [this](int id, int attempt, int of) {
                request_.idText = frames::BoardIdText(id);
                showAttempt(attempt, of);
            };
        const auto portErrorText = [this](const std::string& reason) { return portError(reason); };
        listHooks.board = [&](const list::BoardResult& board) {
            clearProgress();
            (board.outcome == list::BoardOutcome::Done ? out : err)
                << WithName(list::BoardLine(request_, board, portErrorText), env_.site) << "\n";
            out.flush();
        };
        const list::RunResult result = list::Run(session, request_, request_.clockIds, listHooks);
        clearProgress();
        (result.allDone() ? out : err) << list::SummaryLine(request_, result) << "\n";
        if (result.interruption)
            std::rethrow_exception(result.interruption);
        return result.allDone() && !missing_ ? kExitOk : kExitFailed;
    }

    Request& request_;
    const std::vector<int>& expected_;
    bool missing_ = false;
    SerialLink& link_;
    const std::string& portPath_;
    ProgressLine* progress_;
    Env& env_;
    std::function<LocalTime()> wallClock_;
    CommandHooks hooks_;
    int status_ = kExitFailed;
};

} // namespace

// A command that renumbers every board that hears it goes out only when a person said yes at the
// terminal, or a script said --yes. 0 to go on, else the exit status (nothing was sent).
int Confirmation(const Invocation& inv, const PortCommand& command, Env& env) {
    const CommandRow* row = command.scan ? nullptr : FindCommand(inv.command);
    if (!row || row->confirm.empty() || command.confirmed)
        return 0;
    const std::optional<bool> answer =
        env.context.ask ? env.context.ask(std::string(row->confirm) + " [y/N] ") : std::nullopt;
    if (!answer) {
        env.err << "counterctl: " << text::Quoted(std::string(row->word))
                << " reaches every board that hears it: there is no terminal to ask, so confirm"
                   " with --yes; nothing was sent\n";
        return kExitUsage;
    }
    if (!*answer) {
        env.err << "counterctl: not confirmed; nothing was sent\n";
        return kExitFailed;
    }
    return 0;
}

int RunOnPort(const Invocation& inv, Env& env) {
    PortCommand command;
    PortChosen port;
    int waitSeconds = 0;
    LineOptions lineOptions;
    try {
        env.site = ReadSite(inv, env.context);
        SayNotes(env.site, env.err);
        port = ChoosePort(inv, env.context, env.site);
        command = ReadPortCommand(inv, env.site, port);
        waitSeconds = WaitSeconds(inv);
        lineOptions = ReadLineOptions(inv);
    } catch (const UsageError& e) {
        env.err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    } catch (const site::SiteError& e) {
        env.err << "counterctl: " << e.what() << "; nothing was sent\n";
        return kExitUsage;
    }
    if (const int refused = Confirmation(inv, command, env))
        return refused;
    if (env.context.catchInterrupts)
        env.context.catchInterrupts();
    std::string refusal;
    const std::string portPath =
        DevicePath(port.choice, SettingsFile(env.context, inv.ini), refusal);
    if (!refusal.empty()) {
        env.err << "counterctl: " << refusal << "; nothing was sent\n";
        return inv.ini ? kExitUsage : kExitFailed;
    }
    const bool verbose = inv.verbose > 0;
    ProgressLine progressLine{env.err};
    ProgressLine* progress = env.context.errIsTerminal && !verbose ? &progressLine : nullptr;
    PortWait waitForPort(env.device, env.clock, waitSeconds);
    if (progress) {
        waitForPort.waiting = [progress, &portPath](std::uint64_t msLeft) {
            progress->show("port " + text::Quoted(portPath) + " is busy: waiting, " +
                           std::to_string((msLeft + 999) / 1000) + " s left");
        };
        waitForPort.waited = [progress] { progress->clear(); };
    }
    SerialDevice& device = waitSeconds > 0 ? waitForPort : env.device;
    device.setLineOptions(lineOptions);
    SerialLink link(device, env.clock, [&portPath](int) { return portPath; });

    // Under -v the traffic lines tell what a progress line would, line by line.
    TrafficLog traffic(env.clock, LocalTimeNow, 1);
    if (verbose)
        ShowTraffic(traffic, link, env.err);
    try {
        const int status = command.scan
                               ? RunScanCommand(*command.scan, link, env.out, env.err, progress)
                               : BoardCommand(command.request, command.expected, link, portPath,
                                              port.given, progress, env)
                                     .run();
        env.out.flush();
        return status;
    } catch (const Interrupted& e) {
        // The port was closed as the command unwound; only the progress line is left to clear.
        if (progress)
            progress->clear();
        env.out.flush();
        env.err << "counterctl: interrupted; the port is closed\n";
        return ExitStatusForSignal(e.signal);
    }
}

} // namespace cd::cli
