#include "Counterctl.h"

#include "InterruptibleClock.h"
#include "PasswordCommand.h"
#include "PortsCommand.h"
#include "ScanCommand.h"
#include "SetClockCommand.h"
#include "board_settings/MachineStore.h"

#include "serial/Commands.h"
#include "serial/Frames.h"
#include "serial/PortNames.h"
#include "serial/Replies.h"
#include "serial/SerialLink.h"
#include "serial/Traffic.h"
#include "settings/ProfileFile.h"
#include "version/Version.h"

#include <algorithm>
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

// IDs and ranges separated by commas ("00-0F,20"), in the order given; a single ID as it is.
// The whole list is checked before anything is sent.
std::vector<int> ParseBoardIdList(const std::string& text) {
    if (text.find_first_of(",-") == std::string::npos)
        return {ParseBoardId(text)};
    const auto bad = [&](const std::string& why) {
        return UsageError("bad board ID list " + Echo(text) + ": " + why);
    };
    const auto id = [&](const std::string& piece) {
        if (piece.empty())
            throw bad("an empty entry; IDs and ranges are written like 00-0F,20");
        for (const char c : piece)
            if (HexValue(c) < 0)
                throw bad(Echo(piece) + " is not hexadecimal");
        if (piece.size() != 2) {
            const bool above = piece.find_first_not_of('0') < piece.size() - 2;
            throw bad(Echo(piece) + (above ? " is above FF" : " is not two hexadecimal digits"));
        }
        return HexValue(piece[0]) * 16 + HexValue(piece[1]);
    };
    std::vector<int> ids;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        const auto dash = item.find('-');
        const int first = id(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : id(item.substr(dash + 1));
        if (last < first)
            throw bad("the range " + Echo(item) + " runs backwards");
        for (int i = first; i <= last; ++i)
            ids.push_back(i);
        if (comma == std::string::npos)
            return ids;
        start = comma + 1;
    }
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
    int year, month, day;
};

Civil ParseDate(const std::string& text) {
    using namespace std::chrono;
    const auto bad = [&] { return UsageError("bad date " + Echo(text) + ": YYYY-MM-DD"); };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
        !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2)))
        throw bad();
    const Civil civil{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                      std::stoi(text.substr(8, 2))};
    const year_month_day date{year(civil.year), month(static_cast<unsigned>(civil.month)),
                              day(static_cast<unsigned>(civil.day))};
    if (!date.ok())
        throw bad();
    return civil;
}

// One plain frame of a command, and the board it goes to.
struct PlainFrame {
    std::string idText;
    std::string frame;
};

// What one invocation will do, decided before the port is touched.
struct Request {
    enum class Kind { Plain, Reply, Module, SetClock } kind = Kind::Plain;
    std::vector<PlainFrame> plain; // one command per board ID, in the order given
    ReplyExchange exchange;
    std::string idText;                  // the board a reply command addresses
    std::vector<int> clockIds;           // set-clock's boards, in the order given
    std::optional<LocalTime> clockGiven; // set-clock's date and time; none: each frame's now
    bool clockScan = false;              // set-clock's boards: those that answer a scan first
    std::string moduleText;
    messages::OutcomeTexts texts{};
    bool statusReport = false;
    bool json = false; // the status report as one JSON object
    CommandLabel label;
};

// The command's name as the traffic lines show it ("rf-power" -> "RF POWER"), with the board
// its first argument names, where it names one.
CommandLabel LabelFor(const std::string& command, const std::vector<std::string>& a) {
    CommandLabel label;
    for (const char c : command)
        label.what += c == '-' ? ' ' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const bool namesBoard = command != "assign-id" && command.rfind("module-", 0) != 0;
    // An ID list names its boards one by one, as each command starts.
    if (namesBoard && !a.empty() && a[0].find_first_of(",-") == std::string::npos && a[0] != "scan")
        label.boardId = ParseBoardId(a[0]);
    return label;
}

Request PlainRequest(std::string frame) {
    Request r;
    r.plain.push_back({{}, std::move(frame)});
    return r;
}

// The same command for every board of an ID list.
template <typename Build>
Request PlainRequestForEach(const std::vector<int>& ids, const Build& build) {
    Request r;
    for (const int id : ids)
        r.plain.push_back({frames::BoardIdText(id), build(id)});
    return r;
}

Request ReplyRequest(int boardId, ReplyExchange exchange, const messages::OutcomeTexts& texts,
                     bool statusReport = false) {
    Request r;
    r.kind = Request::Kind::Reply;
    r.exchange = std::move(exchange);
    r.idText = frames::BoardIdText(boardId);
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
    if (command != "status" && std::find(a.begin(), a.end(), "--json") != a.end())
        throw UsageError("--json is for status only, see --help");
    if (const auto it = kPlain.find(command); it != kPlain.end()) {
        need(1, 1);
        return PlainRequestForEach(ParseBoardIdList(a[0]), it->second);
    }
    if (command == "number") {
        need(2, 2);
        const auto ids = ParseBoardIdList(a[0]);
        const int number = ParseWhole(a[1], 0, 9999, "number");
        return PlainRequestForEach(ids, [&](int id) { return frames::SetNumber(id, number); });
    }
    if (command == "timer") {
        need(2, 2);
        const auto ids = ParseBoardIdList(a[0]);
        const auto t = ParseTime(a[1], false);
        return PlainRequestForEach(ids, [&](int id) { return frames::SetTimer(id, t[0], t[1]); });
    }
    if (command == "clock") {
        need(2, 3);
        const auto ids = ParseBoardIdList(a[0]);
        const auto t = ParseTime(a[1], true);
        const std::string format = a.size() == 3 ? a[2] : "24";
        if (format != "24" && format != "12")
            throw UsageError("bad clock format " + Echo(format) + ": 24 or 12");
        return PlainRequestForEach(
            ids, [&](int id) { return frames::SetClock(id, t[0], t[1], t[2], format == "12"); });
    }
    if (command == "assign-id") {
        need(1, 1);
        return PlainRequest(frames::AssignId(ParseBoardId(a[0])));
    }
    if (command == "set-clock") {
        if (a.size() != 1 && a.size() != 3)
            throw UsageError("'set-clock' takes IDS, or IDS YYYY-MM-DD HH:MM:SS, see --help");
        Request r;
        r.kind = Request::Kind::SetClock;
        r.clockScan = a[0] == "scan";
        if (!r.clockScan)
            r.clockIds = ParseBoardIdList(a[0]);
        r.texts = messages::kDateTime;
        if (a.size() == 3) {
            const Civil date = ParseDate(a[1]);
            const auto t = ParseTime(a[2], true);
            r.clockGiven = LocalTime{date.year,       date.month,      date.day,
                                     std::stoi(t[0]), std::stoi(t[1]), std::stoi(t[2])};
        }
        return r;
    }
    if (command == "status") {
        std::vector<std::string> rest;
        for (const auto& arg : a)
            if (arg != "--json")
                rest.push_back(arg);
        if (rest.size() != 1)
            throw UsageError("'status' takes 1 argument (and --json), see --help");
        const int id = ParseBoardId(rest[0]);
        Request r = ReplyRequest(id, StatusExchange(id), messages::kStatus, true);
        r.json = rest.size() != a.size();
        return r;
    }
    if (command == "rf-frequency") {
        need(2, 2);
        const int id = ParseBoardId(a[0]);
        return ReplyRequest(id, RfFrequencyExchange(id, ParseFrequency(a[1])),
                            messages::kRfFrequency);
    }
    if (command == "rf-power") {
        need(2, 2);
        const int id = ParseBoardId(a[0]);
        return ReplyRequest(id, RfPowerExchange(id, ParseWhole(a[1], 0, 9, "power level")),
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

// A port as the user named it.
struct PortChoice {
    std::optional<int> com; // COMn: the settings file's [Ports] section says which device
    std::string path;       // a device path, as given
};

// `source` says where a bad value came from, when not from the command line.
PortChoice ParsePort(const std::string& text, const std::string& source = "") {
    if (const auto com = ParseComName(text))
        return {*com, {}};
    if (IsNetworkPortName(text)) {
        if (!ParseNetworkPort(text))
            throw UsageError("bad port " + Echo(text) + source + ": " + kNetworkPortForms +
                             ", an IPv6 address in brackets");
        return {std::nullopt, text};
    }
    if (HasScheme(text))
        throw UsageError("bad port " + Echo(text) + source +
                         ": not a port name; network ports are " + kNetworkPortForms);
    // Any path will do, relative ones included (a simulator's link in the build tree).
    if (text.find('/') != std::string::npos)
        return {std::nullopt, text};
    throw UsageError("bad port " + Echo(text) + source +
                     ": COM1..COM8, a device path such as /dev/ttyUSB0, or a network port "
                     "(tcp://HOST:PORT, rfc2217://HOST:PORT)");
}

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
    text += ini ? Echo(*ini) : "none, so COMn is " + std::string(DefaultDeviceRule());
    text += "\n  default port   ";
    text += PortVariableSet(context) ? Echo(*context.portVariable) + " from COUNTERCTL_PORT"
                                     : std::string("COM1 (COUNTERCTL_PORT is not set)");
    return text + "\n";
}

// Every byte of a reply as a JSON string: the escapes JSON names, and a six-character escape
// "backslash u 00XX" for other control bytes, DEL and bytes above 7F (the byte's value as the
// character's code), so any reply gives valid JSON and each character stands for one byte.
std::string JsonString(std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (b < 0x20 || b >= 0x7F) {
                out += "\\u00";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string StatusJson(std::string_view reply, std::string_view idText) {
    return "{\"id\":" + JsonString(idText) +
           ",\"count\":" + JsonString(replies::DisplayNumberText(reply)) +
           ",\"brightness\":" + JsonString(replies::BrightnessText(reply[6])) +
           ",\"reply\":" + JsonString(reply) + "}";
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
           "         per board, in that order, on one open port; a port that cannot be\n"
           "         opened stops the list and names the boards not sent\n"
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
           "list of IDs, one line per board that failed). On a terminal, a command that\n"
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
    bool anyFailed = false;
    const bool manyBoards =
        request.plain.size() > 1 || request.clockIds.size() > 1 || request.clockScan;
    std::string boardIdText;  // of the board command running
    bool listStopped = false; // the port could not be opened: the rest of a list is not sent
    hooks.report = [&](const CommandResult& r) {
        clearProgress();
        if (r.outcome == Outcome::OpenFailed) {
            if (manyBoards)
                err << "board " << boardIdText << ": ";
            // The port layer's reason starts with the device path, which may be the user's own
            // text from --port.
            const std::string_view reason = r.openError;
            if (reason.substr(0, portPath.size()) == portPath)
                err << messages::kOpenComError << ": " << Echo(portPath)
                    << reason.substr(portPath.size()) << "\n";
            else
                err << messages::kOpenComError << ": " << Echo(reason) << "\n";
            status = kExitFailed;
            anyFailed = true;
            listStopped = true;
            return;
        }
        status = r.outcome == Outcome::Ok ? kExitOk : kExitFailed;
        if (request.kind == Request::Kind::Plain) {
            if (r.outcome != Outcome::Ok) {
                err << (manyBoards ? "board " + boardIdText + ": " : std::string())
                    << "not sent, the port failed while writing\n";
                anyFailed = true;
            }
            return;
        }
        if (request.kind == Request::Kind::SetClock && manyBoards)
            return; // one line per board with its reason, after the exchange
        if (r.outcome == Outcome::Ok && request.statusReport) {
            if (request.json) {
                out << StatusJson(r.reply, r.idText) << "\n";
                return;
            }
            for (const auto& line : replies::StatusReportLines(r.reply, r.idText))
                out << line << "\n";
            return;
        }
        (r.outcome == Outcome::Ok ? out : err)
            << Trim(OutcomeText(request.texts, r.outcome)) << "\n";
    };
    // The boards of a list not reached because the port could not be opened.
    const auto notSent = [&](const std::vector<int>& ids, std::size_t from) {
        if (manyBoards && from < ids.size())
            err << "not sent: "
                << IdListText(std::vector<int>(ids.begin() + static_cast<long>(from), ids.end()))
                << "\n";
    };
    try {
        // A list opens the port once for all its boards.
        PortSession session(link, 1);
        switch (request.kind) {
        case Request::Kind::Plain: {
            std::vector<int> ids;
            for (const PlainFrame& plain : request.plain)
                ids.push_back(plain.idText.empty() ? -1 : std::stoi(plain.idText, nullptr, 16));
            for (std::size_t n = 0; n < request.plain.size() && !listStopped; ++n) {
                // A long ID list ends between two boards when the user interrupts it.
                clock.processPendingEvents();
                const PlainFrame& plain = request.plain[n];
                boardIdText = plain.idText;
                if (manyBoards)
                    hooks.label.boardId = ids[n];
                RunPlainCommand(
                    session, [&] { return plain.frame; }, hooks);
                if (listStopped)
                    notSent(ids, n + 1);
            }
            if (anyFailed)
                status = kExitFailed;
            break;
        }
        case Request::Kind::SetClock: {
            if (request.clockScan && !ScanForClocks(link, request.clockIds, out, err))
                break;
            const auto wallClock = context.wallClock ? context.wallClock : LocalTimeNow;
            std::vector<ClockBoardResult> results;
            for (std::size_t n = 0; n < request.clockIds.size() && !listStopped; ++n) {
                clock.processPendingEvents();
                const int id = request.clockIds[n];
                ClockBoardResult board;
                board.id = id;
                boardIdText = request.idText = frames::BoardIdText(id);
                hooks.label.boardId = id;
                // Each attempt takes the time as its frame is built, so neither the boards before
                // it nor its own failed attempts leave a board behind.
                ReplyExchange exchange = DateTimeExchange([id] { return id; }, {});
                exchange.composePayload = [&] {
                    const LocalTime now = request.clockGiven ? *request.clockGiven : wallClock();
                    board.sent = DateTimeText(now);
                    return DateTimePayloadAt(now);
                };
                board.result = RunReplyCommand(session, exchange, hooks);
                if (listStopped) {
                    notSent(request.clockIds, n + 1);
                    break;
                }
                results.push_back(board);
                if (manyBoards) {
                    (board.result.outcome == Outcome::Ok ? out : err)
                        << ClockBoardLine(board) << "\n";
                    out.flush();
                }
            }
            anyFailed = anyFailed || std::any_of(results.begin(), results.end(), [](const auto& b) {
                            return b.result.outcome != Outcome::Ok;
                        });
            if (manyBoards && !results.empty())
                (anyFailed ? err : out) << ClockSummary(results) << "\n";
            status = anyFailed ? kExitFailed : kExitOk;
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
