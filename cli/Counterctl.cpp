#include "Counterctl.h"

#include "PasswordCommand.h"
#include "board_settings/MachineStore.h"

#include "serial/Commands.h"
#include "serial/Frames.h"
#include "serial/PortNames.h"
#include "serial/Replies.h"
#include "serial/SerialLink.h"
#include "serial/Traffic.h"
#include "version/Version.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace cd::cli {

namespace {

// A bad argument: its text is shown to the user with the usage hint, and nothing is opened.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A decoded piece of an argument: one UTF-8 character, or one byte that does not start one.
struct Piece {
    std::size_t length; // bytes
    bool shown;         // printable as it stands
};

// Characters that a terminal acts on instead of showing: C1 controls (some terminals take
// U+009B as an escape sequence) and those that break the line or reorder the text around them.
bool IsInvisibleControl(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

Piece NextPiece(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, lead >= 0x20 && lead != 0x7F};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    if (at + length > text.size())
        return {1, false};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return {1, false};
        c = (c << 6) | (next & 0x3F);
    }
    return {length, !IsInvisibleControl(c)};
}

// Every argument a message repeats goes through here: quoted, so blanks and empty text show;
// control bytes, DEL and whatever is not UTF-8 written as \xNN, so an argument can neither
// drive the terminal nor split the message; and cut after its first 64 characters with the
// whole length said, so a huge argument does not flood the screen.
std::string Echo(std::string_view text) {
    constexpr std::size_t kShownCharacters = 64;
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "'";
    std::size_t at = 0;
    for (std::size_t count = 0; at < text.size() && count < kShownCharacters; ++count) {
        const Piece piece = NextPiece(text, at);
        if (piece.shown && (text[at] == '\\' || text[at] == '\'')) {
            out += '\\';
            out += text[at];
        } else if (piece.shown) {
            out.append(text.substr(at, piece.length));
        } else {
            for (std::size_t i = 0; i < piece.length; ++i) {
                const auto b = static_cast<unsigned char>(text[at + i]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
        }
        at += piece.length;
    }
    out += '\'';
    if (at < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

bool AllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int ParseBoardId(const std::string& text) {
    if (text.size() != 2 || HexValue(text[0]) < 0 || HexValue(text[1]) < 0)
        throw UsageError("bad board ID " + Echo(text) + ": two hexadecimal digits, 00 to FF");
    return HexValue(text[0]) * 16 + HexValue(text[1]);
}

int ParseWhole(const std::string& text, int low, int high, const std::string& what) {
    if (!AllDigits(text) || text.size() > 6 || std::stoi(text) < low || std::stoi(text) > high)
        throw UsageError("bad " + what + " " + Echo(text) + ": a whole number " +
                         std::to_string(low) + ".." + std::to_string(high));
    return std::stoi(text);
}

int ParseFrequency(const std::string& text) {
    static const std::map<std::string, int> kIndex = {
        {"913", 0}, {"915", 1}, {"917", 2}, {"919", 3}};
    const auto it = kIndex.find(text);
    if (it == kIndex.end())
        throw UsageError("bad frequency " + Echo(text) + ": 913, 915, 917 or 919 (MHz)");
    return it->second;
}

// "H:MM" or "HH:MM" (and ":SS" when `withSeconds`), a time of day; each part two digits out.
std::vector<std::string> ParseTime(const std::string& text, bool withSeconds) {
    const std::string form = withSeconds ? "HH:MM:SS" : "HH:MM";
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    const std::size_t expected = withSeconds ? 3 : 2;
    const int limits[] = {23, 59, 59};
    bool ok = parts.size() == expected;
    for (std::size_t i = 0; ok && i < parts.size(); ++i) {
        const auto& p = parts[i];
        ok = AllDigits(p) && (p.size() == 2 || (i == 0 && p.size() == 1)) &&
             std::stoi(p) <= limits[i];
        if (ok && p.size() == 1)
            parts[i] = "0" + p;
    }
    if (!ok)
        throw UsageError("bad time " + Echo(text) + ": " + form);
    return parts;
}

struct Civil {
    int year, month, day, weekday; // weekday 1 = Sunday .. 7 = Saturday
};

Civil ParseDate(const std::string& text) {
    using namespace std::chrono;
    const auto bad = [&] { return UsageError("bad date " + Echo(text) + ": YYYY-MM-DD"); };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
        !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2)))
        throw bad();
    const year_month_day date{year(std::stoi(text.substr(0, 4))),
                              month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                              day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
    if (!date.ok())
        throw bad();
    const weekday wd{sys_days(date)};
    return {std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
            std::stoi(text.substr(8, 2)), static_cast<int>(wd.c_encoding()) + 1};
}

std::string NowText(const char* format) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// What one invocation will do, decided before the port is touched.
struct Request {
    enum class Kind { Plain, Reply, Module } kind = Kind::Plain;
    std::string frame;
    ReplyExchange exchange;
    std::string moduleText;
    messages::OutcomeTexts texts{};
    bool statusReport = false;
    CommandLabel label;
};

// The command's name as the traffic lines show it ("rf-power" -> "RF POWER"), with the board
// its first argument names, where it names one.
CommandLabel LabelFor(const std::string& command, const std::vector<std::string>& a) {
    CommandLabel label;
    for (const char c : command)
        label.what += c == '-' ? ' ' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const bool namesBoard = command != "assign-id" && command.rfind("module-", 0) != 0;
    if (namesBoard && !a.empty())
        label.boardId = ParseBoardId(a[0]);
    return label;
}

Request PlainRequest(std::string frame) {
    Request r;
    r.frame = std::move(frame);
    return r;
}

Request ReplyRequest(ReplyExchange exchange, const messages::OutcomeTexts& texts,
                     bool statusReport = false) {
    Request r;
    r.kind = Request::Kind::Reply;
    r.exchange = std::move(exchange);
    r.texts = texts;
    r.statusReport = statusReport;
    return r;
}

Request ModuleRequest(std::string text, const messages::OutcomeTexts& texts) {
    Request r;
    r.kind = Request::Kind::Module;
    r.moduleText = std::move(text);
    r.texts = texts;
    return r;
}

Request ParseCommand(const std::string& command, const std::vector<std::string>& a) {
    const auto need = [&](std::size_t low, std::size_t high) {
        if (a.size() < low || a.size() > high)
            throw UsageError(Echo(command) + " takes " +
                             (low == high ? std::to_string(low)
                                          : std::to_string(low) + " to " + std::to_string(high)) +
                             " argument" + (high == 1 ? "" : "s") + ", see --help");
    };
    static const std::map<std::string, std::string (*)(int)> kPlain = {
        {"inc", frames::Increment},  {"dec", frames::Decrement}, {"up", frames::CountUp},
        {"down", frames::CountDown}, {"reset", frames::Reset},   {"start", frames::Start},
        {"stop", frames::Stop}};
    if (const auto it = kPlain.find(command); it != kPlain.end()) {
        need(1, 1);
        return PlainRequest(it->second(ParseBoardId(a[0])));
    }
    if (command == "number") {
        need(2, 2);
        const int id = ParseBoardId(a[0]);
        return PlainRequest(frames::SetNumber(id, ParseWhole(a[1], 0, 9999, "number")));
    }
    if (command == "timer") {
        need(2, 2);
        const int id = ParseBoardId(a[0]);
        const auto t = ParseTime(a[1], false);
        return PlainRequest(frames::SetTimer(id, t[0], t[1]));
    }
    if (command == "clock") {
        need(2, 3);
        const int id = ParseBoardId(a[0]);
        const auto t = ParseTime(a[1], true);
        const std::string format = a.size() == 3 ? a[2] : "24";
        if (format != "24" && format != "12")
            throw UsageError("bad clock format " + Echo(format) + ": 24 or 12");
        return PlainRequest(frames::SetClock(id, t[0], t[1], t[2], format == "12"));
    }
    if (command == "assign-id") {
        need(1, 1);
        return PlainRequest(frames::AssignId(ParseBoardId(a[0])));
    }
    if (command == "set-clock") {
        if (a.size() != 1 && a.size() != 3)
            throw UsageError("'set-clock' takes ID, or ID YYYY-MM-DD HH:MM:SS, see --help");
        const int id = ParseBoardId(a[0]);
        const Civil date = ParseDate(a.size() == 3 ? a[1] : NowText("%Y-%m-%d"));
        const auto t = ParseTime(a.size() == 3 ? a[2] : NowText("%H:%M:%S"), true);
        return ReplyRequest(
            DateTimeExchange([id] { return id; },
                             frames::DateTimePayload(date.year, date.month, date.day, date.weekday,
                                                     t[0], t[1], t[2])),
            messages::kDateTime);
    }
    if (command == "status") {
        need(1, 1);
        return ReplyRequest(StatusExchange(ParseBoardId(a[0])), messages::kStatus, true);
    }
    if (command == "rf-frequency") {
        need(2, 2);
        const int id = ParseBoardId(a[0]);
        return ReplyRequest(RfFrequencyExchange(id, ParseFrequency(a[1])), messages::kRfFrequency);
    }
    if (command == "rf-power") {
        need(2, 2);
        const int id = ParseBoardId(a[0]);
        return ReplyRequest(RfPowerExchange(id, ParseWhole(a[1], 0, 9, "power level")),
                            messages::kRfPower);
    }
    if (command == "module-frequency") {
        need(1, 1);
        return ModuleRequest(frames::ModuleFrequencyCommand(ParseFrequency(a[0])),
                             messages::kModuleFrequency);
    }
    if (command == "module-power") {
        need(1, 1);
        return ModuleRequest(frames::ModulePowerCommand(ParseWhole(a[0], 0, 9, "power level")),
                             messages::kModulePower);
    }
    throw UsageError("unknown command " + Echo(command) + ", see --help");
}

std::string ParsePort(const std::string& text) {
    if (const auto com = ParseComName(text))
        return DefaultDeviceForCom(*com);
    // Any path will do, relative ones included (a simulator's link in the build tree).
    if (text.find('/') != std::string::npos)
        return text;
    throw UsageError("bad port " + Echo(text) +
                     ": COM1..COM8 or a device path such as /dev/ttyUSB0");
}

} // namespace

std::string UsageText() {
    return "Usage: counterctl [-v] [--port PORT] COMMAND ARGS...\n"
           "       counterctl --help | --version\n"
           "Sends one command to a display board (or the wireless module) on a serial port\n"
           "at 9600 8N1, exactly as the desktop tool does.\n"
           "\n"
           "  PORT   COM1..COM8 (COMn is /dev/ttyS<n-1>) or a device path; default COM1\n"
           "  ID     a board ID, two hexadecimal digits, either case (sent upper case)\n"
           "  -v, --verbose   print every frame written and every reply byte read, with its\n"
           "                  time from the start of the command, on stderr\n"
           "\n"
           "Commands:\n"
           "  inc ID | dec ID | up ID | down ID | reset ID | start ID | stop ID\n"
           "  number ID N                  N a whole number 0..9999, sent as four digits\n"
           "  timer ID HH:MM\n"
           "  clock ID HH:MM:SS [24|12]    default 24\n"
           "  assign-id NEW_ID             every board that hears it takes the new ID\n"
           "  set-clock ID [YYYY-MM-DD HH:MM:SS]   default: now\n"
           "  status ID                    prints the board's report\n"
           "  rf-frequency ID 913|915|917|919\n"
           "  rf-power ID 0..9\n"
           "  module-frequency 913|915|917|919\n"
           "  module-power 0..9\n"
           "\n"
           "Access password of the board settings (no port is opened; changing it needs root):\n"
           "  password set                 asks for the new password twice (empty: none)\n"
           "  password clear               no password is asked for any more\n"
           "  password check               exit 0 when the password entered matches\n"
           "  --store-root DIR             the password store's folder; default\n"
           "                               /etc/counter-display/machine\n"
           "The password is read from the terminal without echo, or one line per entry from\n"
           "standard input when that is not a terminal.\n"
           "\n"
           "Output: the outcome's message; successes on stdout, failures on stderr.\n"
           "Exit status: 0 success, 1 the command failed (port, no reply, bad reply; a\n"
           "password that does not match or could not be stored),\n"
           "2 bad usage or a bad argument (no port is opened).\n";
}

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, SecretSource* secrets) {
    std::string portPath = DefaultDeviceForCom(1);
    std::string portGiven = "COM1";
    std::string storeRoot = MachineStore::kDefaultRoot;
    bool verbose = false;
    Request request;
    try {
        std::size_t i = 0;
        for (; i < args.size(); ++i) {
            const std::string& arg = args[i];
            if (arg == "--help" || arg == "-h") {
                out << UsageText();
                return kExitOk;
            }
            if (arg == "--version") {
                out << "counterctl " << kVersion << "\n";
                return kExitOk;
            }
            if (arg == "--port") {
                if (i + 1 >= args.size())
                    throw UsageError("--port needs a value, see --help");
                portGiven = args[++i];
                portPath = ParsePort(portGiven);
            } else if (arg.rfind("--port=", 0) == 0) {
                portGiven = arg.substr(7);
                portPath = ParsePort(portGiven);
            } else if (arg == "-v" || arg == "--verbose") {
                verbose = true;
            } else if (arg == "--store-root" || arg.rfind("--store-root=", 0) == 0) {
                if (arg == "--store-root" && i + 1 >= args.size())
                    throw UsageError("--store-root needs a folder, see --help");
                storeRoot = arg == "--store-root" ? args[++i] : arg.substr(13);
                if (storeRoot.empty())
                    throw UsageError("--store-root needs a folder, see --help");
            } else if (arg.rfind("--", 0) == 0) {
                throw UsageError("unknown option " + Echo(arg) + ", see --help");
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
        request = ParseCommand(args[i], commandArgs);
        request.label = LabelFor(args[i], commandArgs);
    } catch (const UsageError& e) {
        err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }

    SerialLink link(device, clock, [&portPath](int) { return portPath; });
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
    int status = kExitFailed;
    CommandHooks hooks;
    hooks.label = request.label;
    hooks.label.port = portGiven;
    hooks.report = [&](const CommandResult& r) {
        if (r.outcome == Outcome::OpenFailed) {
            // The port layer's reason starts with the device path, which may be the user's own
            // text from --port.
            const std::string_view reason = r.openError;
            if (reason.substr(0, portPath.size()) == portPath)
                err << messages::kOpenComError << ": " << Echo(portPath)
                    << reason.substr(portPath.size()) << "\n";
            else
                err << messages::kOpenComError << ": " << Echo(reason) << "\n";
            status = kExitFailed;
            return;
        }
        status = r.outcome == Outcome::Ok ? kExitOk : kExitFailed;
        if (request.kind == Request::Kind::Plain)
            return;
        if (r.outcome == Outcome::Ok && request.statusReport) {
            for (const auto& line : replies::StatusReportLines(r.reply, r.idText))
                out << line << "\n";
            return;
        }
        (r.outcome == Outcome::Ok ? out : err)
            << Trim(OutcomeText(request.texts, r.outcome)) << "\n";
    };
    switch (request.kind) {
    case Request::Kind::Plain:
        RunPlainCommand(
            link, 1, [&] { return request.frame; }, hooks);
        break;
    case Request::Kind::Reply:
        RunReplyCommand(link, 1, request.exchange, hooks);
        break;
    case Request::Kind::Module:
        RunModuleCommand(
            link, 1, [&] { return request.moduleText; }, hooks);
        break;
    }
    out.flush();
    return status;
}

} // namespace cd::cli
