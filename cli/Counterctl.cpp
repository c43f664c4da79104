#include "Counterctl.h"

#include "serial/Commands.h"
#include "serial/Frames.h"
#include "serial/PortNames.h"
#include "serial/Replies.h"
#include "serial/SerialLink.h"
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
        throw UsageError("bad board ID '" + text + "': two hexadecimal digits, 00 to FF");
    return HexValue(text[0]) * 16 + HexValue(text[1]);
}

int ParseWhole(const std::string& text, int low, int high, const std::string& what) {
    if (!AllDigits(text) || text.size() > 6 || std::stoi(text) < low || std::stoi(text) > high)
        throw UsageError("bad " + what + " '" + text + "': a whole number " + std::to_string(low) +
                         ".." + std::to_string(high));
    return std::stoi(text);
}

int ParseFrequency(const std::string& text) {
    static const std::map<std::string, int> kIndex = {
        {"913", 0}, {"915", 1}, {"917", 2}, {"919", 3}};
    const auto it = kIndex.find(text);
    if (it == kIndex.end())
        throw UsageError("bad frequency '" + text + "': 913, 915, 917 or 919 (MHz)");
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
        throw UsageError("bad time '" + text + "': " + form);
    return parts;
}

struct Civil {
    int year, month, day, weekday; // weekday 1 = Sunday .. 7 = Saturday
};

Civil ParseDate(const std::string& text) {
    using namespace std::chrono;
    const auto bad = [&] { return UsageError("bad date '" + text + "': YYYY-MM-DD"); };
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
};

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
            throw UsageError("'" + command + "' takes " +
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
            throw UsageError("bad clock format '" + format + "': 24 or 12");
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
    throw UsageError("unknown command '" + command + "', see --help");
}

std::string ParsePort(const std::string& text) {
    if (const auto com = ParseComName(text))
        return DefaultDeviceForCom(*com);
    // Any path will do, relative ones included (a simulator's link in the build tree).
    if (text.find('/') != std::string::npos)
        return text;
    throw UsageError("bad port '" + text + "': COM1..COM8 or a device path such as /dev/ttyUSB0");
}

} // namespace

std::string UsageText() {
    return "Usage: counterctl [--port PORT] COMMAND ARGS...\n"
           "       counterctl --help | --version\n"
           "Sends one command to a display board (or the wireless module) on a serial port\n"
           "at 9600 8N1, exactly as the desktop tool does.\n"
           "\n"
           "  PORT   COM1..COM8 (COMn is /dev/ttyS<n-1>) or a device path; default COM1\n"
           "  ID     a board ID, two hexadecimal digits, either case (sent upper case)\n"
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
           "Output: the outcome's message; successes on stdout, failures on stderr.\n"
           "Exit status: 0 success, 1 the command failed (port, no reply, bad reply),\n"
           "2 bad usage or a bad argument (no port is opened).\n";
}

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err) {
    std::string portPath = DefaultDeviceForCom(1);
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
                portPath = ParsePort(args[++i]);
            } else if (arg.rfind("--port=", 0) == 0) {
                portPath = ParsePort(arg.substr(7));
            } else if (arg.rfind("--", 0) == 0) {
                throw UsageError("unknown option '" + arg + "', see --help");
            } else {
                break;
            }
        }
        if (i >= args.size())
            throw UsageError("no command given, see --help");
        request = ParseCommand(
            args[i], std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()));
    } catch (const UsageError& e) {
        err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }

    SerialLink link(device, clock, [&portPath](int) { return portPath; });
    int status = kExitFailed;
    CommandHooks hooks;
    hooks.report = [&](const CommandResult& r) {
        if (r.outcome == Outcome::OpenFailed) {
            err << messages::kOpenComError << ": " << r.openError << "\n";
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
