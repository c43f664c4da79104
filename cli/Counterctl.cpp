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
#include "core/site/Site.h"
#include "core/text/Text.h"
#include "version/Version.h"

#include <algorithm>
#include <cctype>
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
    text += "\n  site file      ";
    text +=
        context.defaultSite.empty() ? std::string("none") : cd::text::Quoted(context.defaultSite);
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
           "  --rs485-delay-before MS, --rs485-delay-after MS\n"
           "                 with --rs485: raise RTS MS milliseconds before sending and\n"
           "                 hold it MS after (0..1000; default 0); -v says what the\n"
           "                 driver accepted\n"
           "  --echo MODE    auto (default): drop the adapter's echo of each frame where\n"
           "                 it comes; on: the echo must come; off: nothing comes back\n"
           "  -v, --verbose  print every frame written and every reply byte read, with its\n"
           "                 time from the start of the command, on stderr\n"
           "  --wait SECONDS when another program holds the port, ask for it again until\n"
           "                 it is free or SECONDS have passed (0..3600; default 0: fail at\n"
           "                 once), with a progress line on a terminal; Ctrl+C stops it\n"
           "  --site FILE    the site file: the boards of each bus by name (default the\n"
           "                 user's site.csv, see below); names, @groups and 'site' are\n"
           "                 taken wherever IDS are\n"
           "  --bus NAME     the site's bus to work on (needed when it has several); its\n"
           "                 port is the default port\n"
           "COMn is the device or network port that the settings file's [Ports] section\n"
           "names for it, else " +
           std::string(DefaultDeviceRule()) +
           ".\n"
           "\n"
           "  ID     a board ID, two hexadecimal digits, either case (sent upper case)\n"
           "  IDS    an ID, or IDs and ranges separated by commas (00-0F,20): one command\n"
           "         per board, in that order, on one open port; a list prints one line\n"
           "         per board with its outcome (sent, port lost, not sent and why, ...)\n"
           "         and a summary over the whole list, after an interrupt too; with a\n"
           "         site also a board's name (\"line 3 output\"), @GROUP, and 'site' for\n"
           "         all of the bus's boards\n"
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
           "                               answer a scan of 00-FF first (--expect IDS:\n"
           "                               exit 1 when one of them is silent); 'site':\n"
           "                               the site's clocks only, each missing one named\n"
           "  status ID [--json]           prints the board's report; --json: one JSON object\n"
           "                               with id, count, brightness and the raw reply\n"
           "  rf-frequency ID 913|915|917|919\n"
           "  rf-power ID 0..9\n"
           "  module-frequency 913|915|917|919\n"
           "  module-power 0..9\n"
           "  scan [IDS] [--window MS] [--json|--csv] [--expect IDS]\n"
           "       [--save-site FILE [--force]]\n"
           "                               asks every ID (default 00-FF) for its status on\n"
           "                               one open port, waiting MS (default 30) after\n"
           "                               each query; prints each board that answers and\n"
           "                               a summary; reports boards missing and unexpected\n"
           "                               and exits 1 when an expected board is silent:\n"
           "                               the --expect ones, and with --site or --bus every\n"
           "                               board of the bus; --save-site writes the boards\n"
           "                               found as a site (names to fill in), never over\n"
           "                               an existing file unless --force\n"
           "  site [--json]                lists the site's boards: bus, port, ID, name,\n"
           "                               kind, place, group (no port is opened)\n"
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
    std::optional<std::string> site;
    std::optional<std::string> bus;
    std::optional<std::string> echo;
    std::optional<std::string> rs485DelayBefore;
    std::optional<std::string> rs485DelayAfter;
    int rs485 = 0;
    int verbose = 0;
    int help = 0;
    int version = 0;
    std::string command;
    std::vector<std::string> words;
};

// The site in effect and the bus this invocation works on (null: none chosen).
struct SiteInEffect {
    std::optional<site::Site> site;
    const site::Bus* bus = nullptr;
    std::string file;
    // --site or --bus said which bus: its boards are the ones expected on the port.
    bool named = false;
};

// Everything one invocation works with.
struct Env {
    SerialDevice& device;
    Clock& clock;
    std::ostream& out;
    std::ostream& err;
    const ProcessContext& context;
    SecretSource* secrets;
    SiteInEffect site{};
};

// Throws SiteError for a file that is not a site, UsageError for a bus the site has not.
SiteInEffect ReadSite(const Invocation& inv, const ProcessContext& context) {
    SiteInEffect in;
    // $COUNTERCTL_SITE names the site where --site does not; set empty it is as unset, as a
    // service's configuration leaves it.
    auto named = inv.site;
    if (!named && context.siteVariable && !context.siteVariable->empty())
        named = context.siteVariable;
    in.site = site::LoadSite(named, context.defaultSite);
    in.file = named ? *named : context.defaultSite;
    in.named = named.has_value() || inv.bus.has_value();
    if (!in.site) {
        if (inv.bus)
            throw UsageError("--bus " + text::Quoted(*inv.bus) +
                             ": no site file (--site FILE names one)");
        return in;
    }
    in.bus = in.site->chooseBus(inv.bus.value_or(""));
    if (inv.bus && !in.bus)
        throw UsageError("the site " + text::Quoted(in.file) + " has no bus " +
                         text::Quoted(*inv.bus));
    return in;
}

std::string IdListText(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids)
        text += (text.empty() ? "" : ",") + frames::BoardIdText(id);
    return text;
}

bool IsIdList(const std::string& text) {
    try {
        ParseBoardIdList(text);
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

// The IDs a word names: names, @groups and `site` through the site (for set-clock, `site` is
// the site's clocks); without a site only IDs.
std::string ResolveIdWord(const std::string& word, const SiteInEffect& in, bool clocksOnly) {
    if (!in.bus) {
        const bool siteWord =
            word.size() == 4 && std::equal(word.begin(), word.end(), "site", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            });
        // Without a site the IDs' own checks say what is wrong with a word.
        if (IsIdList(word) || (!in.site && !siteWord && word.rfind('@', 0) != 0))
            return word;
        if (!in.site)
            throw UsageError(text::Quoted(word) +
                             ": @groups and 'site' need a site file (--site FILE)");
        throw UsageError("the site " + text::Quoted(in.file) +
                         " has several buses: --bus NAME says which one");
    }
    std::vector<int> ids;
    const bool isSite =
        word.size() == 4 && std::equal(word.begin(), word.end(), "site", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    if (clocksOnly && isSite) {
        for (const auto& board : in.bus->boards)
            if (board.kind == site::Kind::Clock)
                ids.push_back(board.id);
        if (ids.empty())
            throw UsageError("the site has no clock on bus " + text::Quoted(in.bus->name));
    } else {
        ids = site::ResolveBoards(word, &*in.site, in.bus);
    }
    return IdListText(ids);
}

// "board 1A (Hall clock): ..." for a line that names a board of the site.
std::string WithName(const std::string& line, const SiteInEffect& in) {
    if (!in.bus || line.rfind("board ", 0) != 0 || line.size() < 8)
        return line;
    int id = 0;
    try {
        id = ParseBoardId(line.substr(6, 2));
    } catch (const UsageError&) {
        return line;
    }
    const site::Board* board = in.site->findId(*in.bus, id);
    if (!board || board->name.empty())
        return line;
    return line.substr(0, 8) + " (" + text::Shown(board->name) + ")" + line.substr(8);
}

// The global options, read up to the first word that is none: the command.
Invocation ReadInvocation(const std::vector<std::string>& args) {
    Invocation inv;
    OptionSet options;
    options.value("--port", "a value", inv.port);
    options.value("--ini", "a file", inv.ini);
    options.value("--store-root", "a folder", inv.storeRoot);
    options.value("--wait", "seconds", inv.wait);
    options.value("--site", "a file", inv.site);
    options.value("--bus", "a name", inv.bus);
    options.flag("--rs485", inv.rs485);
    options.value("--rs485-delay-before", "milliseconds", inv.rs485DelayBefore);
    options.value("--rs485-delay-after", "milliseconds", inv.rs485DelayAfter);
    options.value("--echo", "auto, on or off", inv.echo);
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

// --rs485, its delays and --echo.
LineOptions ReadLineOptions(const Invocation& inv) {
    LineOptions line;
    line.rs485 = inv.rs485 > 0;
    const auto delay = [](const std::optional<std::string>& given, const char* name) {
        if (!given)
            return 0;
        const std::string& t = *given;
        if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(t) > kMaxRs485DelayMs)
            throw UsageError(std::string("bad ") + name + " " + text::Quoted(t) +
                             ": milliseconds, a whole number 0.." +
                             std::to_string(kMaxRs485DelayMs));
        return std::stoi(t);
    };
    line.rs485DelayBeforeMs = delay(inv.rs485DelayBefore, "--rs485-delay-before");
    line.rs485DelayAfterMs = delay(inv.rs485DelayAfter, "--rs485-delay-after");
    if (inv.echo && !ParseEchoMode(*inv.echo, line.echo))
        throw UsageError("bad --echo " + text::Quoted(*inv.echo) + ": auto, on or off");
    return line;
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

// A site or bus the user named (--site, --bus) comes before $COUNTERCTL_PORT; the default site's
// bus after it.
PortChosen ChoosePort(const Invocation& inv, const ProcessContext& context,
                      const SiteInEffect& site) {
    PortChosen chosen;
    if (inv.port) {
        chosen.choice = ParsePort(*inv.port);
        chosen.given = *inv.port;
    } else if (site.bus && (site.named || !PortVariableSet(context))) {
        chosen.choice = ParsePort(site.bus->port, " in the site file");
        chosen.given = site.bus->port;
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
    std::vector<int> expected; // set-clock scan --expect: boards the scan must find
};

// The commands whose first word is IDS (or one ID).
bool TakesIds(const std::string& command) {
    static const char* const kWithIds[] = {
        "inc",    "dec",   "up",    "down",   "reset",     "start",        "stop",
        "number", "timer", "clock", "status", "set-clock", "rf-frequency", "rf-power"};
    return std::any_of(std::begin(kWithIds), std::end(kWithIds),
                       [&](const char* name) { return command == name; });
}

// Takes "--expect X" (or "--expect=X") out of `words`: its value, resolved through the site.
std::optional<std::string> TakeExpect(std::vector<std::string>& words, const SiteInEffect& site) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--expect") {
            if (i + 1 >= words.size())
                throw UsageError("--expect needs IDS, see --help");
            value = words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            --i;
        } else if (words[i].rfind("--expect=", 0) == 0) {
            value = words[i].substr(9);
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
    }
    // Empty: nothing expected, as a service's EXPECT= left empty says.
    if (value && value->empty())
        return std::nullopt;
    if (value)
        value = ResolveIdWord(*value, site, false);
    return value;
}

PortCommand ReadPortCommand(const Invocation& inv, const SiteInEffect& site,
                            const PortChosen& port) {
    PortCommand command;
    std::vector<std::string> words = inv.words;
    if (inv.command == "scan") {
        const auto expect = TakeExpect(words, site);
        if (expect) {
            words.push_back("--expect");
            words.push_back(*expect);
        }
        // The IDs to scan may name boards too; the option words are left as they are.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i].rfind("--", 0) == 0) {
                if (words[i] == "--window" || words[i] == "--expect" || words[i] == "--save-site")
                    ++i;
                continue;
            }
            words[i] = ResolveIdWord(words[i], site, false);
        }
        std::string error;
        command.scan = ParseScanArguments(words, error);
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
            const bool found =
                ScanForClocks(link_, request_.clockIds, out, err, progress_ != nullptr);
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

// The commands that go over the port: the scan, and every board and module command of the
// shared vocabulary. Bad usage is refused before the port is touched.
int RunOnPort(const Invocation& inv, Env& env) {
    PortCommand command;
    PortChosen port;
    int waitSeconds = 0;
    LineOptions lineOptions;
    try {
        env.site = ReadSite(inv, env.context);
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
        const int status = command.scan ? RunScanCommand(*command.scan, link, env.out, env.err,
                                                         progress != nullptr)
                                        : BoardCommand(command.request, command.expected, link,
                                                       portPath, port.given, progress, env)
                                              .run();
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

// The site's boards, one line each (or one JSON document); no port is opened.
int RunSiteCommand(const Invocation& inv, Env& env) {
    SiteInEffect in;
    bool json = false;
    try {
        for (const auto& word : inv.words) {
            if (word != "--json")
                throw UsageError("'site' takes only --json, see --help");
            json = true;
        }
        in = ReadSite(inv, env.context);
    } catch (const UsageError& e) {
        env.err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    } catch (const site::SiteError& e) {
        env.err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }
    if (!in.site) {
        env.err << "counterctl: no site file"
                << (in.file.empty() ? std::string() : " " + text::Quoted(in.file))
                << " (--site FILE names one)\n";
        return kExitFailed;
    }
    std::vector<const site::Bus*> buses;
    for (const auto& bus : in.site->buses)
        if (!inv.bus || &bus == in.bus)
            buses.push_back(&bus);
    if (json) {
        results::Json boards = results::Json::array();
        for (const site::Bus* bus : buses)
            for (const auto& board : bus->boards)
                boards.push_back({{"bus", bus->name},
                                  {"port", bus->port},
                                  {"id", frames::BoardIdText(board.id)},
                                  {"name", board.name},
                                  {"kind", site::KindWord(board.kind)},
                                  {"place", board.place},
                                  {"group", board.group}});
        env.out << results::Dump(results::Json{{"site", in.file}, {"boards", boards}}) << "\n";
        return kExitOk;
    }
    env.out << "BUS\tPORT\tID\tNAME\tKIND\tPLACE\tGROUP\n";
    for (const site::Bus* bus : buses)
        for (const auto& board : bus->boards)
            env.out << text::Shown(bus->name) << "\t" << text::Shown(bus->port) << "\t"
                    << frames::BoardIdText(board.id) << "\t" << text::Shown(board.name) << "\t"
                    << site::KindWord(board.kind) << "\t" << text::Shown(board.place) << "\t"
                    << text::Shown(board.group) << "\n";
    return kExitOk;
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
    {"site", RunSiteCommand},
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
