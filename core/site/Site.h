#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The site: which boards belong on which bus, by name. People who look after many boards think
// "hall clock", not "1A", and need to know when a board that should answer does not; the site
// says both. It is one CSV file, the form a spreadsheet exports and a text editor keeps readable:
//
//   bus,port,id,name,kind,place,group
//   line1,COM1,03,Line 3 output,up-counter,Hall B,outputs
//   line1,,1A,Hall clock,clock,Hall A,clocks
//
// A bus's port is the same on every row that gives one; none of its rows may give it, and the
// port then comes from --port or the settings. Blank lines and lines starting with '#' (with no
// fields beyond the first) are notes for the reader. A name may be left empty (a site saved from
// a scan has none yet); names and groups compare without regard to case (Unicode case folding).
//
// Spreadsheets write the file in many ways, and the reader takes them: ',', ';' or a tab between
// fields (known from the header row), UTF-8 with or without a byte-order mark, or Windows-1252
// where the text is not UTF-8; blanks around a field trimmed, inside quotes too; a title row above
// the header and rows whose cells are all empty skipped. What was taken that way is said in the
// site's notes.
namespace cd::site {

enum class Kind { UpCounter, UpDownCounter, Clock, Timer };

// "up-counter", "up-down-counter", "clock", "timer": the words the file and the programs use.
const char* KindWord(Kind kind);
// Also takes the forms people write ("up/down counter", "Clock", "up counter").
std::optional<Kind> ParseKind(std::string_view text);

struct Board {
    int id = 0;
    std::string name; // may be empty: not named yet
    Kind kind = Kind::UpCounter;
    std::string place;
    std::string group;
    int line = 0; // the file's line it came from, for messages
};

struct Bus {
    std::string name;
    std::string port; // as written: COMn, a device path or a network port
    std::vector<Board> boards;
};

// A file that does not hold a site: what is wrong and where, for the user.
struct SiteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Site {
    std::vector<Bus> buses;
    // What the reader did that the user should know of (the file read as Windows-1252, a title
    // row skipped): one sentence each, for the user; never a reason to refuse.
    std::vector<std::string> notes;

    const Bus* findBus(std::string_view name) const;
    // The bus a program works on: the one named, else the site's only bus; null when the site has
    // several and none is named, or the name is not the site's.
    const Bus* chooseBus(std::string_view name) const;
    // The board of that name on any bus (names are unique in a site).
    const Board* findName(std::string_view name) const;
    // Why a program that needs a bus cannot take one from this site without --bus ("the site
    // has 3 buses (hall, yard, gate): --bus NAME says which one"); empty where chooseBus("")
    // gives one.
    std::string busChoiceProblem() const;
    const Board* findId(const Bus& bus, int id) const;
};

// The site in `text`; `source` names the file in messages ("site.csv"). Throws SiteError with the
// line number for a bad row, a duplicate ID on a bus, a duplicate name, an ID above FF.
Site ParseSite(std::string_view text, const std::string& source);

// Reads and parses a site file with the careful file rules (regular file, no blocking, a size
// cap). Throws SiteError, also when the file is missing or unreadable.
Site ReadSiteFile(const std::string& path);

// Where the site lives when no --site names it. Per user for the desktop tool and counterctl:
// $XDG_CONFIG_HOME/counter-display/site.csv (a relative one ignored, else ~/.config), on Windows
// %APPDATA%\counter-display\site.csv; empty when none of them is known. System-wide for the
// services: the install prefix's etc (/etc for the package).
std::string UserSiteFile(const std::string& xdgConfigHome, const std::string& home,
                         const std::string& appData);
std::string SystemSiteFile();

// The site in effect: the file `named` (--site) must be there and good; the default file may be
// missing (no site) but not bad. Throws SiteError.
std::optional<Site> LoadSite(const std::optional<std::string>& named,
                             const std::string& defaultFile);

// The site's columns in the file's order ("bus", "port", ...): the reader, the writer, their
// messages and counterctl's listing all take them from here, so a column is added once.
const std::vector<std::string>& ColumnNames();
// A board's fields in the order of ColumnNames(), the bus's own among them.
std::vector<std::string> RowOf(const Bus& bus, const Board& board);

// The site as its CSV file, every field quoted where it must be; ParseSite reads it back.
std::string FormatSite(const Site& site);

// Writes `site` to `path` atomically (a temporary file beside it, then a rename), so a reader
// never sees half a site; a link is written through, as the settings file is. Without `replace`
// the file is created only where nothing is: of two writers at once exactly one succeeds, the
// other gets SiteError. Throws SiteError.
void WriteSiteFile(const std::string& path, const Site& site, bool replace);

// What a scan of one bus found, to be saved as a site.
struct ScanFound {
    std::string bus;         // the bus scanned
    std::string port;        // the port it really ran on
    std::vector<int> boards; // the IDs that answered
};

// A site to save and what saving it changes, for the user.
struct SiteUpdate {
    Site site;
    std::vector<std::string> said; // "kept 2 boards that did not answer: 07, 09", ...
};

// The site `base` (null: none) with what `found` saw merged in: every bus and board of the base
// kept with its name, kind, place and group, the boards that did not answer kept as they were, the
// new ones added (unnamed up-counters), the scanned bus on the port the scan ran on (a bus whose
// port was left empty stays so). `replace`, the user's named choice: the site is the scanned bus
// alone with the boards that answered (what the base knew of them kept), and whatever that drops
// is said.
SiteUpdate MergeScan(const Site* base, const ScanFound& found, bool replace);

// The boards of `bus` an argument names: IDs and ranges ("00-0F,20"), a board's name
// ("Hall clock"), a group ("@clocks") and the word "site" for all of the bus's boards, mixed
// with commas where they hold none themselves. Without a site only IDs are taken. Throws
// cd::words::UsageError naming the part that is not understood.
std::vector<int> ResolveBoards(const std::string& text, const Site* site, const Bus* bus);

// Whether two names are the same to people: Unicode simple case folding, so "Café clock" and
// "CAFÉ CLOCK" are one name.
bool SameName(std::string_view a, std::string_view b);

// "1A  Hall clock" for a list of IDs; the bare "1A" when the board has no name.
std::string BoardLabel(int id, const Site* site, const Bus* bus);

} // namespace cd::site
