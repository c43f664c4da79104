/*
 * Turns a CSV table of boards into a Site of buses and boards, writes one back, merges a bus scan
 * into it and resolves lists of boards against it. Reading goes one way: the bytes become UTF-8,
 * ReadHeader settles separator and column positions, then ParseSite checks each row against those
 * before it and throws SiteError at the first it cannot accept. Saving formats the site and parses
 * the result again before the disk is touched, so the reader's rules bind the writer too. Lookups
 * of bus, board and group names go through Folded. Nothing mutable is shared between calls; what
 * the reader skips or reinterprets is told in the site's notes.
 */
#include "Site.h"

#include "SiteFile.h"
#include "core/bus/CommandWords.h"
#include "core/platform/RegularFile.h"
#include "core/settings/SettingsLocation.h"
#include "core/settings/SettingsPlatform.h"
#include "core/text/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <tuple>

namespace cd::site {

namespace {

// Every argument a message repeats is quoted and escaped by the one rule.
std::string Echo(std::string_view text) {
    // text::Quoted is for messages; the plain Quoted further down writes CSV cells. The two must
    // not be swapped.
    return text::Quoted(text);
}

// The order here is the order of the columns in a written file; a file that is read may have them
// in any order.
constexpr std::array<const char*, 7> kColumns{"bus",  "port",  "id",   "name",
                                              "kind", "place", "group"};
// These index kColumns, Columns and the rows of RowOf, so they must keep the order of the words
// above. A new column needs an entry in both lists and a line in RowOf.
enum Column { kBus, kPort, kId, kName, kKind, kPlace, kGroup };

// Works byte by byte, so it suits the ASCII words of ParseKind only; names with other letters go
// through Folded.
std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed: tolower is undefined for a negative char.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The simple case folding's runs: code points `first`..`last`, `stride` apart, fold to
// themselves plus `delta`.
struct FoldRun {
    char32_t first;
    char32_t last;
    // With a stride of 2 every second code point of the run folds and those between stay as they
    // are. Never 0, as Fold divides by it.
    int stride;
    int delta;
};
// Must be sorted by `first` and free of overlaps: Fold finds one candidate by binary search and
// looks at no other run.
constexpr FoldRun kFoldRuns[] = {
#include "CaseFold.inc"
};

// ASCII is answered without the table; a code point that no run covers comes back unchanged.
char32_t Fold(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    // Finds the first run that starts after `c`, so the one before it is the only one that can
    // hold `c`. With runs starting at 0xC0 and 0x100, 0xE9 finds the second and steps back to the
    // first.
    const auto* run = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                       [](char32_t v, const FoldRun& r) { return v < r.first; });
    if (run == std::begin(kFoldRuns))
        return c;
    --run;
    // Being between `first` and `last` is not enough: the code point must also lie on the stride.
    if (c > run->last || (c - run->first) % static_cast<char32_t>(run->stride) != 0)
        return c;
    // `delta` is signed and code points are not, so the sum is made in a signed type wide enough
    // for both.
    return static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta);
}

// The length of the UTF-8 sequence at `at` and its code point; 0 where it is not one (a stray
// byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8At(std::string_view text, std::size_t at, char32_t& code) {
    // As plain char, bytes from 0x80 up may be negative and would fail the comparisons below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // A continuation byte (0x80 to 0xBF) cannot lead a sequence and gets length 0.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // The size test comes before any following byte is read, which keeps byte(at + i) inside the
    // text.
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
    // AC that leaves 2; the two rounds below make it 0x82, then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The smallest code point that needs each length, indexed by the length. C0 AF decodes to
    // 0x2F, which is below 0x80, and is refused as overlong.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    // `code` is set on success only; a caller must test the length before using it.
    code = value;
    return length;
}

// The reverse of Utf8At: U+00E9 gives C3 A9 (0xE9 >> 6 is 3, 0xE9 & 0x3F is 0x29). Nothing is
// checked here, so `c` must be a valid code point already.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Text a user typed may be any bytes: those that are no UTF-8 stay as they are.
std::string Folded(std::string_view text) {
    std::string out;
    // Only a first guess: a folded letter may take more or fewer bytes than the original.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const auto length = Utf8At(text, at, code);
        if (length == 0) {
            // Moving on by a single byte lets a valid sequence right after a stray byte still be
            // folded.
            out += text[at++];
            continue;
        }
        AppendUtf8(out, Fold(code));
        at += length;
    }
    return out;
}

// One code point folds to one, and nothing is normalized or trimmed: "HALL" equals "hall", but a
// letter with its accent built in differs from the letter followed by a combining accent.
bool SameWords(std::string_view a, std::string_view b) {
    return Folded(a) == Folded(b);
}

// Where the text is no UTF-8: the first byte that is not, or npos.
std::size_t FirstNonUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const auto length = Utf8At(text, at, code);
        if (length == 0)
            return at;
        at += length;
    }
    return std::string_view::npos;
}

// Windows-1252's 0x80..0x9F; 0 where the code page leaves the byte undefined.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int LineAt(std::string_view text, std::size_t at) {
    return 1 + static_cast<int>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// The file's text as UTF-8. Spreadsheets in many European locales export in their Windows code
// page unless told otherwise; reading it as that (and saying so) keeps every board, where a
// refusal would send the technician back to an export dialog for every file. A file that is valid
// UTF-8 is never reinterpreted.
std::string AsUtf8(std::string_view text, const std::string& source,
                   std::vector<std::string>& notes) {
    // Tested first because FF and FE are letters in Windows-1252: the fallback below would
    // otherwise accept such a file and produce garbage cells.
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF")
        throw SiteError(source + ": the file is UTF-16; export it as CSV in UTF-8");
    // Left in, the mark would stick to the first header cell, and "bus" would be an unknown
    // column.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") // a spreadsheet's UTF-8 mark
        text.remove_prefix(3);
    // One bad byte anywhere switches the whole file to Windows-1252, its valid UTF-8 sequences
    // included.
    const auto bad = FirstNonUtf8(text);
    if (bad == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Outside 0x80 to 0x9F a Windows-1252 byte equals its code point (E9 is U+00E9); only
        // those 32 need the table, where 80 gives U+20AC.
        char32_t code = byte;
        if (byte >= 0x80 && byte < 0xA0)
            code = kWindows1252High[byte - 0x80];
        // 0 from the table means undefined, while a zero byte has code 0 rightly; hence the second
        // condition.
        if (code == 0 && byte != 0)
            throw SiteError(source + ":" + std::to_string(LineAt(text, at)) +
                            ": the file is neither UTF-8 nor Windows-1252 (byte " +
                            text::HexByte(byte) + "); export it as CSV in UTF-8");
        AppendUtf8(out, code);
    }
    // Names the first offending line, so the user can look there for a letter that came out wrong.
    notes.push_back(source + ": not UTF-8 (line " + std::to_string(LineAt(text, bad)) +
                    "), read as Windows-1252; export it as UTF-8 to be sure of its letters");
    return out;
}

std::string Hex2(int id) {
    return text::HexByte(static_cast<unsigned>(id));
}

// A negative result must mean "no hexadecimal digit": AllHex tests for just that, and ParseId adds
// up the values without a further test.
int HexDigit(char c) {
    return text::HexDigitValue(c);
}

// Empty text is not hexadecimal, so an empty ID cell is refused in ParseId instead of being read
// as 0.
bool AllHex(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexDigit(c) >= 0; });
}

// The words the MQTT service's topics hold where a board's name would stand
// ("counter-display/hall/module/set", ".../hall/scan", "counter-display/status"): a board of that
// name would hide them.
constexpr std::array<const char*, 3> kTopicWords{"module", "scan", "status"};

// A name that an ID list could also read as IDs ("1A", "00-0F") would make "number 1A 5" mean
// two things; so would one with a comma, an '@' in front or a reserved word.
std::optional<std::string> NameProblem(std::string_view name, const char* what) {
    // `name` must not be empty, as front() is read below; ParseSite sees to that. `what` opens the
    // sentence, and the caller puts file and line before it.
    const auto said = [&](const char* why) {
        return std::string(what) + " " + Echo(std::string(name)) + " " + why;
    };
    if (name.find(',') != std::string_view::npos)
        return said("holds a comma");
    if (name.front() == '@')
        return said("starts with '@'");
    // What an ID list takes: two hexadecimal digits, or two such joined by a dash.
    const auto id = [](std::string_view t) { return t.size() == 2 && AllHex(t); };
    // Only the first dash splits: "00-0F" is refused, while "A-1" (parts of one digit), "1A2"
    // (three digits) and "00-0F-11" (a second part too long) pass.
    const auto dash = name.find('-');
    const bool idLike = dash == std::string_view::npos
                            ? id(name)
                            : id(name.substr(0, dash)) && id(name.substr(dash + 1));
    if (idLike)
        return said("reads as a board ID");
    // ResolveBoards takes "site" for every board of the bus before it looks at names, so a board
    // called that could not be reached.
    if (SameWords(name, "site") ||
        std::any_of(kTopicWords.begin(), kTopicWords.end(),
                    [&](const char* word) { return SameWords(name, word); }))
        return said("is a reserved word");
    // Without the cast, the bytes of accented letters would count as below 0x20 wherever char is
    // signed.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return said("holds a control character");
    return std::nullopt;
}

// Blanks around a cell: what a spreadsheet keeps of a cell typed " outputs ", quoted or not, is
// never meant as part of a name.
std::string Trimmed(std::string_view text) {
    // The carriage return in the set is what makes files with CR LF line ends work: it is cut from
    // the last cell of a row. A line feed is not in it and stays, for ParseSite to refuse.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// What spreadsheets write in a cell whose formula failed.
bool SpreadsheetError(std::string_view field) {
    // Whole cells are compared, in exact case, so a name that merely contains one of these passes.
    // The numbered form is "Err:" and exactly three digits, seven characters.
    static constexpr std::array<std::string_view, 9> kErrors{"#DIV/0!", "#N/A",          "#NAME?",
                                                             "#NULL!",  "#NUM!",         "#REF!",
                                                             "#VALUE!", "#GETTING_DATA", "#SPILL!"};
    // LibreOffice writes its own numbered ones: "Err:502".
    return std::find(kErrors.begin(), kErrors.end(), field) != kErrors.end() ||
           (field.size() == 7 && field.substr(0, 4) == "Err:" &&
            std::all_of(field.begin() + 4, field.end(),
                        [](char c) { return c >= '0' && c <= '9'; }));
}

// Splits CSV text into records of fields (RFC 4180: quotes around a field, "" inside one, line
// ends inside quotes), each with the line it starts on. The separator is the one the header row
// uses: ',' or what a spreadsheet of another locale writes, ';' or a tab.
struct Record {
    // Counted from 1. A quoted cell may carry the record over further lines; messages name this
    // first one.
    int line = 0;
    // Trimmed cells. A blank record has none; a note that was read as prose has one, its whole
    // line.
    std::vector<std::string> fields;
    bool blank = false; // nothing but blanks
    bool hash = false;  // starts with '#' before any field
};

// A cursor over text it does not own: text and source name must outlive it. Copies are cheap and
// serve as trials: next() and ReadHeader read ahead in a copy and assign it back when they accept
// the result.
class CsvReader {
public:
    CsvReader(std::string_view text, const std::string& source) : text_(text), source_(&source) {}

    // Takes effect from the next record on. ReadHeader sets it on its trials, and the accepted
    // trial carries it into the rows.
    void setSeparator(char separator) { separator_ = separator; }

    // False only at the end of the text; a final line feed yields no extra empty record. Blank
    // lines and notes come out as records, for the caller to skip.
    bool next(Record& record) {
        if (pos_ >= text_.size())
            return false;
        // The caller reuses one record, so the fields and flags of the last one must go first.
        record = Record{};
        record.line = line_;
        const auto end = text_.find('\n', pos_);
        const auto firstLine = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
        const auto trimmed = Trimmed(firstLine);
        // Blank and note are judged from the first line alone, before any separator matters;
        // ReadHeader relies on that.
        record.blank = trimmed.empty();
        record.hash = !trimmed.empty() && trimmed.front() == '#';
        if (record.blank) {
            skipLine(end);
            return true;
        }
        if (!record.hash) {
            readFields(record);
            return true;
        }
        // A note is prose: a quote in it opens nothing. Its fields count only when it is one
        // line of them (a row whose first cell starts with '#').
        CsvReader trial = *this;
        // In the note `# say "hello"` the quote comes after other text, so readFields throws. That
        // is no error here: the line is then taken as prose.
        try {
            trial.readFields(record);
            // Accepts the trial when the line count grew by exactly one, or when the text ended
            // without a line feed.
            if (trial.line_ == line_ + 1 || (trial.pos_ >= text_.size() && trial.line_ == line_)) {
                *this = trial;
                return true;
            }
        } catch (const SiteError&) {
        }
        // Also replaces whatever fields the failed trial left in the record, which it shared; the
        // position needs no repair, as the trial moved only its own copy.
        record.fields = {trimmed};
        skipLine(end);
        return true;
    }

    // The prefix of row messages, such as "hall.csv:12: ".
    std::string where(int line) const { return *source_ + ":" + std::to_string(line) + ": "; }

private:
    // `end` is the position of the line feed, or npos on a last line that has none.
    void skipLine(std::size_t end) {
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        ++line_;
    }

    // Reads one record from the current position to its line feed or the end of the text.
    // `record.line` must be set already, as the errors use it.
    void readFields(Record& record) {
        std::string field;
        bool quoted = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (quoted) {
                // Must come before the test for a closing quote, or a doubled quote would end the
                // field. `"a""b"` gives a"b.
                if (c == '"' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    field += '"';
                    pos_ += 2;
                    continue;
                }
                if (c == '"') {
                    // Only the quoting ends here, not the field: blanks between the closing quote
                    // and the separator are collected and trimmed off later.
                    quoted = false;
                    ++pos_;
                    continue;
                }
                // Line feeds inside quotes count too, or the messages for later rows would name
                // the wrong line.
                if (c == '\n')
                    ++line_;
                field += c;
                ++pos_;
                continue;
            }
            if (c == '"') {
                // Blanks before an opening quote are allowed and dropped by the clear() below.
                if (!Trimmed(field).empty())
                    throw SiteError(where(record.line) +
                                    "a quote inside a field that does not start with one; put "
                                    "the whole field in quotes and double the quote inside (\"\")");
                field.clear();
                quoted = true;
                ++pos_;
                continue;
            }
            if (c == separator_) {
                record.fields.push_back(Trimmed(field));
                field.clear();
                ++pos_;
                continue;
            }
            if (c == '\n') {
                ++pos_;
                ++line_;
                // Pushed even when empty, so a row that ends in a separator has an empty last
                // cell: "a," is two fields.
                record.fields.push_back(Trimmed(field));
                return;
            }
            field += c;
            ++pos_;
        }
        // Names the line where the record starts; a missing closing quote has by then swallowed
        // the rest of the text.
        if (quoted)
            throw SiteError(where(record.line) + "a quoted field that never ends");
        // The last record of a text without a final line feed ends here.
        record.fields.push_back(Trimmed(field));
    }

    std::string_view text_;
    // A pointer, not a reference, so that a reader can be assigned, as accepting a trial requires.
    const std::string* source_;
    std::size_t pos_ = 0;
    // The number of the line at `pos_`; whatever moves past a line feed must raise it.
    int line_ = 1;
    char separator_ = ',';
};

// Writes one CSV cell, in quotes only where needed. A leading '#' needs them so that the line
// starts with a quote and next() does not take it for a note. Quotes do not preserve outer blanks,
// since the reader trims quoted cells too; WriteSiteFile's comparison catches such a value.
std::string Quoted(const std::string& field) {
    if (field.find_first_of(",;\t\"\n\r") == std::string::npos && Trimmed(field) == field &&
        (field.empty() || field.front() != '#'))
        return field;
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Each word must be one that ParseKind accepts, or a written file could not be read again.
const char* KindWord(Kind kind) {
    switch (kind) {
    case Kind::UpCounter:
        return "up-counter";
    case Kind::UpDownCounter:
        return "up-down-counter";
    case Kind::Clock:
        return "clock";
    case Kind::Timer:
        return "timer";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new kind is left out.
    return "up-counter";
}

std::optional<Kind> ParseKind(std::string_view text) {
    std::string word;
    // Blank, slash and underscore all become a dash: "Up/Down Counter" turns into
    // "up-down-counter". Two blanks in a row give two dashes and match nothing.
    for (const char c : Lower(Trimmed(text)))
        word += (c == ' ' || c == '/' || c == '_') ? '-' : c;
    if (word == "up-counter" || word == "counter" || word == "up")
        return Kind::UpCounter;
    if (word == "up-down-counter" || word == "updown-counter" || word == "up-down")
        return Kind::UpDownCounter;
    if (word == "clock")
        return Kind::Clock;
    if (word == "timer")
        return Kind::Timer;
    return std::nullopt;
}

// The pointer leads into `buses` and is good only until that vector changes; the same holds for
// the other finders.
const Bus* Site::findBus(std::string_view name) const {
    for (const auto& bus : buses)
        if (SameWords(bus.name, name))
            return &bus;
    return nullptr;
}

// Null means either an unknown name, or no name given while the site has no bus or several.
// busChoiceProblem words the case of several.
const Bus* Site::chooseBus(std::string_view name) const {
    if (!name.empty())
        return findBus(name);
    return buses.size() == 1 ? &buses.front() : nullptr;
}

// Searches all buses, which gives one answer because ParseSite refuses a name used twice anywhere
// in the site. Boards without a name are passed over, so an empty name finds none.
const Board* Site::findName(std::string_view name) const {
    for (const auto& bus : buses)
        for (const auto& board : bus.boards)
            if (!board.name.empty() && SameWords(board.name, name))
                return &board;
    return nullptr;
}

// Empty when there is no choice to make, with one bus or none.
std::string Site::busChoiceProblem() const {
    if (buses.size() < 2)
        return {};
    std::string names;
    for (const auto& bus : buses)
        names += (names.empty() ? "" : ", ") + text::Shown(bus.name);
    return "the site has " + std::to_string(buses.size()) + " buses (" + names +
           "): --bus NAME says which one";
}

// Makes the comparison of the unnamed namespace available to other files.
bool SameName(std::string_view a, std::string_view b) {
    return SameWords(a, b);
}

// An ID is unique within its bus only, hence the bus argument; another bus may have a board with
// the same number.
const Board* Site::findId(const Bus& bus, int id) const {
    for (const auto& board : bus.boards)
        if (board.id == id)
            return &board;
    return nullptr;
}

namespace {

using Columns = std::array<int, kColumns.size()>; // per column, its field in a row; -1: none

// "bus,port,id,name,kind,place,group", from the one list.
std::string ColumnList() {
    std::string out;
    for (const char* column : kColumns) {
        if (!out.empty())
            out += ',';
        out += column;
    }
    return out;
}

// The columns a header row names, or why it is no header. A cell left empty names no column
// (spreadsheets export the empty columns beside a table).
std::optional<Columns> HeaderColumns(const std::vector<std::string>& fields, std::string& why) {
    // For the header "Kind;ID;Bus", kKind gets 0, kId 1 and kBus 2, and the other columns stay at
    // -1. `why` is written only on a refusal.
    Columns at{};
    at.fill(-1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].empty())
            continue;
        const auto it = std::find_if(kColumns.begin(), kColumns.end(),
                                     [&](const char* c) { return SameWords(c, fields[i]); });
        if (it == kColumns.end()) {
            why = "the header names an unknown column " + Echo(fields[i]);
            return std::nullopt;
        }
        auto& slot = at[static_cast<std::size_t>(it - kColumns.begin())];
        if (slot >= 0) {
            why = "the header names the column " + Echo(*it) + " twice";
            return std::nullopt;
        }
        slot = static_cast<int>(i);
    }
    // Port, name, place and group may be missing; their cells then read as empty.
    for (const Column needed : {kBus, kId, kKind})
        if (at[needed] < 0) {
            why = "the header has no column " + Echo(kColumns[needed]);
            return std::nullopt;
        }
    return at;
}

// Cells were trimmed on reading, so one that holds only blanks counts as empty.
std::size_t Filled(const std::vector<std::string>& fields) {
    return static_cast<std::size_t>(std::count_if(fields.begin(), fields.end(),
                                                  [](const std::string& f) { return !f.empty(); }));
}

// Reads up to and with the header row: notes, blank lines, a title row and empty rows above it
// are passed over; the separator is the one under which the row is a header. Returns false when
// the text ends first.
bool ReadHeader(CsvReader& reader, Columns& at, std::size_t& width,
                std::vector<std::string>& notes) {
    for (;;) {
        // A copy of the reader and the record it read; the copy has moved past the row while the
        // caller's reader has not.
        struct Trial {
            CsvReader reader;
            Record record;
        };
        std::vector<Trial> trials;
        std::string refusal;
        // The order settles ties: both the search for a header and max_element below take the
        // first of equals.
        for (const char separator : {',', ';', '\t'}) {
            Trial trial{reader, {}};
            trial.reader.setSeparator(separator);
            try {
                // The end of the text does not depend on the separator, so the first trial can
                // answer for all.
                if (!trial.reader.next(trial.record))
                    return false;
            } catch (const SiteError& e) {
                // A wrong separator can make a good row fail: read with ',', the row `bus;"id"`
                // has a quote in mid-field, while ';' reads it well. The error counts only if no
                // reading succeeds.
                refusal = e.what();
                continue;
            }
            trials.push_back(std::move(trial));
        }
        if (trials.empty())
            throw SiteError(refusal);
        const Record& first = trials.front().record;
        const auto where = reader.where(first.line);
        // Any trial will do here, as blank and note do not depend on the separator.
        if (first.blank || first.hash) {
            reader = trials.front().reader;
            continue;
        }
        std::string why;
        for (auto& trial : trials)
            if (const auto columns = HeaderColumns(trial.record.fields, why)) {
                at = *columns;
                // Empty header cells are included: each row must have as many fields as the header
                // row, named or not.
                width = trial.record.fields.size();
                // Moves the caller past the header and hands over the separator that worked.
                reader = trial.reader;
                return true;
            }
        // The reading that splits the row most is the one its maker meant.
        const auto widest = std::max_element(trials.begin(), trials.end(), [](auto& a, auto& b) {
            return a.record.fields.size() < b.record.fields.size();
        });
        const auto filled = Filled(widest->record.fields);
        // Several filled cells were meant as a header, so the row is an error. A single one is a
        // title, skipped with a note; none is an empty row, skipped silently.
        if (filled > 1) {
            // Called again only for `why`, which at this point holds the complaint of the last
            // trial, not of the widest.
            HeaderColumns(widest->record.fields, why);
            throw SiteError(where + why + "; the first row (a title row above it aside) is the " +
                            "header " + ColumnList() + ", separated by ',', ';' or tabs");
        }
        if (filled == 1)
            notes.push_back(
                where + "skipped the title row " +
                Echo(*std::find_if(widest->record.fields.begin(), widest->record.fields.end(),
                                   [](const std::string& f) { return !f.empty(); })) +
                " above the header");
        reader = widest->reader;
    }
}

int ParseId(const std::string& idText, const std::string& where) {
    // Spreadsheets drop leading zeros ("03" comes back as "3") or add them ("003"): any run of
    // hexadecimal digits is taken by its value.
    if (!AllHex(idText))
        throw SiteError(where + "bad board ID " + Echo(idText) +
                        ": two hexadecimal digits, 00 to FF");
    // Only digits from the first nonzero one count: "003" has one and gives 3, "1FF" has three and
    // is refused, "000" finds none and gives 0.
    const auto digits = idText.find_first_not_of('0');
    if (digits != std::string::npos && idText.size() - digits > 2)
        throw SiteError(where + "board ID " + Echo(idText) + " is above FF");
    // At most two digits matter by now, so the value stays within 0 to 255: "1A" is 1 * 16 + 10 =
    // 26.
    int id = 0;
    for (const char c : idText)
        id = id * 16 + HexDigit(c);
    return id;
}

} // namespace

Site ParseSite(std::string_view raw, const std::string& source) {
    Site site;
    // Owns the characters the reader looks at, so it must live as long as the reader does.
    const std::string text = AsUtf8(raw, source, site.notes);
    CsvReader reader(text, source);
    Columns at{};
    std::size_t width = 0;
    if (!ReadHeader(reader, at, width, site.notes))
        throw SiteError(source + ": no header row; the first row is " + ColumnList());
    struct Seen {
        std::string bus;
        int line;
    };
    // One list for the whole site, not one per bus: a board can be named without its bus, as
    // findName does.
    std::vector<std::pair<std::string, Seen>> names; // folded name -> where it is
    // Runs parallel to site.buses: both must grow together.
    std::vector<int> portLine;                       // per bus: the row that gave its port
    // Collected so that a long tail of empty rows gives one note instead of one each.
    std::vector<int> emptyRows;
    Record record;
    while (reader.next(record)) {
        // The skips come before the field count: "# hall 2, north" has two fields and must not be
        // measured against the header. A '#' row of full width with more than its first cell
        // filled is a real row, since the first column may hold a name like "#3".
        if (record.blank)
            continue;
        // A note typed into a spreadsheet's first cell comes with the row's other cells, empty.
        if (record.hash && (record.fields.size() != width ||
                            Filled(record.fields) == (record.fields.front().empty() ? 0 : 1)))
            continue;
        if (Filled(record.fields) == 0) {
            emptyRows.push_back(record.line);
            continue;
        }
        const auto where = reader.where(record.line);
        if (record.fields.size() != width)
            throw SiteError(where + std::to_string(record.fields.size()) +
                            " fields where the header names " + std::to_string(width));
        // Comes before the cells are interpreted, so a failed formula is reported as such and not
        // as an unknown kind or a bad ID.
        for (std::size_t c = 0; c < kColumns.size(); ++c)
            if (at[c] >= 0 && SpreadsheetError(record.fields[static_cast<std::size_t>(at[c])]))
                throw SiteError(where + "the " + kColumns[c] +
                                " cell holds the spreadsheet error " +
                                record.fields[static_cast<std::size_t>(at[c])] +
                                "; fix its formula in the sheet and export again");
        // A column the header lacks reads as an empty cell, so the checks below need not know
        // which columns are there.
        const auto field = [&](Column c) {
            return at[c] < 0 ? std::string() : record.fields[static_cast<std::size_t>(at[c])];
        };
        // A cell of two lines, or with a control character in it, is no name, port or place a
        // program can show on one line or publish.
        for (std::size_t c = 0; c < kColumns.size(); ++c)
            if (at[c] >= 0 &&
                std::any_of(record.fields[static_cast<std::size_t>(at[c])].begin(),
                            record.fields[static_cast<std::size_t>(at[c])].end(), [](char ch) {
                                return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F;
                            }))
                throw SiteError(where + "the " + kColumns[c] + " cell " +
                                Echo(record.fields[static_cast<std::size_t>(at[c])]) +
                                " holds a line break or a control character; keep it to one line "
                                "of text");
        const auto busName = field(kBus);
        if (busName.empty())
            throw SiteError(where + "no bus named");
        // Reached by a row someone tried to comment out in a spreadsheet: its other cells are
        // still filled, so it was not skipped as a note.
        if (busName.front() == '#')
            throw SiteError(where + "the bus name " + Echo(busName) +
                            " starts with '#': rename the bus, or delete the row to leave it out "
                            "(a note line holds nothing beyond its first cell)");
        if (const auto problem = NameProblem(busName, "the bus name"))
            throw SiteError(where + *problem);

        const int id = ParseId(field(kId), where);
        const auto kindText = field(kKind);
        const auto kind = ParseKind(kindText);
        if (!kind)
            throw SiteError(where + "unknown kind " + Echo(kindText) +
                            "; the kinds are up-counter, up-down-counter, clock and timer");

        // The row's line is kept with the board for the message about an ID used twice.
        Board board{id, field(kName), *kind, field(kPlace), field(kGroup), record.line};
        if (!board.name.empty())
            if (const auto problem = NameProblem(board.name, "the name"))
                throw SiteError(where + *problem);
        if (!board.group.empty()) {
            // "@hall" and "hall" name the same group; it is stored, and written back, without the
            // '@'.
            if (board.group.front() == '@')
                board.group.erase(0, 1);
            // "@@g" would read back as "@g", then "g": a group is one '@' and a word.
            if (board.group.empty() || board.group.front() == '@' ||
                board.group.find(',') != std::string::npos ||
                std::any_of(board.group.begin(), board.group.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                throw SiteError(where + "bad group " + Echo(field(kGroup)) +
                                ": a word without commas, written with one '@' or none");
        }

        // "Hall" and "HALL" are one bus; the spelling of its first row is the one kept.
        auto it = std::find_if(site.buses.begin(), site.buses.end(),
                               [&](const Bus& b) { return SameWords(b.name, busName); });
        if (it == site.buses.end()) {
            site.buses.push_back(Bus{busName, {}, {}});
            portLine.push_back(0);
            // push_back may have moved the buses, so the iterator has to be taken anew.
            it = site.buses.end() - 1;
        }
        Bus& bus = *it;
        const auto index = static_cast<std::size_t>(it - site.buses.begin());
        const auto port = field(kPort);
        if (!port.empty()) {
            // The port may stand on any row of its bus, and rows without one agree with all. Ports
            // are compared exactly, so "COM3" and "com3" conflict.
            if (!bus.port.empty() && bus.port != port)
                throw SiteError(where + "bus " + Echo(bus.name) + " is on port " + Echo(bus.port) +
                                " (line " + std::to_string(portLine[index]) + "), not " +
                                Echo(port));
            if (bus.port.empty()) {
                bus.port = port;
                portLine[index] = record.line;
            }
        }
        for (const auto& other : bus.boards)
            if (other.id == id)
                throw SiteError(where + "board " + Hex2(id) + " is on bus " + Echo(bus.name) +
                                " already (line " + std::to_string(other.line) + ")");
        if (!board.name.empty()) {
            // Folded once here and stored folded, so the loop compares plain strings.
            const auto key = Folded(board.name);
            for (const auto& [name, seen] : names)
                if (name == key)
                    throw SiteError(where + "the name " + Echo(board.name) +
                                    " is given already (line " + std::to_string(seen.line) + ")");
            names.push_back({key, Seen{bus.name, record.line}});
        }
        // Must stay last, as the move empties the board that the checks above still read.
        bus.boards.push_back(std::move(board));
    }
    if (!emptyRows.empty())
        site.notes.push_back(reader.where(emptyRows.front()) + "skipped " +
                             (emptyRows.size() == 1
                                  ? std::string("an empty row")
                                  : std::to_string(emptyRows.size()) + " empty rows") +
                             " (every cell empty)");
    return site;
}

// For a file the user named: here a missing one is an error, unlike the default file in LoadSite.
Site ReadSiteFile(const std::string& path) {
    const auto read = ReadRegularFile(path);
    if (read.status == RegularFileRead::Status::Missing)
        throw SiteError("no site file " + Echo(path));
    if (read.status != RegularFileRead::Status::Ok)
        throw SiteError("cannot read the site file " + Echo(path) + ": " + read.reason);
    return ParseSite(read.content, path);
}

// Follows the folder rules of ChooseSettingsFile, so site and settings files share a folder. An
// empty result means there is no user folder, and LoadSite takes that as no site.
std::string UserSiteFile(const std::string& xdgConfigHome, const std::string& home,
                         const std::string& appData) {
#ifdef _WIN32
    (void)xdgConfigHome;
    (void)home;
    return appData.empty() ? std::string() : appData + "\\counter-display\\site.csv";
#else
    (void)appData;
    std::string base = xdgConfigHome;
    if (base.empty() || base.front() != '/')
        base = home.empty() ? std::string() : home + "/.config";
    if (base.empty())
        return {};
    // Stops at one character, so that "/" is not emptied.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/counter-display/site.csv";
#endif
}

std::string SystemSiteFile() {
    return CD_SYSTEM_SITE_FILE;
}

// A missing default file just means no site, but one that is there and cannot be read or parsed
// throws: running on without it would hide the fault.
std::optional<Site> LoadSite(const std::optional<std::string>& named,
                             const std::string& defaultFile) {
    if (named)
        return ReadSiteFile(*named);
    if (defaultFile.empty())
        return std::nullopt;
    const auto read = ReadRegularFile(defaultFile);
    if (read.status == RegularFileRead::Status::Missing)
        return std::nullopt;
    if (read.status != RegularFileRead::Status::Ok)
        throw SiteError("cannot read the site file " + Echo(defaultFile) + ": " + read.reason);
    return ParseSite(read.content, defaultFile);
}

// Built at the first call and kept until the program ends, so the reference may be held.
const std::vector<std::string>& ColumnNames() {
    static const std::vector<std::string> names(kColumns.begin(), kColumns.end());
    return names;
}

// Cells in the order of kColumns. The port is filled in for every board; FormatSite blanks the
// repeats.
std::vector<std::string> RowOf(const Bus& bus, const Board& board) {
    std::vector<std::string> row(kColumns.size());
    row[kBus] = bus.name;
    row[kPort] = bus.port;
    row[kId] = Hex2(board.id);
    row[kName] = board.name;
    row[kKind] = KindWord(board.kind);
    row[kPlace] = board.place;
    row[kGroup] = board.group;
    return row;
}

// Writes a line per board, so a bus without boards leaves no trace. WriteSiteFile then finds the
// sites unequal and refuses to save.
std::string FormatSite(const Site& site) {
    std::string out = ColumnList() + "\n";
    for (const auto& bus : site.buses) {
        bool first = true;
        for (const auto& board : bus.boards) {
            auto row = RowOf(bus, board);
            // The port once a bus, as people write it.
            if (!first)
                row[kPort].clear();
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c > 0)
                    out += ',';
                out += Quoted(row[c]);
            }
            out += "\n";
            first = false;
        }
    }
    return out;
}

namespace {

// The folder part of `path` with its separators, "" for none.
std::string FolderPart(const std::string& path) {
    // A file directly under the root, "/site.csv", gives "" as well, which MakeUserSiteFolder
    // treats as no folder to make.
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Windows names a folder in any case, with either separator.
bool SameFolder(const std::string& a, const std::string& b) {
#ifdef _WIN32
    // A comparison of the text alone: nothing is resolved, so "a\..\b" and "b" count as different
    // folders.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) {
            return c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
#else
    return a == b;
#endif
}

// The user's own site folder (%APPDATA%\counter-display, ~/.config/counter-display) is made at
// the first save into it, as the settings folder is; any other folder must be there already, so
// a mistyped one is not made.
void MakeUserSiteFolder(const std::string& path) {
    const SettingsEnvironment environment = SettingsEnvironmentOfProcess();
    const std::string own =
        UserSiteFile(environment.xdgConfigHome, environment.home, environment.appData);
    const std::string folder = FolderPart(path);
    // The full file name is passed, as CreateSettingsFolder cuts it down to the folder itself. Its
    // result is not needed: if the folder could not be made, the write that follows fails and says
    // why.
    if (!own.empty() && !folder.empty() && SameFolder(folder, FolderPart(own)) &&
        !PathExists(folder))
        CreateSettingsFolder(own);
}

// Compares exactly, case included. Board lines and notes are left out, because formatting moves
// rows and a note describes one reading of a file.
bool SameSite(const Site& a, const Site& b) {
    const auto bus = [](const Bus& x) { return std::tie(x.name, x.port); };
    const auto board = [](const Board& x) {
        return std::tie(x.id, x.name, x.kind, x.place, x.group);
    };
    // The sizes are compared first, here and for the boards below, because the element by element
    // comparison would otherwise run past the shorter list.
    if (a.buses.size() != b.buses.size())
        return false;
    for (std::size_t i = 0; i < a.buses.size(); ++i) {
        const auto& x = a.buses[i].boards;
        const auto& y = b.buses[i].boards;
        if (bus(a.buses[i]) != bus(b.buses[i]) || x.size() != y.size() ||
            !std::equal(x.begin(), x.end(), y.begin(),
                        [&](const Board& p, const Board& q) { return board(p) == board(q); }))
            return false;
    }
    return true;
}

std::string IdsText(const std::vector<int>& ids) {
    std::string out;
    for (const int id : ids) {
        if (!out.empty())
            out += ", ";
        out += Hex2(id);
    }
    return out;
}

std::string Boards(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " board" : " boards");
}

} // namespace

void WriteSiteFile(const std::string& path, const Site& site, bool replace) {
    const std::string text = FormatSite(site);
    // A site that would not read back as it is (a name the reader refuses, a group it would
    // change) is not saved: the next program to read it would refuse it or see another site.
    try {
        if (!SameSite(ParseSite(text, path), site))
            throw SiteError("it would not read back the same");
    } catch (const SiteError& e) {
        // Nothing has been written at this point, so a file already at `path` is untouched.
        throw SiteError("the site is not saved to " + Echo(path) + ": " + e.what());
    }
    try {
        // Comes before the writes, which put their file into this folder and need it to exist.
        MakeUserSiteFolder(path);
        // All file access below uses the end of a link chain, while messages keep the `path` the
        // user gave.
        const std::string target = ProfileWriteTarget(path);
        if (!replace) {
            if (!CreateNewFile(target, text, path))
                throw SiteError("the site file " + Echo(path) +
                                " is there already (--force merges into it)");
            return;
        }
        // Read for its status and permission bits only: a replaced file keeps its mode, a new one
        // gets 0644.
        const auto existing = ReadRegularFile(target);
        if (existing.status == RegularFileRead::Status::Ok)
            CheckProfileWritable(target, path);
        ReplaceProfile(target, text,
                       existing.status == RegularFileRead::Status::Ok ? existing.mode : 0644, path);
    } catch (const SiteError&) {
        // Already worded for the user, so it goes on without a second prefix. The handler below
        // turns the system layer's std::runtime_error into a SiteError, so callers have one type
        // to catch.
        throw;
    } catch (const std::runtime_error& e) {
        throw SiteError(std::string("cannot write the site file: ") + e.what());
    }
}

// Works on a copy and leaves `base` alone; `said` collects a line for each kind of change. Say the
// bus has 01, 02, 03 and the scan found 02 and 04: without `replace` the result is 01, 02, 03, 04,
// with it 02, 04.
SiteUpdate MergeScan(const Site* base, const ScanFound& found, bool replace) {
    SiteUpdate update;
    if (base) {
        // Only the buses are taken over; the notes belong to the reading of the old file.
        update.site.buses = base->buses;
    }
    auto bus = std::find_if(update.site.buses.begin(), update.site.buses.end(),
                            [&](const Bus& b) { return SameWords(b.name, found.bus); });
    if (bus == update.site.buses.end()) {
        update.site.buses.push_back(Bus{found.bus, found.port, {}});
        bus = update.site.buses.end() - 1;
    } else if (!bus->port.empty() && bus->port != found.port) {
        // Worded before the assignment below, which overwrites the old port.
        update.said.push_back("bus " + Echo(bus->name) + " moved from port " + Echo(bus->port) +
                              " to " + Echo(found.port) + ", where the scan ran");
        bus->port = found.port;
    }
    const auto answered = [&](int id) {
        return std::find(found.boards.begin(), found.boards.end(), id) != found.boards.end();
    };
    std::vector<int> missing;
    std::vector<Board> kept;
    for (const auto& board : bus->boards)
        if (answered(board.id))
            kept.push_back(board);
        else
            missing.push_back(board.id);
    // Silent boards stay in, with their places in the order; `missing` is still needed for the
    // message.
    if (!replace)
        kept = bus->boards;
    // The site's own order is the technician's (by hall, by line): new boards go after it.
    std::vector<int> added;
    std::vector<int> ids = found.boards;
    std::sort(ids.begin(), ids.end());
    // `kept` grows inside the loop, so an ID the scan lists twice is added once. New boards follow
    // in ID order.
    for (const int id : ids)
        if (std::none_of(kept.begin(), kept.end(), [&](const Board& b) { return b.id == id; })) {
            Board board;
            board.id = id;
            kept.push_back(board);
            added.push_back(id);
        }
    bus->boards = std::move(kept);
    if (!added.empty())
        update.said.push_back("added " + Boards(added.size()) + " new on bus " + Echo(bus->name) +
                              ", to be named: " + IdsText(added));
    if (!missing.empty())
        update.said.push_back((replace ? "dropped " : "kept ") + Boards(missing.size()) +
                              " that did not answer: " + IdsText(missing));
    if (replace) {
        // A copy, since the bus itself is moved from and cleared away below.
        const std::string scanned = bus->name;
        for (const auto& other : update.site.buses)
            if (other.name != scanned)
                update.said.push_back("dropped bus " + Echo(other.name) + " (" +
                                      Boards(other.boards.size()) + ")");
        // Moved out before clear(), which would destroy the bus `bus` points at.
        Bus only = std::move(*bus);
        update.site.buses.clear();
        update.site.buses.push_back(std::move(only));
    }
    return update;
}

// Without a site or a bus only plain IDs can be resolved. Otherwise each item is tried as "site",
// @group, name and then IDs. The result follows the order of the text and may repeat an ID:
// "site,01" gives 01 twice when the bus has it.
std::vector<int> ResolveBoards(const std::string& text, const Site* site, const Bus* bus) {
    if (!site || !bus)
        return words::ParseBoardIdList(text);
    std::vector<int> ids;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const auto item = Trimmed(text.substr(start, comma == text.npos ? comma : comma - start));
        if (SameWords(item, "site")) {
            for (const auto& board : bus->boards)
                ids.push_back(board.id);
        } else if (!item.empty() && item.front() == '@') {
            const auto group = item.substr(1);
            bool any = false;
            for (const auto& board : bus->boards)
                if (SameWords(board.group, group)) {
                    ids.push_back(board.id);
                    any = true;
                }
            // A group nobody is in is an error, not an empty choice, so a mistyped group does not
            // pass unnoticed.
            if (!any)
                throw words::UsageError("no board of bus " + Echo(bus->name) + " is in group " +
                                        Echo(group));
        } else if (const Board* board = site->findName(item)) {
            // Compares addresses, not IDs: if the named board is 03 on another bus and this bus
            // has its own 03, the two differ and the item is refused. `bus` must therefore be an
            // element of `site`, not a copy.
            if (site->findId(*bus, board->id) != board)
                throw words::UsageError("board " + Echo(item) + " is not on bus " +
                                        Echo(bus->name));
            ids.push_back(board->id);
        } else {
            try {
                const auto some = words::ParseBoardIdList(item);
                ids.insert(ids.end(), some.begin(), some.end());
            } catch (const words::UsageError&) {
                // Replaces the ID parser's own error, which knows nothing of names and groups.
                throw words::UsageError("no board, group or ID " + Echo(item) + " on bus " +
                                        Echo(bus->name) +
                                        " (IDs 00 to FF, a board's name, @group or site)");
            }
        }
        if (comma == text.npos)
            return ids;
        start = comma + 1;
    }
}

// Gives "1A  Gate", or "1A" alone when there is no site, no bus, no such board or no name.
std::string BoardLabel(int id, const Site* site, const Bus* bus) {
    const Board* board = site && bus ? site->findId(*bus, id) : nullptr;
    if (!board || board->name.empty())
        return Hex2(id);
    return Hex2(id) + "  " + board->name;
}

} // namespace cd::site
