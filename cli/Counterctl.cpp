#include "Counterctl.h"

#include "InterruptibleClock.h"
#include "PasswordCommand.h"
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
           "Output: the outcome's message; successes on stdout, failures on stderr (with a\n"
           "list of IDs, each board's line where its outcome goes, the summary on stderr\n"
           "when any board was not done). On a terminal, a command that\n"
           "waits for an answer shows on stderr what it waits for.\n"
           "Exit status: 0 success, 1 the command failed (port, no reply, bad reply; any\n"
           "board of a list; a password that does not match or could not be stored),\n"
           "2 bad usage or a bad argument (no port is opened); 130 after Ctrl+C, 143 after\n"
           "SIGTERM, 129 after SIGHUP, the port closed first.\n";
}

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, SecretSource* secrets) {
    return Run(args, device, clock, out, err, ProcessContext{}, secrets);
}

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, const ProcessContext& context, SecretSource* secrets) {
    std::optional<PortChoice> portOption;
    std::optional<std::string> iniOption;
    bool rs485 = false;
    std::string portGiven = "COM1"; // as the user named it, for the traffic lines
    std::string storeRoot = MachineStore::kDefaultRoot;
    bool verbose = false;
    Request request;
    std::optional<ScanArguments> scanArguments;
    PortChoice port;
    try {
        // "--name VALUE" or "--name=VALUE"; false when `arg` is another option.
        const auto valueOf = [&](std::size_t& i, const std::string& name, const char* what,
                                 std::string& value) {
            const std::string& arg = args[i];
            if (arg == name) {
                if (i + 1 >= args.size())
                    throw UsageError(name + " needs " + what + ", see --help");
                value = args[++i];
            } else if (arg.rfind(name + "=", 0) == 0) {
                value = arg.substr(name.size() + 1);
            } else {
                return false;
            }
            return true;
        };
        std::size_t i = 0;
        for (; i < args.size(); ++i) {
            const std::string& arg = args[i];
            std::string value;
            if (arg == "--help" || arg == "-h") {
                out << UsageText() << SettingsInEffect(context, iniOption);
                return kExitOk;
            }
            if (arg == "--version") {
                out << "counterctl " << kVersion << "\n";
                return kExitOk;
            }
            if (valueOf(i, "--port", "a value", value)) {
                portOption = ParsePort(value);
                portGiven = value;
            } else if (arg == "-v" || arg == "--verbose") {
                verbose = true;
            } else if (valueOf(i, "--ini", "a file", value)) {
                if (value.empty())
                    throw UsageError("--ini needs a file, see --help");
                iniOption = value;
            } else if (arg == "--rs485") {
                rs485 = true;
            } else if (valueOf(i, "--store-root", "a folder", value)) {
                storeRoot = value;
                if (storeRoot.empty())
                    throw UsageError("--store-root needs a folder, see --help");
            } else if (arg.rfind("--", 0) == 0) {
                throw UsageError("unknown option " + text::Quoted(arg) + ", see --help");
            } else {
                break;
            }
        }
        if (i >= args.size())
            throw UsageError("no command given, see --help");
        if (args[i] == "password") {
            TerminalSecretSource terminal;
            return RunPassword(
                std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()),
                storeRoot, secrets != nullptr ? *secrets : terminal, out, err);
        }
        const std::vector<std::string> commandArgs(args.begin() + static_cast<long>(i) + 1,
                                                   args.end());
        if (args[i] == "ports")
            return RunPorts(commandArgs, SettingsFile(context, iniOption).value_or(std::string()),
                            out, err);
        std::string scanError;
        if (args[i] == "scan" && !(scanArguments = ParseScanArguments(commandArgs, scanError)))
            throw UsageError(scanError);
        if (!scanArguments) {
            request = ParseCommand(args[i], commandArgs);
            request.label = LabelFor(args[i], commandArgs);
        }
        if (portOption) {
            port = *portOption;
        } else if (PortVariableSet(context)) {
            port = ParsePort(*context.portVariable, " in COUNTERCTL_PORT");
            portGiven = *context.portVariable;
        } else {
            port.com = 1;
        }
    } catch (const UsageError& e) {
        err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }

    if (context.catchInterrupts)
        context.catchInterrupts();
    std::string portPath = port.path;
    if (port.com) {
        const auto ini = SettingsFile(context, iniOption);
        // A settings file that is there but cannot be read does not say which device COMn is;
        // the default device could be another one altogether.
        if (const auto unreadable = ini ? SettingsUnreadable(*ini) : std::nullopt) {
            err << "counterctl: " << *unreadable << "; nothing was sent\n";
            return iniOption ? kExitUsage : kExitFailed;
        }
        portPath = ini ? IniPortResolver(*ini)(*port.com) : DefaultDeviceForCom(*port.com);
    }
    LineOptions lineOptions;
    lineOptions.rs485 = rs485;
    device.setLineOptions(lineOptions);
    SerialLink link(device, clock, [&portPath](int) { return portPath; });

    // What a command waits for, on one line of the terminal that the outcome replaces.
    bool progressShown = false;
    const auto clearProgress = [&] {
        if (progressShown)
            err << "\r\x1b[K" << std::flush;
        progressShown = false;
    };
    // -v: what goes over the line, as it goes, on stderr; nothing is kept or written elsewhere.
    TrafficLog traffic(clock, LocalTimeNow, 1);
    if (verbose) {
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
    const auto interrupted = [&](const Interrupted& e) {
        // The port was closed as the command unwound; only the progress line is left to clear.
        clearProgress();
        out.flush();
        err << "counterctl: interrupted; the port is closed\n";
        return ExitStatusForSignal(e.signal);
    };
    if (scanArguments) {
        try {
            return RunScanCommand(*scanArguments, link, out, err,
                                  context.errIsTerminal && !verbose);
        } catch (const Interrupted& e) {
            // The scan's own progress line is on the terminal's last line too.
            progressShown = context.errIsTerminal && !verbose;
            return interrupted(e);
        }
    }
    CommandHooks hooks;
    hooks.label = request.label;
    hooks.label.port = portGiven;
    // Under -v the traffic lines tell the same, line by line; a progress line would cut into them.
    if (context.errIsTerminal && !verbose) {
        hooks.attempt = [&](int attempt, int of) {
            err << "\r\x1b[K";
            if (request.kind == Request::Kind::Module)
                err << "wireless module: waiting for OK...";
            else
                err << "board " << request.idText << ": attempt " << attempt << " of " << of
                    << "...";
            err << std::flush;
            progressShown = true;
        };
    }

    int status = kExitFailed;
    const bool manyBoards = list::IsList(request);
    // The port layer's reason starts with the device path, which may be the user's own text from
    // --port.
    const auto showPortError = [&portPath](const std::string& reason) {
        const std::string_view text = reason;
        if (text.substr(0, portPath.size()) == portPath)
            return std::string(messages::kOpenComError) + ": " + cd::text::Quoted(portPath) +
                   std::string(text.substr(portPath.size()));
        return std::string(messages::kOpenComError) + ": " + cd::text::Quoted(text);
    };
    hooks.report = [&](const CommandResult& r) {
        clearProgress();
        if (r.outcome == Outcome::OpenFailed) {
            err << showPortError(r.openError) << "\n";
            status = kExitFailed;
            return;
        }
        status = r.outcome == Outcome::Ok ? kExitOk : kExitFailed;
        if (request.kind == Request::Kind::Plain) {
            if (r.outcome != Outcome::Ok)
                err << "not sent, the port failed while writing\n";
            return;
        }
        if (r.outcome == Outcome::Ok && request.statusReport) {
            if (request.json) {
                out << results::Dump(results::Status(r.reply, r.idText)) << "\n";
                return;
            }
            for (const auto& line : replies::StatusReportLines(r.reply, r.idText))
                out << line << "\n";
            return;
        }
        (r.outcome == Outcome::Ok ? out : err)
            << text::Trim(OutcomeText(request.texts, r.outcome)) << "\n";
    };
    const auto wallClock = context.wallClock ? context.wallClock : LocalTimeNow;
    // Every board of a list gets one line with its outcome as it is known, the boards a stop
    // left out too, and the list ends with a summary over all of them.
    const auto runList = [&](PortSession& session) {
        if (request.clockScan &&
            !ScanForClocks(link, request.clockIds, out, err, context.errIsTerminal && !verbose))
            return kExitFailed;
        list::Hooks listHooks;
        listHooks.label = hooks.label;
        listHooks.wallClock = wallClock;
        if (hooks.attempt)
            listHooks.attempt = [&](int id, int attempt, int of) {
                request.idText = frames::BoardIdText(id);
                hooks.attempt(attempt, of);
            };
        listHooks.board = [&](const list::BoardResult& board) {
            clearProgress();
            (board.outcome == list::BoardOutcome::Done ? out : err)
                << list::BoardLine(request, board, showPortError) << "\n";
            out.flush();
        };
        const list::RunResult result = list::Run(session, request, request.clockIds, listHooks);
        clearProgress();
        (result.allDone() ? out : err) << list::SummaryLine(request, result) << "\n";
        if (result.interruption)
            std::rethrow_exception(result.interruption);
        return result.allDone() ? kExitOk : kExitFailed;
    };
    try {
        PortSession session(link, 1);
        switch (request.kind) {
        case Request::Kind::Plain:
            if (manyBoards) {
                status = runList(session);
                break;
            }
            RunPlainCommand(
                session, [&] { return request.plain.front().frame; }, hooks);
            break;
        case Request::Kind::SetClock: {
            if (manyBoards) {
                status = runList(session);
                break;
            }
            const int id = request.clockIds.front();
            request.idText = frames::BoardIdText(id);
            // The time is taken as the frame is built, at each attempt.
            ReplyExchange exchange = DateTimeExchange([id] { return id; }, {});
            exchange.composePayload = [&] {
                return DateTimePayloadAt(request.clockGiven ? *request.clockGiven : wallClock());
            };
            RunReplyCommand(session, exchange, hooks);
            break;
        }
        case Request::Kind::Reply:
            RunReplyCommand(link, 1, request.exchange, hooks);
            break;
        case Request::Kind::Module:
            RunModuleCommand(
                link, 1, [&] { return request.moduleText; }, hooks);
            break;
        }
        session.close();
    } catch (const Interrupted& e) {
        return interrupted(e);
    }
    clearProgress();
    out.flush();
    return status;
}

} // namespace cd::cli
