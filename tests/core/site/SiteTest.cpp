#include "core/site/Site.h"

#include "core/bus/CommandWords.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace cd::site {
namespace {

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
    ASSERT_EQ(line1.boards.size(), 4u);
    EXPECT_EQ(line1.boards[0].id, 0x03);
    EXPECT_EQ(line1.boards[0].name, "Line 3 output");
    EXPECT_EQ(line1.boards[0].place, "Hall B");
    EXPECT_EQ(line1.boards[0].group, "outputs");
    EXPECT_EQ(line1.boards[1].line, 5);
    EXPECT_EQ(line1.boards[2].name, "Gate east");
    EXPECT_EQ(line1.boards[2].place, "Hall A, north");
    EXPECT_EQ(line1.boards[2].kind, Kind::Clock);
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
    EXPECT_EQ(site.buses[0].boards[0].id, 0x03);
    EXPECT_EQ(site.buses[0].boards[0].name, "Said \"hi\"");
}

TEST(Site, WrittenSiteReadsBackTheSame) {
    const auto site = ParseSite(kSite, "site.csv");
    const auto again = ParseSite(FormatSite(site), "again.csv");
    ASSERT_EQ(again.buses.size(), site.buses.size());
    for (std::size_t b = 0; b < site.buses.size(); ++b) {
        EXPECT_EQ(again.buses[b].port, site.buses[b].port);
        ASSERT_EQ(again.buses[b].boards.size(), site.buses[b].boards.size());
        for (std::size_t i = 0; i < site.buses[b].boards.size(); ++i) {
            const auto& x = site.buses[b].boards[i];
            const auto& y = again.buses[b].boards[i];
            EXPECT_EQ(std::tie(x.id, x.name, x.kind, x.place, x.group),
                      std::tie(y.id, y.name, y.kind, y.place, y.group));
        }
    }
    EXPECT_EQ(FormatSite(again), FormatSite(site));
}

struct BadRow {
    const char* name;
    const char* rows; // after the header
    const char* message;
};

void PrintTo(const BadRow& row, std::ostream* os) {
    *os << row.name;
}

class SiteRefuses : public ::testing::TestWithParam<BadRow> {};

TEST_P(SiteRefuses, WithTheLineAndTheReason) {
    const std::string text = std::string("bus,port,id,name,kind,place,group\n") + GetParam().rows;
    try {
        ParseSite(text, "site.csv");
        FAIL() << "accepted";
    } catch (const SiteError& e) {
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
        BadRow{"NoPort", "line1,,1A,A,clock,,\n",
               "site.csv:2: bus 'line1' has no port on any of its rows"},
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
               "site.csv:2: a quote inside a field that does not start with one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Site, RefusesAHeaderThatIsNotOne) {
    EXPECT_THROW(ParseSite("line1,COM1,1A,A,clock,,\n", "s.csv"), SiteError);
    EXPECT_THROW(ParseSite("bus,id,name\n", "s.csv"), SiteError);        // no kind
    EXPECT_THROW(ParseSite("bus,id,kind,colour\n", "s.csv"), SiteError); // unknown column
    EXPECT_THROW(ParseSite("", "s.csv"), SiteError);
}

TEST(Site, ResolvesNamesGroupsAndTheWordSite) {
    const auto site = ParseSite(kSite, "site.csv");
    const Bus* line1 = site.findBus("LINE1");
    ASSERT_NE(line1, nullptr);
    EXPECT_EQ(ResolveBoards("line 3 output", &site, line1), std::vector<int>{0x03});
    EXPECT_EQ(ResolveBoards("gate EAST", &site, line1), std::vector<int>{0x1B});
    EXPECT_EQ(ResolveBoards("@clocks", &site, line1), (std::vector<int>{0x1A, 0x1B}));
    EXPECT_EQ(ResolveBoards("site", &site, line1), (std::vector<int>{0x03, 0x1A, 0x1B, 0x07}));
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
    EXPECT_EQ(two.chooseBus(""), nullptr);
    EXPECT_EQ(two.chooseBus("line2"), &two.buses[1]);
    EXPECT_EQ(two.chooseBus("line9"), nullptr);
    const auto one = ParseSite("bus,port,id,kind\nhall,COM3,05,clock\n", "one.csv");
    EXPECT_EQ(one.chooseBus(""), &one.buses[0]);
    EXPECT_EQ(BoardLabel(0x05, &one, &one.buses[0]), "05");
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
        ReadSiteFile(folder.path()); // a folder where the file should be
        FAIL() << "read a folder";
    } catch (const SiteError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot read the site file"), std::string::npos)
            << e.what();
    }
}

#ifndef _WIN32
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

TEST(Site, ADefaultFileMayBeMissingANamedOneMayNot) {
    test::PortableTempFolder folder;
    const auto missing = folder.path() + "/none.csv";
    const auto bad = folder.path() + "/bad.csv";
    const auto good = folder.path() + "/good.csv";
    test::WriteText(bad, "bus,port,id,name,kind,place,group\nhall,COM3,100,,clock,,\n");
    test::WriteText(good, "bus,port,id,name,kind,place,group\nhall,COM3,05,,clock,,\n");
    EXPECT_FALSE(LoadSite(std::nullopt, missing).has_value());
    EXPECT_FALSE(LoadSite(std::nullopt, "").has_value());
    EXPECT_THROW(LoadSite(missing, good), SiteError);     // named: must be there
    EXPECT_THROW(LoadSite(std::nullopt, bad), SiteError); // a bad default is no "no site"
    EXPECT_EQ(LoadSite(good, bad)->buses.size(), 1u);     // the named one, not the default
    EXPECT_EQ(LoadSite(std::nullopt, good)->buses.size(), 1u);
}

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
