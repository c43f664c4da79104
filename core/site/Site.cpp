#include "Site.h"

#include "core/bus/CommandWords.h"
#include "core/platform/RegularFile.h"
#include "core/settings/SettingsLocation.h"
#include "core/settings/SettingsPlatform.h"
#include "core/text/Text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace cd::site {

namespace {

// Every argument a message repeats is quoted and escaped by the one rule.
std::string Echo(std::string_view text) {
    return text::Quoted(text);
}

constexpr std::array<const char*, 7> kColumns{"bus",  "port",  "id",   "name",
                                              "kind", "place", "group"};
enum Column { kBus, kPort, kId, kName, kKind, kPlace, kGroup };

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool SameWords(std::string_view a, std::string_view b) {
    return Lower(a) == Lower(b);
}

std::string Hex2(int id) {
    return text::HexByte(static_cast<unsigned>(id));
}

int HexDigit(char c) {
    return text::HexDigitValue(c);
}

bool AllHex(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexDigit(c) >= 0; });
}

// A name that an ID list could also read as IDs ("1A", "00-0F") would make "number 1A 5" mean
// two things; so would one with a comma, an '@' in front or a reserved word.
std::optional<std::string> NameProblem(std::string_view name, const char* what) {
    if (name.find(',') != std::string_view::npos)
        return std::string(what) + " " + Echo(std::string(name)) + " holds a comma";
    if (name.front() == '@')
        return std::string(what) + " " + Echo(std::string(name)) + " starts with '@'";
    // What an ID list takes: two hexadecimal digits, or two such joined by a dash.
    const auto id = [](std::string_view t) { return t.size() == 2 && AllHex(t); };
    const auto dash = name.find('-');
    const bool idLike = dash == std::string_view::npos
                            ? id(name)
                            : id(name.substr(0, dash)) && id(name.substr(dash + 1));
    if (idLike)
        return std::string(what) + " " + Echo(std::string(name)) + " reads as a board ID";
    if (SameWords(name, "site") || SameWords(name, "scan"))
        return std::string(what) + " " + Echo(std::string(name)) + " is a reserved word";
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::string(what) + " " + Echo(std::string(name)) + " holds a control character";
    return std::nullopt;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Splits CSV text into records of fields (RFC 4180: quotes around a field, "" inside one, line
// ends inside quotes), each with the line it starts on.
struct Record {
    int line = 0;
    std::vector<std::string> fields;
    bool note = false; // blank, or a '#' line
};

class CsvReader {
public:
    CsvReader(std::string_view text, const std::string& source) : text_(text), source_(source) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") // a spreadsheet's UTF-8 mark
            text_.remove_prefix(3);
    }

    bool next(Record& record) {
        if (pos_ >= text_.size())
            return false;
        record = Record{};
        record.line = line_;
        const auto end = text_.find('\n', pos_);
        const auto firstLine = text_.substr(pos_, end == std::string_view::npos ? end : end - pos_);
        if (Trimmed(firstLine).empty() || Trimmed(firstLine).front() == '#') {
            record.note = true;
            skipLine(end);
            return true;
        }
        std::string field;
        bool quoted = false;
        bool wasQuoted = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (quoted) {
                if (c == '"' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    field += '"';
                    pos_ += 2;
                    continue;
                }
                if (c == '"') {
                    quoted = false;
                    ++pos_;
                    continue;
                }
                if (c == '\n')
                    ++line_;
                field += c;
                ++pos_;
                continue;
            }
            if (c == '"') {
                if (!Trimmed(field).empty())
                    throw SiteError(where(record.line) + "a quote inside a field that does not "
                                                         "start with one");
                field.clear();
                quoted = wasQuoted = true;
                ++pos_;
                continue;
            }
            if (c == ',') {
                record.fields.push_back(wasQuoted ? field : Trimmed(field));
                field.clear();
                wasQuoted = false;
                ++pos_;
                continue;
            }
            if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
                ++pos_;
                continue;
            }
            if (c == '\n') {
                ++pos_;
                ++line_;
                record.fields.push_back(wasQuoted ? field : Trimmed(field));
                return true;
            }
            field += c;
            ++pos_;
        }
        if (quoted)
            throw SiteError(where(record.line) + "a quoted field that never ends");
        record.fields.push_back(wasQuoted ? field : Trimmed(field));
        return true;
    }

    std::string where(int line) const { return source_ + ":" + std::to_string(line) + ": "; }

private:
    void skipLine(std::size_t end) {
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        ++line_;
    }

    std::string_view text_;
    const std::string& source_;
    std::size_t pos_ = 0;
    int line_ = 1;
};

std::string Quoted(const std::string& field) {
    if (field.find_first_of(",\"\n\r") == std::string::npos && Trimmed(field) == field &&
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
    return "up-counter";
}

std::optional<Kind> ParseKind(std::string_view text) {
    std::string word;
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

const Bus* Site::findBus(std::string_view name) const {
    for (const auto& bus : buses)
        if (SameWords(bus.name, name))
            return &bus;
    return nullptr;
}

const Bus* Site::chooseBus(std::string_view name) const {
    if (!name.empty())
        return findBus(name);
    return buses.size() == 1 ? &buses.front() : nullptr;
}

const Board* Site::findName(std::string_view name) const {
    for (const auto& bus : buses)
        for (const auto& board : bus.boards)
            if (!board.name.empty() && SameWords(board.name, name))
                return &board;
    return nullptr;
}

const Board* Site::findId(const Bus& bus, int id) const {
    for (const auto& board : bus.boards)
        if (board.id == id)
            return &board;
    return nullptr;
}

Site ParseSite(std::string_view text, const std::string& source) {
    CsvReader reader(text, source);
    Record record;
    std::array<int, kColumns.size()> at{};
    at.fill(-1);
    bool header = false;
    Site site;
    struct Seen {
        std::string bus;
        int line;
    };
    std::vector<std::pair<std::string, Seen>> names; // lower-case name -> where it is
    std::vector<int> portLine;                       // per bus: the row that gave its port
    while (reader.next(record)) {
        if (record.note)
            continue;
        const auto where = reader.where(record.line);
        if (!header) {
            for (std::size_t i = 0; i < record.fields.size(); ++i) {
                const auto name = Lower(record.fields[i]);
                const auto it = std::find(kColumns.begin(), kColumns.end(), name);
                if (it == kColumns.end())
                    throw SiteError(where + "the header names an unknown column " +
                                    Echo(record.fields[i]) +
                                    "; the columns are bus,port,id,name,kind,place,group");
                auto& slot = at[static_cast<std::size_t>(it - kColumns.begin())];
                if (slot >= 0)
                    throw SiteError(where + "the header names the column " + Echo(name) + " twice");
                slot = static_cast<int>(i);
            }
            for (const Column needed : {kBus, kId, kKind})
                if (at[needed] < 0)
                    throw SiteError(where + "the header has no column " + Echo(kColumns[needed]) +
                                    "; the first row is bus,port,id,name,kind,place,group");
            header = true;
            continue;
        }
        if (record.fields.size() != static_cast<std::size_t>(std::count_if(
                                        at.begin(), at.end(), [](int i) { return i >= 0; })))
            throw SiteError(
                where + std::to_string(record.fields.size()) + " fields where the " +
                "header names " +
                std::to_string(std::count_if(at.begin(), at.end(), [](int i) { return i >= 0; })));
        const auto field = [&](Column c) {
            return at[c] < 0 ? std::string() : record.fields[static_cast<std::size_t>(at[c])];
        };
        const auto busName = field(kBus);
        if (busName.empty())
            throw SiteError(where + "no bus named");
        if (const auto problem = NameProblem(busName, "the bus name"))
            throw SiteError(where + *problem);

        // Spreadsheets drop leading zeros ("03" comes back as "3"): any run of hexadecimal
        // digits is taken by its value.
        const auto idText = field(kId);
        if (!AllHex(idText))
            throw SiteError(where + "bad board ID " + Echo(idText) +
                            ": two hexadecimal digits, 00 to FF");
        const auto digits = idText.find_first_not_of('0');
        if (digits != std::string::npos && idText.size() - digits > 2)
            throw SiteError(where + "board ID " + Echo(idText) + " is above FF");
        int id = 0;
        for (const char c : idText)
            id = id * 16 + HexDigit(c);

        const auto kindText = field(kKind);
        const auto kind = ParseKind(kindText);
        if (!kind)
            throw SiteError(where + "unknown kind " + Echo(kindText) +
                            "; the kinds are up-counter, up-down-counter, clock and timer");

        Board board{id, field(kName), *kind, field(kPlace), field(kGroup), record.line};
        if (!board.name.empty())
            if (const auto problem = NameProblem(board.name, "the name"))
                throw SiteError(where + *problem);
        if (!board.group.empty()) {
            if (board.group.front() == '@')
                board.group.erase(0, 1);
            if (board.group.empty() || board.group.find(',') != std::string::npos)
                throw SiteError(where + "bad group " + Echo(field(kGroup)));
        }

        auto it = std::find_if(site.buses.begin(), site.buses.end(),
                               [&](const Bus& b) { return SameWords(b.name, busName); });
        if (it == site.buses.end()) {
            site.buses.push_back(Bus{busName, {}, {}});
            portLine.push_back(0);
            it = site.buses.end() - 1;
        }
        Bus& bus = *it;
        const auto index = static_cast<std::size_t>(it - site.buses.begin());
        const auto port = field(kPort);
        if (!port.empty()) {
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
            const auto key = Lower(board.name);
            for (const auto& [name, seen] : names)
                if (name == key)
                    throw SiteError(where + "the name " + Echo(board.name) +
                                    " is given already (line " + std::to_string(seen.line) + ")");
            names.push_back({key, Seen{bus.name, record.line}});
        }
        bus.boards.push_back(std::move(board));
    }
    if (!header)
        throw SiteError(source + ": no header row; the first row is "
                                 "bus,port,id,name,kind,place,group");
    for (std::size_t i = 0; i < site.buses.size(); ++i)
        if (site.buses[i].port.empty())
            throw SiteError(reader.where(site.buses[i].boards.front().line) + "bus " +
                            Echo(site.buses[i].name) + " has no port on any of its rows");
    return site;
}

Site ReadSiteFile(const std::string& path) {
    const auto read = ReadRegularFile(path);
    if (read.status == RegularFileRead::Status::Missing)
        throw SiteError("no site file " + Echo(path));
    if (read.status != RegularFileRead::Status::Ok)
        throw SiteError("cannot read the site file " + Echo(path) + ": " + read.reason);
    return ParseSite(read.content, path);
}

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
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/counter-display/site.csv";
#endif
}

std::string SystemSiteFile() {
    return CD_SYSTEM_SITE_FILE;
}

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

std::string FormatSite(const Site& site) {
    std::string out = "bus,port,id,name,kind,place,group\n";
    for (const auto& bus : site.buses) {
        bool first = true;
        for (const auto& board : bus.boards) {
            out += Quoted(bus.name) + "," + (first ? Quoted(bus.port) : std::string()) + "," +
                   Hex2(board.id) + "," + Quoted(board.name) + "," + KindWord(board.kind) + "," +
                   Quoted(board.place) + "," + Quoted(board.group) + "\n";
            first = false;
        }
    }
    return out;
}

namespace {

// The folder part of `path` with its separators, "" for none.
std::string FolderPart(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Windows names a folder in any case, with either separator.
bool SameFolder(const std::string& a, const std::string& b) {
#ifdef _WIN32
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
    if (!own.empty() && !folder.empty() && SameFolder(folder, FolderPart(own)) &&
        !PathExists(folder))
        CreateSettingsFolder(own);
}

} // namespace

void WriteSiteFile(const std::string& path, const Site& site, bool replace) {
    if (!replace && PathExists(path))
        throw SiteError("the site file " + Echo(path) + " is there already (--force replaces it)");
    MakeUserSiteFolder(path);
    try {
        ReplaceProfile(path, FormatSite(site), 0644, path);
    } catch (const std::runtime_error& e) {
        throw SiteError(std::string("cannot write the site file: ") + e.what());
    }
}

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
            if (!any)
                throw words::UsageError("no board of bus " + Echo(bus->name) + " is in group " +
                                        Echo(group));
        } else if (const Board* board = site->findName(item)) {
            if (site->findId(*bus, board->id) != board)
                throw words::UsageError("board " + Echo(item) + " is not on bus " +
                                        Echo(bus->name));
            ids.push_back(board->id);
        } else {
            try {
                const auto some = words::ParseBoardIdList(item);
                ids.insert(ids.end(), some.begin(), some.end());
            } catch (const words::UsageError&) {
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

std::string BoardLabel(int id, const Site* site, const Bus* bus) {
    const Board* board = site && bus ? site->findId(*bus, id) : nullptr;
    if (!board || board->name.empty())
        return Hex2(id);
    return Hex2(id) + "  " + board->name;
}

} // namespace cd::site
