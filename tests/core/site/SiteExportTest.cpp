#include "core/site/Site.h"

#include "boardsim/site.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <tuple>

namespace cd::site {
namespace {

std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(SITE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

// What every export of source/hall.csv holds, as the technician typed it (blanks around a cell
// are not part of it).
struct Expected {
    int id;
    const char* name;
    Kind kind;
    const char* place;
    const char* group;
};
constexpr Expected kHall[] = {
    {0x03, "Z\xC3\xA4hler Einlauf", Kind::UpCounter,
     "Halle S\xC3\xBC"
     "d",
     "outputs"},
    {0x1A, "Caf\xC3\xA9 clock", Kind::Clock,
     "Halle S\xC3\xBC"
     "d",
     "clocks"},
    {0x05, "Hall clock", Kind::Clock, "Halle Nord", "clocks"},
    {0x07, "Tor 1", Kind::UpDownCounter, "", "outputs"},
};

struct Export {
    const char* file;
    const char* note;    // a part of the one note the reader gives, or "" for none
    const char* refusal; // a part of the refusal (the fix it names), or "" for a site
};

void PrintTo(const Export& e, std::ostream* os) {
    *os << e.file;
}

class SpreadsheetExport : public ::testing::TestWithParam<Export> {};

TEST_P(SpreadsheetExport, ReadsToTheSameBoardsOrSaysWhatToChange) {
    const auto& e = GetParam();
    const std::string text = Fixture(e.file);
    ASSERT_FALSE(text.empty());
    if (*e.refusal != '\0') {
        try {
            ParseSite(text, e.file);
            FAIL() << "accepted";
        } catch (const SiteError& error) {
            EXPECT_NE(std::string(error.what()).find(e.refusal), std::string::npos) << error.what();
        }
        // The simulator refuses it too, rather than simulating other boards.
        EXPECT_FALSE(boardsim::parse_site(text, "").error.empty());
        return;
    }
    const Site site = ParseSite(text, e.file);
    ASSERT_EQ(site.buses.size(), 1u);
    EXPECT_EQ(site.buses[0].name, "hall");
    EXPECT_EQ(site.buses[0].port, "/dev/ttyUSB0");
    ASSERT_EQ(site.buses[0].boards.size(), std::size(kHall));
    for (std::size_t i = 0; i < std::size(kHall); ++i) {
        const auto& b = site.buses[0].boards[i];
        const auto& x = kHall[i];
        EXPECT_EQ(std::tie(b.id, b.name, b.kind, b.place, b.group),
                  std::make_tuple(x.id, std::string(x.name), x.kind, std::string(x.place),
                                  std::string(x.group)))
            << "board " << i;
    }
    if (*e.note == '\0') {
        EXPECT_TRUE(site.notes.empty()) << site.notes.front();
    } else {
        std::string notes;
        for (const auto& n : site.notes)
            notes += n + "\n";
        EXPECT_NE(notes.find(e.note), std::string::npos) << notes;
    }
    // The names work as names: typed in another case, they find their boards.
    EXPECT_EQ(ResolveBoards("CAF\xC3\x89 CLOCK,@Clocks", &site, &site.buses[0]),
              (std::vector<int>{0x1A, 0x1A, 0x05}));
    // The simulator reads the same file to the same boards.
    const auto sim = boardsim::parse_site(text, "");
    ASSERT_EQ(sim.error, "");
    ASSERT_EQ(sim.boards.size(), std::size(kHall));
    for (const auto& x : kHall)
        EXPECT_EQ(sim.boards.at(static_cast<std::uint8_t>(x.id)),
                  x.kind == Kind::Clock ? boardsim::Shows::clock : boardsim::Shows::counter)
            << x.id;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SpreadsheetExport,
    ::testing::Values(
        Export{"lo-comma.csv", "", ""}, Export{"lo-semicolon-quoted.csv", "", ""},
        Export{"lo-tab.csv", "", ""}, Export{"bom-comma.csv", "", ""},
        Export{"gnumeric-semicolon-crlf.csv", "", ""},
        Export{"lo-windows-1252.csv", "not UTF-8 (line 2), read as Windows-1252", ""},
        Export{"lo-title-empty-rows.csv", "skipped the title row", ""},
        Export{"gnumeric-title-empty-rows.csv", "skipped 2 empty rows", ""},
        Export{"gnumeric-utf16.csv", "", "UTF-16; export it as CSV in UTF-8"},
        Export{"lo-error-cell.csv", "",
               "lo-error-cell.csv:3: the bus cell holds the spreadsheet error #DIV/0!; fix its "
               "formula"},
        Export{"gnumeric-error-cell.csv", "",
               "gnumeric-error-cell.csv:3: the bus cell holds the spreadsheet error #DIV/0!"},
        Export{"lo-hash-bus.csv", "", ":3: the bus name '#1' starts with '#': rename the bus"},
        Export{"gnumeric-hash-bus.csv", "",
               ":3: the bus name '#1' starts with '#': rename the bus, or delete the row"}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string(info.param.file))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

// What the tool writes, the simulator reads to the same boards: with a column the simulator does
// not know too, as a column added to the site's list would be.
TEST(SiteWrittenByTheTool, IsReadBySimulatorAsItIs) {
    const Site site = ParseSite(Fixture("lo-semicolon-quoted.csv"), "export.csv");
    const std::string written = FormatSite(site);
    const auto header = written.find('\n');
    const std::string widened =
        written.substr(0, header) + ",note\n" +
        std::regex_replace(written.substr(header + 1), std::regex("\n"), ",x\n");
    for (const std::string& text : {written, widened}) {
        const auto sim = boardsim::parse_site(text, "HALL");
        ASSERT_EQ(sim.error, "") << text;
        ASSERT_EQ(sim.boards.size(), std::size(kHall));
        for (const auto& x : kHall)
            EXPECT_EQ(sim.boards.at(static_cast<std::uint8_t>(x.id)),
                      x.kind == Kind::Clock ? boardsim::Shows::clock : boardsim::Shows::counter);
    }
    EXPECT_EQ(boardsim::parse_site(written, "yard").error, "no boards on bus 'yard'");
}

} // namespace
} // namespace cd::site
