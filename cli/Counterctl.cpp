#include "Counterctl.h"

#include "InterruptibleClock.h"
#include "Options.h"
#include "PasswordCommand.h"
#include "PortWait.h"
#include "PortsCommand.h"
#include "ScanCommand.h"
#include "SetClockCommand.h"
#include "core/password/MachineStore.h"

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
#include "version/Version.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

namespace cd::cli {

using namespace cd::words;

namespace {

// The desktop tool's settings file: the one --ini names, else the one that tool would choose
// beside counterctl. None when counterctl does not know where it runs from.
std::optional<std::string> SettingsFile(const ProcessContext& context,
                                        const std::optional<std::string>& iniOption) {
    if (iniOption)
        return iniOption;
    if (context.programFolder.empty())
        return std::nullopt;
    return ChooseSettingsFile(context.programFolder + "/counter-display", context.settings,
                              std::nullopt)
        .path;
}

bool PortVariableSet(const ProcessContext& context) {
    return context.portVariable && !context.portVariable->empty();
}

// Which settings file and default port this invocation would use, for --help.
std::string SettingsInEffect(const ProcessContext& context,
                             const std::optional<std::string>& iniOption) {
    std::string text = "\nIn effect here:\n  settings file  ";
    const auto ini = SettingsFile(context, iniOption);
    text += ini ? cd::text::Quoted(*ini) : "none, so COMn is " + std::string(DefaultDeviceRule());
    text += "\n  default port   ";
    text += PortVariableSet(context)
                ? cd::text::Quoted(*context.portVariable) + " from COUNTERCTL_PORT"
                : std::string("COM1 (COUNTERCTL_PORT is not set)");
    return text + "\n";
}

} // namespace

std::string UsageText() {
    return "Usage: counterctl [OPTION]... COMMAND ARGS...\n"
           "       counterctl --help | --version\n"
           "Sends one command to a display board (or the wireless module) on a serial port\n"
           "at 9600 8N1, exactly as the desktop tool does.\n"
           "\n"
           "Options:\n"
           "  --port PORT    COM1..COM8, a device path such as /dev/ttyUSB0, or a port\n"
           "                 behind a network serial server: tcp://HOST:PORT (raw) or\n"
           "                 rfc2217://HOST:PORT (sets 9600 8N1 remotely); default\n"
           "                 $COUNTERCTL_PORT when set, else COM1\n"
           "  --ini PATH     the settings file whose [Ports] section maps COM1..COM8;\n"
           "                 default the desktop tool's (counter-display --help names it)\n"
           "  --rs485        switch the port to the kernel's RS-485 mode (RTS on while\n"
           "                 sending), for adapters that need it; fails when the driver\n"
           "                 cannot; ignored for network ports (the server's adapter\n"
           "                 drives the bus)\n"
           "  -v, --verbose  print every frame written and every reply byte read, with its\n"
           "                 time from the start of the command, on stderr\n"
           "  --wait SECONDS when another program holds the port, ask for it again until\n"
           "                 it is free or SECONDS have passed (0..3600; default 0: fail at\n"
           "                 once), with a progress line on a terminal; Ctrl+C stops it\n"
           "COMn is the device or network port that the settings file's [Ports] section\n"
           "names for it, else " +
           std::string(DefaultDeviceRule()) +
           ".\n"
           "\n"
           "  ID     a board ID, two hexadecimal digits, either case (sent upper case)\n"
           "  IDS    an ID, or IDs and ranges separated by commas (00-0F,20): one command\n"
           "         per board, in that order, on one open port; a list prints one line\n"
           "         per board with its outcome (sent, port lost, not sent and why, ...)\n"
           "         and a summary over the whole list, after an interrupt too\n"
           "\n"
           "Commands:\n"
           "  inc IDS | dec IDS | up IDS | down IDS | reset IDS | start IDS | stop IDS\n"
           "  number IDS N                 N a whole number 0..9999, sent as four digits\n"
           "  timer IDS HH:MM\n"
           "  clock IDS HH:MM:SS [24|12]   default 24\n"
           "  assign-id NEW_ID             every board that hears it takes the new ID\n"
           "  set-clock IDS [YYYY-MM-DD HH:MM:SS]  default: the computer's local time as\n"
           "                               each frame goes out; a list prints one line per\n"
           "                               board and a summary, and exits 1 if any board did\n"
           "                               not acknowledge; IDS 'scan': the boards that\n"
           "                               answer a scan of 00-FF first\n"
           "  status ID [--json]           prints the board's report; --json: one JSON object\n"
           "                               with id, count, brightness and the raw reply\n"
           "  rf-frequency ID 913|915|917|919\n"
           "  rf-power ID 0..9\n"
           "  module-frequency 913|915|917|919\n"
           "  module-power 0..9\n"
           "  scan [IDS] [--window MS] [--json|--csv] [--expect IDS]\n"
           "                               asks every ID (default 00-FF) for its status on\n"
           "                               one open port, waiting MS (default 30) after\n"
           "                               each query; prints each board that answers and\n"
           "                               a summary; exit 1 when an --expect ID is silent\n"
           "  ports [--json] [--ini FILE]  the serial devices present and the device or\n"
           "                               network port of each COMn in the settings file\n"
           "                               (no port is opened)\n"
           "\n"
           "Access password of the board settings (no port is opened; changing it needs root):\n"
           "  password set                 asks for the new password twice (empty: none)\n"
           "  password clear               no password is asked for any more\n"
           "  password check               exit 0 when the password entered matches\n"
           "  --store-root DIR             where the password store lives; default\n"
           "                               " +
           std::string(MachineStore::kDefaultRoot) +
           "\n"
           "The password is read from the terminal without echo, or one line per entry from\n"
           "standard input when that is not a terminal.\n"
           "\n"
           "Output: the outcome's message; successes on stdout, failures on stderr. A list\n"
           "of IDs prints each board's line on stdout when it was done, else on stderr,\n"
           "and then the summary (on stderr when any board was not done). On a terminal,\n"
           "a command that waits for an answer shows on stderr what it waits for.\n"
           "Exit status: 0 success, 1 the command failed (port, no reply, bad reply; any\n"
           "board of a list; a password that does not match or could not be stored),\n"
           "2 bad usage or a bad argument (no port is opened); 130 after Ctrl+C, 143 after\n"
           "SIGTERM, 129 after SIGHUP, the port closed first.\n";
}

namespace {

constexpr int kMaxWaitSeconds = 3600;

// The options before the command, the command and its own words.
struct Invocation {
    std::optional<std::string> port;
    std::optional<std::string> ini;
    std::optional<std::string> storeRoot;
    std::optional<std::string> wait;
    int rs485 = 0;
    int verbose = 0;
    int help = 0;
    int version = 0;
    std::string command;
    std::vector<std::string> words;
};

// Everything one invocation works with.
struct Env {
    SerialDevice& device;
    Clock& clock;
    std::ostream& out;
    std::ostream& err;
    const ProcessContext& context;
    SecretSource* secrets;
};

// The global options, read up to the first word that is none: the command.
Invocation ReadInvocation(const std::vector<std::string>& args) {
    Invocation inv;
    OptionSet options;
    options.value("--port", "a value", inv.port);
    options.value("--ini", "a file", inv.ini);
    options.value("--store-root", "a folder", inv.storeRoot);
    options.value("--wait", "seconds", inv.wait);
    options.flag("--rs485", inv.rs485);
    options.flag("-v,--verbose", inv.verbose);
    options.flag("-h,--help", inv.help);
    options.flag("--version", inv.version);
    std::vector<std::string> words = options.parse(args, true);
    if (inv.help || inv.version)
        return inv;
    if (words.empty())
        throw UsageError("no command given, see --help");
    if (words.front().rfind("--", 0) == 0)
        throw UsageError("unknown option " + text::Quoted(words.front()) + ", see --help");
    inv.command = words.front();
    inv.words.assign(words.begin() + 1, words.end());
    return inv;
}

int WaitSeconds(const Invocation& inv) {
    if (!inv.wait)
        return 0;
    const std::string& t = *inv.wait;
    if (t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(t) > kMaxWaitSeconds)
        throw UsageError("bad --wait " + text::Quoted(t) + ": seconds, a whole number 0.." +
                         std::to_string(kMaxWaitSeconds));
    return std::stoi(t);
}

// The port: --port, else $COUNTERCTL_PORT, else COM1; `given` as the user named it.
struct PortChosen {
    PortChoice choice;
    std::string given = "COM1";
};

PortChosen ChoosePort(const Invocation& inv, const ProcessContext& context) {
    PortChosen chosen;
    if (inv.port) {
        chosen.choice = ParsePort(*inv.port);
        chosen.given = *inv.port;
    } else if (PortVariableSet(context)) {
        chosen.choice = ParsePort(*context.portVariable, " in COUNTERCTL_PORT");
        chosen.given = *context.portVariable;
    } else {
        chosen.choice.com = 1;
    }
    return chosen;
}

// What a command waits for, on one line of the terminal that the outcome replaces.
struct ProgressLine {
    std::ostream& err;
    bool shown = false;
    void show(const std::string& text) {
        err << "\r\x1b[K" << text << std::flush;
        shown = true;
    }
    void clear() {
        if (shown)
            err << "\r\x1b[K" << std::flush;
        shown = false;
    }
};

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
};

PortCommand ReadPortCommand(const Invocation& inv) {
    PortCommand command;
    if (inv.command == "scan") {
        std::string error;
        command.scan = ParseScanArguments(inv.words, error);
        if (!command.scan)
            throw UsageError(error);
        return command;
    }
    command.request = ParseCommand(inv.command, inv.words);
    command.request.label = LabelFor(inv.command, inv.words);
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
    BoardCommand(Request& request, SerialLink& link, const std::string& portPath,
                 const std::string& portGiven, ProgressLine* progress, Env& env)
        : request_(request), link_(link), portPath_(portPath), progress_(progress), env_(env),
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

    void clearProgress() {
        if (progress_)
            progress_->clear();
    }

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
            if (r.outcome != Outcome::Ok)
                err << "not sent, the port failed while writing\n";
        } else if (r.outcome == Outcome::Ok && request_.statusReport && request_.json) {
            out << results::Dump(results::Status(r.reply, r.idText)) << "\n";
        } else if (r.outcome == Outcome::Ok && request_.statusReport) {
            for (const auto& line : replies::StatusReportLines(r.reply, r.idText))
                out << line << "\n";
        } else {
            (r.outcome == Outcome::Ok ? out : err)
                << text::Trim(OutcomeText(request_.texts, r.outcome)) << "\n";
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
        if (request_.clockScan &&
            !ScanForClocks(link_, request_.clockIds, out, err, progress_ != nullptr))
            return kExitFailed;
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
                << list::BoardLine(request_, board, portErrorText) << "\n";
            out.flush();
        };
        const list::RunResult result = list::Run(session, request_, request_.clockIds, listHooks);
        clearProgress();
        (result.allDone() ? out : err) << list::SummaryLine(request_, result) << "\n";
        if (result.interruption)
            std::rethrow_exception(result.interruption);
        return result.allDone() ? kExitOk : kExitFailed;
    }

    Request& request_;
    SerialLink& link_;
    const std::string& portPath_;
    ProgressLine* progress_;
    Env& env_;
    std::function<LocalTime()> wallClock_;
    CommandHooks hooks_;
    int status_ = kExitFailed;
};

// The commands that go over the port: the scan, and every board and module command of the
// shared vocabulary. Bad usage is refused before the port is touched.
int RunOnPort(const Invocation& inv, Env& env) {
    PortCommand command;
    PortChosen port;
    int waitSeconds = 0;
    try {
        command = ReadPortCommand(inv);
        port = ChoosePort(inv, env.context);
        waitSeconds = WaitSeconds(inv);
    } catch (const UsageError& e) {
        env.err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }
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
    LineOptions lineOptions;
    lineOptions.rs485 = inv.rs485 > 0;
    device.setLineOptions(lineOptions);
    SerialLink link(device, env.clock, [&portPath](int) { return portPath; });

    // Under -v the traffic lines tell what a progress line would, line by line.
    TrafficLog traffic(env.clock, LocalTimeNow, 1);
    if (verbose)
        ShowTraffic(traffic, link, env.err);
    try {
        const int status =
            command.scan
                ? RunScanCommand(*command.scan, link, env.out, env.err, progress != nullptr)
                : BoardCommand(command.request, link, portPath, port.given, progress, env).run();
        env.out.flush();
        return status;
    } catch (const Interrupted& e) {
        // The port was closed as the command unwound; only the progress line is left to clear.
        // The scan's own progress line is on the terminal's last line too.
        if (progress && command.scan)
            progress->shown = true;
        if (progress)
            progress->clear();
        env.out.flush();
        env.err << "counterctl: interrupted; the port is closed\n";
        return ExitStatusForSignal(e.signal);
    }
}

int RunPasswordCommand(const Invocation& inv, Env& env) {
    TerminalSecretSource terminal;
    return RunPassword(inv.words, inv.storeRoot.value_or(MachineStore::kDefaultRoot),
                       env.secrets != nullptr ? *env.secrets : terminal, env.out, env.err);
}

int RunPortsCommand(const Invocation& inv, Env& env) {
    return RunPorts(inv.words, SettingsFile(env.context, inv.ini).value_or(std::string()), env.out,
                    env.err);
}

// counterctl's own commands; every other word is a board or module command of the vocabulary
// that counterd shares (core/bus/CommandWords.h), which also says when a word is no command.
struct CommandRow {
    std::string_view name;
    int (*run)(const Invocation&, Env&);
};

constexpr CommandRow kCommands[] = {
    {"password", RunPasswordCommand},
    {"ports", RunPortsCommand},
    {"scan", RunOnPort},
};

} // namespace

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, SecretSource* secrets) {
    return Run(args, device, clock, out, err, ProcessContext{}, secrets);
}

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, const ProcessContext& context, SecretSource* secrets) {
    Invocation inv;
    try {
        inv = ReadInvocation(args);
    } catch (const UsageError& e) {
        err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }
    if (inv.help) {
        out << UsageText() << SettingsInEffect(context, inv.ini);
        return kExitOk;
    }
    if (inv.version) {
        out << "counterctl " << kVersion << "\n";
        return kExitOk;
    }
    Env env{device, clock, out, err, context, secrets};
    for (const CommandRow& row : kCommands)
        if (row.name == inv.command)
            return row.run(inv, env);
    return RunOnPort(inv, env);
}

} // namespace cd::cli
