/*
 * Checks how a site table in CSV form becomes buses with boards, and what is done with them
 * afterwards. Most tests parse a literal text with ParseSite and compare the result, or the exact
 * wording of the SiteError it throws. Others go on from the parsed site: names and groups are
 * resolved to board IDs on a chosen bus, a scan is merged in, and files are written, read back and
 * refused. A rule that runs through the tests is that what is written must read back the same. The
 * tests that touch the disk work in a temporary folder of their own, so they share no state but
 * the constant tables.
 */
#include "core/site/Site.h"

#include "core/bus/CommandWords.h"
#include "core/settings/SettingsPlatform.h"
#include "core/text/Text.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <tuple>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cd::site {
namespace {

// Shared by several tests, which rely on its order: line1 holds 03, 1A, 1B, 07. A bus needs its
// port on one row only; the blank port cells of line1 take COM1 from its first row. Board 1A is on
// both buses on purpose, since an ID has to be unique within its bus, while a name has to be
// unique in the whole site.
constexpr const char* kSite = "bus,port,id,name,kind,place,group\n"
                              "line1,COM1,03,Line 3 output,up-counter,Hall B,outputs\n"
                              "# the clocks of the halls\n"
                              "\n"
                              "line1,,1A,Hall clock,clock,Hall A,clocks\n"
                              "line1,COM1,1b,Gate east,Clock,\"Hall A, north\",clocks\n"
                              "line2,tcp://127.0.0.1:4001,1A,Press timer,timer,,\n"
                              "line1,,07,,up/down counter,,\n";

TEST(Site, ReadsBusesBoardsAndTheirFields) {
    const auto site = ParseSite(kSite, "site.csv");
    ASSERT_EQ(site.buses.size(), 2u);
    const auto& line1 = site.buses[0];
    EXPECT_EQ(line1.name, "line1");
    EXPECT_EQ(line1.port, "COM1");
    // Asserted rather than expected, because the lines below index into the boards and would read
    // past the end if the count were wrong.
    ASSERT_EQ(line1.boards.size(), 4u);
    EXPECT_EQ(line1.boards[0].id, 0x03);
    EXPECT_EQ(line1.boards[0].name, "Line 3 output");
    EXPECT_EQ(line1.boards[0].place, "Hall B");
    EXPECT_EQ(line1.boards[0].group, "outputs");
    // Lines are counted as they stand in the text, skipped ones too: header 1, board 03 on 2, the
    // note on 3, the blank line on 4, so Hall clock is on 5. Error messages use the same count.
    EXPECT_EQ(line1.boards[1].line, 5);
    EXPECT_EQ(line1.boards[2].name, "Gate east");
    EXPECT_EQ(line1.boards[2].place, "Hall A, north");
    EXPECT_EQ(line1.boards[2].kind, Kind::Clock);
    // The cell says "up/down counter", while the other table in these tests writes
    // "up-down-counter"; both spellings must give the same kind.
    EXPECT_EQ(line1.boards[3].kind, Kind::UpDownCounter);
    EXPECT_EQ(line1.boards[3].name, "");
    EXPECT_EQ(site.buses[1].port, "tcp://127.0.0.1:4001");
    EXPECT_EQ(site.buses[1].boards[0].kind, Kind::Timer);
}

TEST(Site, TakesWhatASpreadsheetWrites) {
    // A byte-order mark, CRLF line ends, the columns in another order, a dropped leading zero.
    const auto site = ParseSite("\xEF\xBB\xBF"
                                "ID,Bus,Kind,Port,Name\r\n"
                                "3,line1,Up-Counter,COM2,\"Said \"\"hi\"\"\"\r\n",
                                "export.csv");
    ASSERT_EQ(site.buses.size(), 1u);
    EXPECT_EQ(site.buses[0].port, "COM2");
    // The cell holds a bare "3", as is left when a spreadsheet takes 03 for a number; one digit is
    // read as hexadecimal all the same.
    EXPECT_EQ(site.buses[0].boards[0].id, 0x03);
    EXPECT_EQ(site.buses[0].boards[0].name, "Said \"hi\"");
}

TEST(Site, WrittenSiteReadsBackTheSame) {
    // The text written is not compared with kSite, which has a note, a blank line and mixed
    // spellings. What has to survive is the parsed content.
    const auto site = ParseSite(kSite, "site.csv");
    const auto again = ParseSite(FormatSite(site), "again.csv");
    ASSERT_EQ(again.buses.size(), site.buses.size());
    for (std::size_t b = 0; b < site.buses.size(); ++b) {
        EXPECT_EQ(again.buses[b].port, site.buses[b].port);
        ASSERT_EQ(again.buses[b].boards.size(), site.buses[b].boards.size());
        for (std::size_t i = 0; i < site.buses[b].boards.size(); ++i) {
            const auto& x = site.buses[b].boards[i];
            const auto& y = again.buses[b].boards[i];
            // The tie leaves out the board's line, so a row may move when the site is written, but
            // its fields may not change.
            EXPECT_EQ(std::tie(x.id, x.name, x.kind, x.place, x.group),
                      std::tie(y.id, y.name, y.kind, y.place, y.group));
        }
    }
    // Writing must settle after one pass: a site that was written and read back gives the same
    // text again, so repeated saves do not alter the file.
    EXPECT_EQ(FormatSite(again), FormatSite(site));
}

struct BadRow {
    const char* name;
    const char* rows; // after the header
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadRow. Without it a failing case would be printed as the raw bytes of the struct, which are
// pointers.
void PrintTo(const BadRow& row, std::ostream* os) {
    *os << row.name;
}

class SiteRefuses : public ::testing::TestWithParam<BadRow> {};

TEST_P(SiteRefuses, WithTheLineAndTheReason) {
    const std::string text = std::string("bus,port,id,name,kind,place,group\n") + GetParam().rows;
    try {
        ParseSite(text, "site.csv");
        // FAIL returns from the test instead of throwing, so the handler below cannot mistake it
        // for a refusal.
        FAIL() << "accepted";
    } catch (const SiteError& e) {
        // The whole message is compared, so a change to the wording, the line number or the
        // quoting of a cell has to be made in the table below too.
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SiteRefuses,
    ::testing::Values(
        BadRow{"IdAboveFF", "line1,COM1,100,A,clock,,\n", "site.csv:2: board ID '100' is above FF"},
        BadRow{"IdNotHex", "line1,COM1,1G,A,clock,,\n",
               "site.csv:2: bad board ID '1G': two hexadecimal digits, 00 to FF"},
        BadRow{"DuplicateId", "line1,COM1,1A,A,clock,,\nline1,,1a,B,clock,,\n",
               "site.csv:3: board 1A is on bus 'line1' already (line 2)"},
        BadRow{"DuplicateNameAnyCase",
               "line1,COM1,1A,Hall clock,clock,,\n"
               "line2,COM2,1B,hall CLOCK,clock,,\n",
               "site.csv:3: the name 'hall CLOCK' is given already (line 2)"},
        BadRow{"UnknownKind", "line1,COM1,1A,A,lamp,,\n",
               "site.csv:2: unknown kind 'lamp'; the kinds are up-counter, up-down-counter, "
               "clock and timer"},
        BadRow{"TooFewFields", "line1,COM1,1A,A\n",
               "site.csv:2: 4 fields where the header names 7"},
        BadRow{"TwoPortsForABus", "line1,COM1,1A,A,clock,,\nline1,COM2,1B,B,clock,,\n",
               "site.csv:3: bus 'line1' is on port 'COM1' (line 2), not 'COM2'"},
        BadRow{"PortWithAControlCharacter",
               "line1,COM\x10"
               "1,1A,A,clock,,\n",
               "site.csv:2: the port cell 'COM\\x101' holds a line break or a control character; "
               "keep it to one line of text"},
        BadRow{"PlaceOfTwoLines", "line1,COM1,1A,A,clock,\"Hall B\nnorth\",\n",
               "site.csv:2: the place cell 'Hall B\\x0Anorth' holds a line break or a control "
               "character; keep it to one line of text"},
        BadRow{"LibreOfficesOwnError", "line1,COM1,1A,A,clock,,Err:502\n",
               "site.csv:2: the group cell holds the spreadsheet error Err:502; fix its formula in "
               "the sheet and export again"},
        BadRow{"GroupWithTwoAts", "line1,COM1,1A,A,clock,,@@g\n",
               "site.csv:2: bad group '@@g': a word without commas, written with one '@' or none"},
        BadRow{"TopicWordAsName", "line1,COM1,1A,Module,clock,,\n",
               "site.csv:2: the name 'Module' is a reserved word"},
        BadRow{"NameTwiceInAnotherCaseOfUnicode",
               "line1,COM1,1A,Caf\xC3\xA9 clock,clock,,\nline1,,1B,CAF\xC3\x89 CLOCK,clock,,\n",
               "site.csv:3: the name 'CAF\xC3\x89 CLOCK' is given already (line 2)"},
        BadRow{"NeitherUtf8NorWindows1252", "line1,COM1,1A,Caf\x81,clock,,\n",
               "site.csv:2: the file is neither UTF-8 nor Windows-1252 (byte 81); export it as "
               "CSV in UTF-8"},
        BadRow{"NoteWithACommaThenAShortRow",
               "line1,COM1,1A,A,clock,,\n# a note, with a comma\n"
               "line1,COM1,1A,A,clock\n",
               "site.csv:4: 5 fields where the header names 7"},
        BadRow{"NameReadsAsId", "line1,COM1,1A,0F,clock,,\n",
               "site.csv:2: the name '0F' reads as a board ID"},
        BadRow{"NameReadsAsRange", "line1,COM1,1A,00-0f,clock,,\n",
               "site.csv:2: the name '00-0f' reads as a board ID"},
        BadRow{"NameWithComma", "line1,COM1,1A,\"Gate, east\",clock,,\n",
               "site.csv:2: the name 'Gate, east' holds a comma"},
        BadRow{"ReservedName", "line1,COM1,1A,Site,clock,,\n",
               "site.csv:2: the name 'Site' is a reserved word"},
        BadRow{"UnendedQuote", "line1,COM1,1A,\"Hall,clock,,\n",
               "site.csv:2: a quoted field that never ends"},
        BadRow{"QuoteInsideField", "line1,COM1,1A,Ha\"ll,clock,,\n",
               "site.csv:2: a quote inside a field that does not start with one; put the whole "
               "field in quotes and double the quote inside (\"\")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Site, ABusMayLeaveItsPortToTheCommandLine) {
    // One file for a laptop whose adapter is COM3 today and COM5 tomorrow.
    const auto site = ParseSite("bus,port,id,name,kind,place,group\nhall,,1A,A,clock,,\n", "s");
    ASSERT_EQ(site.buses.size(), 1u);
    // A bus without a port is valid and has an empty string there. The line below shows that
    // writing the site keeps the cell empty.
    EXPECT_EQ(site.buses[0].port, "");
    EXPECT_EQ(ParseSite(FormatSite(site), "again").buses.at(0).port, "");
}

TEST(Site, NotesBlankLinesAndEmptyRowsAreSkippedRowsAreNot) {
    const auto site = ParseSite("# the site of hall B, east side\r\n"
                                "\r\n"
                                "bus,port,id,name,kind,place,group\r\n"
                                "\r\n"
                                "  # \"a quote in a note opens nothing\r\n"
                                "# old boards,,,,,,\r\n"
                                ",,,,,,\r\n"
                                "hall,COM1,03,\" Hall clock \",clock,,\" outputs \"\r\n"
                                "   \t\r\n",
                                "s.csv");
    ASSERT_EQ(site.buses.size(), 1u);
    ASSERT_EQ(site.buses[0].boards.size(), 1u);
    // Blanks around a cell are dropped even when they stand inside the quotes, for the name and
    // the group alike.
    EXPECT_EQ(site.buses[0].boards[0].name, "Hall clock");
    EXPECT_EQ(site.buses[0].boards[0].group, "outputs");
    // Again the line in the text: two lines before the header on 3, then a blank line, two notes
    // and the empty row on 7 put the board on 8.
    EXPECT_EQ(site.buses[0].boards[0].line, 8);
    // Just the row of bare commas is reported. The '#' lines, the blank lines and the last line of
    // spaces and a tab are passed over in silence, including "# old boards,,,,,,", whose other
    // cells are empty.
    ASSERT_EQ(site.notes.size(), 1u);
    EXPECT_EQ(site.notes[0], "s.csv:7: skipped an empty row (every cell empty)");
    // A '#' row that carries a board's fields is no note: it is refused, never dropped.
    EXPECT_THROW(ParseSite("bus,port,id,name,kind,place,group\n#1,COM1,03,A,clock,,\n", "s"),
                 SiteError);
}

TEST(Site, SaysWhichBusesWhenNoneIsChosen) {
    const auto two = ParseSite(kSite, "site.csv");
    EXPECT_EQ(two.busChoiceProblem(),
              "the site has 2 buses (line1, line2): --bus NAME says which one");
    // This header has no name, place or group, so those columns may be left out. With one bus
    // there is nothing to choose, and an empty text means there is no problem to report.
    const auto one = ParseSite("bus,port,id,kind\nhall,COM3,05,clock\n", "one.csv");
    EXPECT_EQ(one.busChoiceProblem(), "");
}

TEST(Site, NamesCompareInUnicodeCaseFolding) {
    // The literal for ß is split before the "e", which is a hex digit and would otherwise be read
    // into the escape \x9F. In the last case the C still folds to c although the text is not
    // UTF-8; just the byte E9 is compared as it is.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Caf\xC3\xA9 clock", "CAF\xC3\x89 CLOCK", true}, // é É
        {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",
         true},                                                         // Σ σ
        {"\xD0\x97\xD0\xB0\xD0\xBB", "\xD0\xB7\xD0\x90\xD0\x9B", true}, // Зал зАЛ
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", false}, // simple folding keeps ß one letter
        {"Tor 1", "Tor  1", false},
        {"Caf\xE9", "caf\xE9", true}, // bytes that are no UTF-8 compare as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Site, RefusesAHeaderThatIsNotOne) {
    // The first row that counts must be the header. A board row in its place is refused and not
    // read as data, so a table exported without its header cannot lose a board unnoticed.
    EXPECT_THROW(ParseSite("line1,COM1,1A,A,clock,,\n", "s.csv"), SiteError);
    EXPECT_THROW(ParseSite("bus,id,name\n", "s.csv"), SiteError);        // no kind
    EXPECT_THROW(ParseSite("bus,id,kind,colour\n", "s.csv"), SiteError); // unknown column
    EXPECT_THROW(ParseSite("", "s.csv"), SiteError);
}

TEST(Site, ResolvesNamesGroupsAndTheWordSite) {
    const auto site = ParseSite(kSite, "site.csv");
    // Bus names are looked up without regard to case, as board names are. The pointer leads into
    // the site, which therefore has to outlive it.
    const Bus* line1 = site.findBus("LINE1");
    ASSERT_NE(line1, nullptr);
    EXPECT_EQ(ResolveBoards("line 3 output", &site, line1), std::vector<int>{0x03});
    EXPECT_EQ(ResolveBoards("gate EAST", &site, line1), std::vector<int>{0x1B});
    EXPECT_EQ(ResolveBoards("@clocks", &site, line1), (std::vector<int>{0x1A, 0x1B}));
    // The word "site" means the boards of the chosen bus, in the order of the file and not sorted
    // by ID; the 1A of line2 adds nothing.
    EXPECT_EQ(ResolveBoards("site", &site, line1), (std::vector<int>{0x03, 0x1A, 0x1B, 0x07}));
    // A list is resolved part by part in the order written: the name gives 1A, the range 00 and
    // 01, the group 03. Boards 00 and 01 are not in the site, so a plain ID is accepted without
    // being listed there.
    EXPECT_EQ(ResolveBoards("Hall clock,00-01,@outputs", &site, line1),
              (std::vector<int>{0x1A, 0x00, 0x01, 0x03}));
    // Another bus's board, an unknown word, an empty group: refused before anything is sent.
    EXPECT_THROW(ResolveBoards("Press timer", &site, line1), words::UsageError);
    EXPECT_THROW(ResolveBoards("Hall lamp", &site, line1), words::UsageError);
    EXPECT_THROW(ResolveBoards("@lamps", &site, line1), words::UsageError);
    // Without a site only IDs mean anything.
    EXPECT_EQ(ResolveBoards("00-02", nullptr, nullptr), (std::vector<int>{0, 1, 2}));
    EXPECT_THROW(ResolveBoards("Hall clock", nullptr, nullptr), words::UsageError);
}

TEST(Site, ChoosesTheOnlyBusOrTheNamedOne) {
    const auto two = ParseSite(kSite, "site.csv");
    // With two buses and no name there is no default: the null pointer makes the caller ask, where
    // a guess could send a command to the wrong hall. An unknown name gives null as well, two
    // lines down.
    EXPECT_EQ(two.chooseBus(""), nullptr);
    EXPECT_EQ(two.chooseBus("line2"), &two.buses[1]);
    EXPECT_EQ(two.chooseBus("line9"), nullptr);
    const auto one = ParseSite("bus,port,id,kind\nhall,COM3,05,clock\n", "one.csv");
    EXPECT_EQ(one.chooseBus(""), &one.buses[0]);
    // A board without a name is labelled by its two-digit ID alone.
    EXPECT_EQ(BoardLabel(0x05, &one, &one.buses[0]), "05");
    // The bus decides which name belongs to the ID: 1A is Hall clock on line1, but Press timer on
    // line2.
    EXPECT_EQ(BoardLabel(0x1A, &two, &two.buses[0]), "1A  Hall clock");
    EXPECT_EQ(BoardLabel(0x1A, nullptr, nullptr), "1A");
}

TEST(Site, FileIsReadWithTheCarefulRules) {
    test::PortableTempFolder folder;
    const auto path = folder.path() + "/site.csv";
    EXPECT_THROW(ReadSiteFile(path), SiteError); // missing
    test::WriteText(path, "bus,port,id,kind\nhall,COM3,05,clock\n");
    EXPECT_EQ(ReadSiteFile(path).buses.at(0).boards.at(0).id, 0x05);
    try {
        // On POSIX systems a folder can often be opened like a file and fails only when it is
        // read. The read error has to be reported, or the folder would look like an empty file.
        ReadSiteFile(folder.path()); // a folder where the file should be
        FAIL() << "read a folder";
    } catch (const SiteError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot read the site file"), std::string::npos)
            << e.what();
    }
}

#ifndef _WIN32
// The third argument is a Windows folder and must have no effect in this build. An XDG folder
// counts only when it is an absolute path; otherwise .config under the home folder is used.
// Slashes at its end are dropped, so the path has a single one before counter-display.
TEST(Site, LivesInTheUsersConfigurationFolder) {
    const struct {
        const char* xdg;
        const char* home;
        const char* file;
    } cases[] = {
        {"/x/cfg", "/home/ann", "/x/cfg/counter-display/site.csv"},
        {"/x/cfg//", "/home/ann", "/x/cfg/counter-display/site.csv"},
        {"relative/cfg", "/home/ann", "/home/ann/.config/counter-display/site.csv"}, // ignored
        {"", "/home/ann", "/home/ann/.config/counter-display/site.csv"},
        {"", "", ""}, // nowhere known: no site
    };
    for (const auto& c : cases)
        EXPECT_EQ(UserSiteFile(c.xdg, c.home, "C:\\Users\\ann\\AppData"), c.file) << c.xdg;
}
#endif

// LoadSite takes the file the user named, if any, and the default path. No site is an ordinary
// result only when nothing was named and the default is absent or its path is empty, as
// UserSiteFile returns it when no folder is known.
TEST(Site, ADefaultFileMayBeMissingANamedOneMayNot) {
    test::PortableTempFolder folder;
    const auto missing = folder.path() + "/none.csv";
    const auto bad = folder.path() + "/bad.csv";
    const auto good = folder.path() + "/good.csv";
    // ID 100 is above FF, so this file exists but cannot be parsed.
    test::WriteText(bad, "bus,port,id,name,kind,place,group\nhall,COM3,100,,clock,,\n");
    test::WriteText(good, "bus,port,id,name,kind,place,group\nhall,COM3,05,,clock,,\n");
    EXPECT_FALSE(LoadSite(std::nullopt, missing).has_value());
    EXPECT_FALSE(LoadSite(std::nullopt, "").has_value());
    EXPECT_THROW(LoadSite(missing, good), SiteError);     // named: must be there
    EXPECT_THROW(LoadSite(std::nullopt, bad), SiteError); // a bad default is no "no site"
    // The default is the bad file here, so this would throw if LoadSite read it although a file
    // was named.
    EXPECT_EQ(LoadSite(good, bad)->buses.size(), 1u);     // the named one, not the default
    EXPECT_EQ(LoadSite(std::nullopt, good)->buses.size(), 1u);
}

// The last argument of WriteSiteFile allows an existing file to be replaced. Without it the second
// write must throw and leave the first content as it was, which is why the file is read again
// after the refusal.
TEST(Site, AWrittenFileIsKeptUnlessReplaced) {
    test::PortableTempFolder folder;
    const auto path = folder.path() + "/site.csv";
    const Site site = ParseSite("bus,port,id,name,kind,place,group\nhall,COM3,05,A,clock,,\n", "s");
    WriteSiteFile(path, site, false);
    EXPECT_EQ(ReadSiteFile(path).buses.at(0).boards.at(0).name, "A");
    const Site other =
        ParseSite("bus,port,id,name,kind,place,group\nhall,COM3,06,B,clock,,\n", "s");
    EXPECT_THROW(WriteSiteFile(path, other, false), SiteError);
    EXPECT_EQ(ReadSiteFile(path).buses.at(0).boards.at(0).name, "A");
    WriteSiteFile(path, other, true);
    EXPECT_EQ(ReadSiteFile(path).buses.at(0).boards.at(0).name, "B");
    // A folder that is not there: an error, nothing half written.
    EXPECT_THROW(WriteSiteFile(folder.path() + "/no/such/site.csv", site, false), SiteError);
}

} // namespace
} // namespace cd::site

namespace cd::site {
namespace {

// The boards of hall are deliberately not in ID order (1A, 03, 07), so the merge tests can tell an
// order that was kept from one that was sorted.
constexpr const char* kHallSite = "bus,port,id,name,kind,place,group\n"
                                  "hall,COM1,1A,Hall clock,clock,Hall A,clocks\n"
                                  "hall,,03,Line 3,up-down-counter,Hall B,outputs\n"
                                  "hall,,07,Gate,timer,Yard,\n"
                                  "yard,COM2,05,Yard clock,clock,Yard,clocks\n";

// Joins the IDs in the order they are stored, for example "1A,03,07", so one comparison checks
// which boards are there and their order. A bus without boards gives an empty string.
std::string Ids(const Bus& bus) {
    std::string out;
    for (const auto& b : bus.boards) {
        if (!out.empty())
            out += ',';
        out += text::HexByte(static_cast<unsigned>(b.id));
    }
    return out;
}

TEST(SiteMerge, KeepsTheSiteWholeAndAddsTheNewBoards) {
    const auto base = ParseSite(kHallSite, "site.csv");
    // 07 did not answer, 2C is new; the scan ran on another port.
    const auto merged =
        MergeScan(&base, ScanFound{"HALL", "/dev/ttyUSB0", {0x2C, 0x03, 0x1A}}, false);
    const auto& site = merged.site;
    ASSERT_EQ(site.buses.size(), 2u);
    const auto& hall = site.buses[0];
    EXPECT_EQ(hall.name, "hall");
    EXPECT_EQ(hall.port, "/dev/ttyUSB0");
    EXPECT_EQ(Ids(hall), "1A,03,07,2C");
    EXPECT_EQ(std::tie(hall.boards[0].name, hall.boards[0].kind, hall.boards[0].place,
                       hall.boards[0].group),
              std::make_tuple(std::string("Hall clock"), Kind::Clock, std::string("Hall A"),
                              std::string("clocks")));
    EXPECT_EQ(hall.boards[1].kind, Kind::UpDownCounter);
    EXPECT_EQ(hall.boards[2].name, "Gate"); // missing, kept as it was
    EXPECT_EQ(hall.boards[2].kind, Kind::Timer);
    EXPECT_EQ(hall.boards[3].name, "");  // new, to be named
    EXPECT_EQ(Ids(site.buses[1]), "05"); // the other bus untouched
    EXPECT_EQ(site.buses[1].port, "COM2");
    // The messages are compared as a list, so their order counts too: the port first, then what
    // was added, then what was kept.
    EXPECT_EQ(merged.said, (std::vector<std::string>{
                               "bus 'hall' moved from port 'COM1' to '/dev/ttyUSB0', where the "
                               "scan ran",
                               "added 1 board new on bus 'hall', to be named: 2C",
                               "kept 1 board that did not answer: 07"}));
}

TEST(SiteMerge, ReplacingOutrightSaysWhatItDrops) {
    const auto base = ParseSite(kHallSite, "site.csv");
    // With true the scan decides which boards stay, but not what is known about them: 03 answered
    // and keeps its name, 1A and 07 go, and so does the whole bus yard, which was not scanned. The
    // port is the same as before, so nothing is said about it.
    const auto merged = MergeScan(&base, ScanFound{"hall", "COM1", {0x03}}, true);
    ASSERT_EQ(merged.site.buses.size(), 1u);
    EXPECT_EQ(Ids(merged.site.buses[0]), "03");
    EXPECT_EQ(merged.site.buses[0].boards[0].name, "Line 3");
    EXPECT_EQ(merged.said, (std::vector<std::string>{"dropped 2 boards that did not answer: 1A, 07",
                                                     "dropped bus 'yard' (1 board)"}));
}

TEST(SiteMerge, WithoutASiteTheScanIsTheSite) {
    const auto merged = MergeScan(nullptr, ScanFound{"line1", "COM3", {0x05, 0x01}}, false);
    ASSERT_EQ(merged.site.buses.size(), 1u);
    EXPECT_EQ(merged.site.buses[0].port, "COM3");
    // The scan found 05 before 01; with no site order to keep, the boards are put in order of ID.
    EXPECT_EQ(Ids(merged.site.buses[0]), "01,05");
    // A bus whose port the site leaves to the command line keeps it so.
    const auto portless = ParseSite("bus,port,id,kind\nhall,,05,clock\n", "s");
    // Unlike a bus that has a port, this one does not take over COM5 from the scan, since a fixed
    // port would undo the choice left to the command line.
    EXPECT_EQ(MergeScan(&portless, ScanFound{"hall", "COM5", {0x05}}, false).site.buses[0].port,
              "");
}

// Looking for the file first and writing it afterwards would let both threads find nothing and
// both write. The test repeats the race 20 times, in a new folder each round, because a single
// round may never have the two overlap.
TEST(SiteFile, OfTwoWritersWithoutForceExactlyOneSucceeds) {
    const auto site = ParseSite(kHallSite, "site.csv");
    Site other = site;
    other.buses[0].boards[0].name = "Other clock";
    for (int round = 0; round < 20; ++round) {
        test::PortableTempFolder folder;
        const auto path = folder.path() + "/site.csv";
        std::atomic<int> saved{0};
        std::atomic<int> refused{0};
        // Runs on both threads at once, hence the atomic counters. It catches SiteError alone;
        // another exception would leave the thread function and end the whole test program.
        const auto writer = [&](const Site& what) {
            try {
                WriteSiteFile(path, what, false);
                ++saved;
            } catch (const SiteError& e) {
                // The loser must be refused because the file exists. Another write error would
                // also count as one refusal and could hide a collision between the two.
                EXPECT_NE(std::string(e.what()).find("is there already"), std::string::npos)
                    << e.what();
                ++refused;
            }
        };
        // std::thread copies its arguments unless they are wrapped; std::cref passes the sites by
        // reference, which holds because both threads are joined before the sites go away.
        std::thread a(writer, std::cref(site));
        std::thread b(writer, std::cref(other));
        a.join();
        b.join();
        ASSERT_EQ(saved.load(), 1) << "round " << round;
        ASSERT_EQ(refused.load(), 1);
        // Which thread wins is left open, but the file must parse and hold one of the two sites.
        const auto name = ReadSiteFile(path).buses.at(0).boards.at(0).name;
        EXPECT_TRUE(name == "Hall clock" || name == "Other clock") << name;
    }
}

TEST(SiteFile, RefusesWhatWouldNotReadBackTheSame) {
    test::PortableTempFolder folder;
    const auto path = folder.path() + "/site.csv";
    Site site = ParseSite(kHallSite, "site.csv");
    site.buses[0].boards[0].group = "@g"; // would read back as "g"
    EXPECT_THROW(WriteSiteFile(path, site, false), SiteError);
    // The group is made valid again so that the second refusal can come from the name alone.
    site.buses[0].boards[0].group = "g";
    site.buses[0].boards[1].name = "module"; // a topic word
    EXPECT_THROW(WriteSiteFile(path, site, false), SiteError);
    // Both refusals must come before a file appears under the path, even an empty one, which would
    // block the next write without replace.
    EXPECT_FALSE(PathExists(path));
}

#ifndef _WIN32
TEST(SiteFile, IsWrittenThroughALinkAsTheSettingsFileIs) {
    test::PortableTempFolder folder;
    const auto real = folder.path() + "/real.csv";
    const auto link = folder.path() + "/site.csv";
    const auto site = ParseSite(kHallSite, "site.csv");
    WriteSiteFile(real, site, false);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // The target is relative, so it is resolved from the folder of the link and not from the
    // working directory of the test.
    ASSERT_EQ(::symlink("real.csv", link.c_str()), 0);
    auto changed = site;
    changed.buses[0].boards[0].name = "New clock";
    // Replacing has to be allowed here, because the link already leads to a file.
    WriteSiteFile(link, changed, true);
    struct stat info {};
    // lstat looks at the link itself. Had the new file simply been renamed onto the path, a
    // regular file would stand here and real.csv would still hold the old name.
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0640u); // the file's own mode kept
    EXPECT_EQ(ReadSiteFile(real).buses.at(0).boards.at(0).name, "New clock");
}
#endif

} // namespace
} // namespace cd::site
