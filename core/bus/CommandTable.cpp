/*
 * Maps command words to rows and builds a Request from a row and its arguments. FindCommand yields
 * the row, and the caller passes that same row back into its build function, which checks the
 * argument count, parses each argument and only then composes frames or an exchange. Bad input
 * leaves a builder as a UsageError, so no half-filled Request gets out. The help and the bus
 * window's entries are composed from the same rows, which stay constant.
 */
#include "CommandTable.h"

#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace cd::words {

namespace {

// Both bounds are inclusive. The plural follows the upper bound, so 2 and 3 read "2 to 3
// arguments" and 1 and 1 read "1 argument". Builders call this before they index the arguments.
void Need(const CommandRow& row, const std::vector<std::string>& a, std::size_t low,
          std::size_t high) {
    if (a.size() < low || a.size() > high)
        throw UsageError(text::Quoted(row.word) + " takes " +
                         (low == high ? std::to_string(low)
                                      : std::to_string(low) + " to " + std::to_string(high)) +
                         " argument" + (high == 1 ? "" : "s") + ", see --help");
}

// The same command for every board of an ID list.
template <typename Build>
Request PlainRequestForEach(const std::vector<int>& ids, const Build& build) {
    // The kind stays at its default, Plain. Frames keep the order of the IDs, and an ID listed
    // twice gets two frames.
    Request r;
    for (const int id : ids)
        r.plain.push_back({frames::BoardIdText(id), build(id)});
    return r;
}

// Shared by the commands that talk to one board and judge its reply. The exchange is taken by
// value and moved in; the caller says whether the command alters the board's settings.
Request ReplyRequest(int boardId, ReplyExchange exchange, const messages::OutcomeTexts& texts,
                     bool changesSettings) {
    Request r;
    r.kind = Request::Kind::Reply;
    r.exchange = std::move(exchange);
    r.idText = frames::BoardIdText(boardId);
    r.texts = texts;
    r.changesSettings = changesSettings;
    return r;
}

// A module command names no board, so idText stays empty. Both module commands change a setting,
// hence the fixed flag.
Request ModuleRequest(std::string text, const messages::OutcomeTexts& texts) {
    Request r;
    r.kind = Request::Kind::Module;
    r.changesSettings = true;
    r.moduleText = std::move(text);
    r.texts = texts;
    return r;
}

struct Civil {
    int year, month, day;
};

// Accepts only the exact form YYYY-MM-DD with a day that exists: 2024-02-29 passes, 2026-02-29
// does not.
Civil ParseDate(const std::string& text) {
    using namespace std::chrono;
    // Only makes the exception; each caller has to throw it.
    const auto bad = [&] { return UsageError("bad date " + text::Quoted(text) + ": YYYY-MM-DD"); };
    const auto digits = [&](std::size_t at, std::size_t count) {
        const std::string part = text.substr(at, count);
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    // The length is tested first because the later tests index and cut the text at fixed places.
    // The digit tests keep signs and blanks, which std::stoi would accept, out of the conversions
    // below.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4) || !digits(5, 2) ||
        !digits(8, 2))
        throw bad();
    const Civil civil{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                      std::stoi(text.substr(8, 2))};
    const year_month_day date{year(civil.year), month(static_cast<unsigned>(civil.month)),
                              day(static_cast<unsigned>(civil.day))};
    // The digits alone would let 2026-13-01 or 2026-02-30 through; ok() checks the month and the
    // length of that month.
    if (!date.ok())
        throw bad();
    return civil;
}

// Serves every row whose command is just a frame per board. Such a row must set frame, because the
// pointer is called for each ID without a test for null.
Request Plain(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 1, 1);
    return PlainRequestForEach(ParseBoardIdList(a[0]), row.frame);
}

// The list is parsed before the number, so with both wrong the user hears about the IDs. The
// number is held to 0..9999, the four digits the frame has room for according to the row's help.
Request Number(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 2, 2);
    const auto ids = ParseBoardIdList(a[0]);
    const int number = ParseWhole(a[1], 0, 9999, "number");
    return PlainRequestForEach(ids, [&](int id) { return frames::SetNumber(id, number); });
}

Request Timer(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 2, 2);
    const auto ids = ParseBoardIdList(a[0]);
    // Without seconds ParseTime returns exactly two parts of two digits each, so 9:05 arrives as
    // "09" and "05". Hours end at 23.
    const auto t = ParseTime(a[1], false);
    return PlainRequestForEach(ids, [&](int id) { return frames::SetTimer(id, t[0], t[1]); });
}

Request Clock(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 2, 3);
    const auto ids = ParseBoardIdList(a[0]);
    // With seconds there are exactly three parts, which makes t[0] to t[2] valid.
    const auto t = ParseTime(a[1], true);
    // A missing third argument means 24. The text is checked before use because the frame builder
    // receives only a yes or no for 12, and a typing error would otherwise pass as 24.
    const std::string format = a.size() == 3 ? a[2] : "24";
    if (format != "24" && format != "12")
        throw UsageError("bad clock format " + text::Quoted(format) + ": 24 or 12");
    return PlainRequestForEach(
        ids, [&](int id) { return frames::SetClock(id, t[0], t[1], t[2], format == "12"); });
}

// Takes a single ID, not a list. The ID is the new one rather than an address, so the frame's
// idText is left empty. The question to the user is held in the row's confirm text and is not
// asked here.
Request AssignId(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 1, 1);
    Request r;
    r.plain.push_back({{}, frames::AssignId(ParseBoardId(a[0]))});
    r.changesSettings = true;
    return r;
}

Request SetClock(const CommandRow&, const std::vector<std::string>& a) {
    // One or three arguments are valid but two are not, since a date needs its time. Need can only
    // express a range, so the count is tested here and the row goes unused.
    if (a.size() != 1 && a.size() != 3)
        throw UsageError("'set-clock' takes IDS, or IDS YYYY-MM-DD HH:MM:SS, see --help");
    Request r;
    r.kind = Request::Kind::SetClock;
    // The word scan leaves clockIds empty, as the boards are not known yet; anything else must
    // parse as an ID list.
    r.clockScan = a[0] == "scan";
    if (!r.clockScan)
        r.clockIds = ParseBoardIdList(a[0]);
    r.texts = messages::kDateTime;
    // With the IDs alone clockGiven stays empty, which stands for the current time of each frame.
    // A given moment is checked in full here, before any frame is made.
    if (a.size() == 3) {
        const Civil date = ParseDate(a[1]);
        const auto t = ParseTime(a[2], true);
        // std::stoi reads base ten by default, so a part such as "08" becomes 8 despite its
        // leading zero.
        r.clockGiven = LocalTime{date.year,       date.month,      date.day,
                                 std::stoi(t[0]), std::stoi(t[1]), std::stoi(t[2])};
    }
    return r;
}

// The flag may stand before or after the ID, so it is filtered out before the count is checked.
// For 05 --json, rest holds one entry and a holds two, and that difference switches JSON on.
Request Status(const CommandRow&, const std::vector<std::string>& a) {
    std::vector<std::string> rest;
    for (const auto& arg : a)
        if (arg != "--json")
            rest.push_back(arg);
    if (rest.size() != 1)
        throw UsageError("'status' takes 1 argument (and --json), see --help");
    const int id = ParseBoardId(rest[0]);
    // Asking for a report alters nothing on the board, so changesSettings is false.
    Request r = ReplyRequest(id, StatusExchange(id), messages::kStatus, false);
    r.statusReport = true;
    r.json = rest.size() != a.size();
    return r;
}

Request RfFrequency(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 2, 2);
    const int id = ParseBoardId(a[0]);
    // ParseFrequency returns an index and not the MHz value: 913 gives 0, 915 gives 1, 917 gives 2
    // and 919 gives 3. The exchange is built from that index.
    return ReplyRequest(id, RfFrequencyExchange(id, ParseFrequency(a[1])), messages::kRfFrequency,
                        true);
}

// ParseBoardId accepts one board only, so a list such as 00-03 is refused here even though the row
// has takesList set.
Request RfPower(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 2, 2);
    const int id = ParseBoardId(a[0]);
    return ReplyRequest(id, RfPowerExchange(id, ParseWhole(a[1], 0, 9, "power level")),
                        messages::kRfPower, true);
}

Request ModuleFrequency(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 1, 1);
    // The same index from 0 to 3 as for a board's frequency goes into the module's command.
    return ModuleRequest(frames::ModuleFrequencyCommand(ParseFrequency(a[0])),
                         messages::kModuleFrequency);
}

Request ModulePower(const CommandRow& row, const std::vector<std::string>& a) {
    Need(row, a, 1, 1);
    return ModuleRequest(frames::ModulePowerCommand(ParseWhole(a[0], 0, 9, "power level")),
                         messages::kModulePower);
}

// Each kind is one bit, so sets are joined with |: counters 1, clocks 2 and timers 4 make 7 for
// all kinds and 6 for clocks and timers.
constexpr unsigned kAllKinds = kCounters | kClocks | kTimers;
constexpr unsigned kClocksAndTimers = kClocks | kTimers;

// The rows in the order of the help. The bus window lists Number first: its field is beside the
// list.
const std::array kRows{
    CommandRow{.word = "inc",
               .arguments = "IDS",
               .label = "INC",
               .takesList = true,
               .frame = frames::Increment,
               .build = Plain,
               .busWindowPlace = 2,
               .button = "Count up",
               .buttonKinds = kCounters},
    CommandRow{.word = "dec",
               .arguments = "IDS",
               .label = "DEC",
               .takesList = true,
               .frame = frames::Decrement,
               .build = Plain,
               .busWindowPlace = 3,
               .button = "Count down",
               .buttonKinds = kCounters},
    CommandRow{.word = "up",
               .arguments = "IDS",
               .label = "UP",
               .takesList = true,
               .frame = frames::CountUp,
               .build = Plain},
    CommandRow{.word = "down",
               .arguments = "IDS",
               .label = "DOWN",
               .takesList = true,
               .frame = frames::CountDown,
               .build = Plain},
    CommandRow{.word = "reset",
               .arguments = "IDS",
               .label = "RESET",
               .takesList = true,
               .frame = frames::Reset,
               .build = Plain,
               .busWindowPlace = 4,
               .button = "Reset",
               .buttonKinds = kAllKinds},
    CommandRow{.word = "start",
               .arguments = "IDS",
               .label = "START",
               .takesList = true,
               .frame = frames::Start,
               .build = Plain,
               .busWindowPlace = 5,
               .button = "Start",
               .buttonKinds = kClocksAndTimers},
    CommandRow{.word = "stop",
               .arguments = "IDS",
               .label = "STOP",
               .takesList = true,
               .frame = frames::Stop,
               .build = Plain,
               .busWindowPlace = 6,
               .button = "Stop",
               .buttonKinds = kClocksAndTimers},
    CommandRow{.word = "number",
               .arguments = "IDS N",
               .label = "NUMBER",
               .help = "N a whole number 0..9999, sent as four digits",
               .takesList = true,
               .build = Number,
               .busWindowPlace = 1},
    CommandRow{.word = "timer",
               .arguments = "IDS HH:MM",
               .label = "TIMER",
               .takesList = true,
               .build = Timer},
    CommandRow{.word = "clock",
               .arguments = "IDS HH:MM:SS [24|12]",
               .label = "CLOCK",
               .help = "default 24",
               .takesList = true,
               .build = Clock},
    CommandRow{.word = "assign-id",
               .arguments = "NEW_ID",
               .label = "ASSIGN ID",
               .help = "every board that hears it takes the new ID;\n"
                       "asks first on a terminal, --yes from a script",
               .confirm = "Confirm to reset the ID ?",
               .build = AssignId},
    CommandRow{.word = "set-clock",
               .arguments = "IDS [YYYY-MM-DD HH:MM:SS]",
               .label = "SET CLOCK",
               .help = "default: the computer's local time as\n"
                       "each frame goes out; a list prints one line per\n"
                       "board and a summary, and exits 1 if any board did\n"
                       "not acknowledge; IDS 'scan': the boards that\n"
                       "answer a scan of 00-FF first (--expect IDS:\n"
                       "exit 1 when one of them is silent); 'site':\n"
                       "the site's clocks only, each missing one named",
               .takesList = true,
               .build = SetClock,
               .button = "Set the clock to now",
               .buttonKinds = kClocks},
    CommandRow{.word = "status",
               .arguments = "ID [--json]",
               .label = "STATUS",
               .help = "prints the board's report; --json: one JSON object\n"
                       "with id, count, brightness and the raw reply",
               .takesList = true,
               .build = Status},
    CommandRow{.word = "rf-frequency",
               .arguments = "ID 913|915|917|919",
               .label = "RF FREQUENCY",
               .takesList = true,
               .build = RfFrequency},
    CommandRow{.word = "rf-power",
               .arguments = "ID 0..9",
               .label = "RF POWER",
               .takesList = true,
               .build = RfPower},
    CommandRow{.word = "module-frequency",
               .arguments = "913|915|917|919",
               .label = "MODULE FREQUENCY",
               .build = ModuleFrequency},
    CommandRow{
        .word = "module-power", .arguments = "0..9", .label = "MODULE POWER", .build = ModulePower},
};

// Where the help's text beside a command begins.
constexpr std::size_t kHelpColumn = 31;

} // namespace

std::span<const CommandRow> CommandRows() {
    // The span refers to kRows itself, which lives as long as the program, so callers may keep it.
    return kRows;
}

// Matches the whole word, case included. The pointer leads into kRows and stays valid for the
// whole run; callers must test it for null before they use the row.
const CommandRow* FindCommand(std::string_view word) {
    const auto it = std::find_if(kRows.begin(), kRows.end(),
                                 [&](const CommandRow& row) { return row.word == word; });
    return it == kRows.end() ? nullptr : &*it;
}

// Walks the rows once, in table order. Neighbouring plain commands gather in together until a row
// of another form, or the end, writes them out as one line.
std::string CommandHelp() {
    std::string text;
    std::string together; // plain commands of one IDS, on one line
    // Does nothing when no commands are waiting, so it can be called before every other row
    // without leaving blank lines.
    const auto flush = [&] {
        if (!together.empty())
            text += "  " + together + "\n";
        together.clear();
    };
    for (const CommandRow& row : kRows) {
        const std::string usage = std::string(row.word) + " " + std::string(row.arguments);
        if (row.help.empty() && row.arguments == "IDS") {
            together += (together.empty() ? "" : " | ") + usage;
            continue;
        }
        // The waiting line must go out before this row's own text, or the help would lose the
        // order of the table.
        flush();
        std::string line = "  " + usage;
        if (row.help.empty()) {
            text += line + "\n";
            continue;
        }
        // "  number IDS N" has 14 characters and gets 17 spaces to reach column 31. The usage of
        // set-clock has 37, so its help follows after two spaces instead. The test also keeps the
        // unsigned subtraction from wrapping round.
        line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ')
                                               : std::string(2, ' ');
        std::string_view help = row.help;
        // Only the first line of help stands beside the usage; later ones are indented to the
        // column. After the last piece help becomes empty, which ends the loop, and a newline at
        // the very end adds no extra line.
        for (bool first = true; !help.empty(); first = false) {
            const auto end = help.find('\n');
            text += (first ? line : std::string(kHelpColumn, ' ')) +
                    std::string(help.substr(0, end)) + "\n";
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        }
    }
    // Writes out plain commands still waiting if they are the table's last rows.
    flush();
    return text;
}

// Only a first letter from a to z changes and hyphens stay: "rf-power" would become "Rf-power". An
// empty word is returned as it is.
std::string BusWindowText(const CommandRow& row) {
    std::string text(row.word);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

} // namespace cd::words
