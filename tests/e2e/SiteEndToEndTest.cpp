// The site against boardsim over a real pseudo-terminal: a site saved from a scan and named by
// hand, names reaching their boards, and a silent board of the site failing scan and set-clock.
#include "Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace cd::test {
namespace {

namespace fs = std::filesystem;

const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;
const std::string kClockSyncUnit = CLOCK_SYNC_UNIT;

// A folder of the test's own, removed after it.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "site-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// An environment variable for the programs this test starts, as the unit's configuration sets it.
class Variable {
public:
    Variable(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~Variable() { unsetenv(name_); }

private:
    const char* name_;
};

TEST(SiteEndToEnd, SiteSavedFromAScanAndNamedByHandReachesTheBoardByName) {
    Simulator sim(kBoardsim, {"--ids", "03,07,1A-1F"});
    ASSERT_FALSE(sim.tty().empty());
    Folder folder;
    const std::string site = folder.file("site.csv");

    auto r = RunProgram(kCounterctl, {"--port", sim.tty(), "scan", "00-2F", "--save-site", site});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string saved = "bus,port,id,name,kind,place,group\n"
                              "bus1," +
                              sim.tty() +
                              ",03,,up-counter,,\n"
                              "bus1,,07,,up-counter,,\n"
                              "bus1,,1A,,up-counter,,\n"
                              "bus1,,1B,,up-counter,,\n"
                              "bus1,,1C,,up-counter,,\n"
                              "bus1,,1D,,up-counter,,\n"
                              "bus1,,1E,,up-counter,,\n"
                              "bus1,,1F,,up-counter,,\n";
    ASSERT_EQ(ReadText(site), saved);

    // A second save keeps the file unless told.
    r = RunProgram(kCounterctl, {"--port", sim.tty(), "scan", "00-07", "--save-site", site});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, "is there already")) << r.err;
    EXPECT_EQ(ReadText(site), saved);

    // As someone fills in a name in a text editor.
    std::string edited = saved;
    edited.replace(edited.find("bus1,,1C,,up-counter"), 20, "bus1,,1C,Line 3 output,up-counter");
    WriteText(site, edited);
    sim.drain();

    // The site's bus port is the default port.
    r = RunProgram(kCounterctl, {"--site", site, "number", "line 3 output", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = Joined(sim.drain());
    EXPECT_TRUE(Has(log, "1C DA  count 0042")) << log;
    EXPECT_FALSE(Has(log, "03 DA")) << log;

    r = RunProgram(kCounterctl, {"--site", site, "site"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "bus1\t" + sim.tty() + "\t1C\tLine 3 output\tup-counter\t\t\n"))
        << r.out;

    // --force merges into the file: the boards not scanned today and the name typed are kept.
    r = RunProgram(kCounterctl,
                   {"--port", sim.tty(), "scan", "00-07", "--save-site", site, "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(site), edited);
    // Replacing the file with what the scan found is a choice of its own, and says what it drops.
    r = RunProgram(kCounterctl,
                   {"--port", sim.tty(), "scan", "00-07", "--save-site", site, "--replace"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(site), "bus,port,id,name,kind,place,group\n"
                              "bus1," +
                                  sim.tty() +
                                  ",03,,up-counter,,\n"
                                  "bus1,,07,,up-counter,,\n");
    EXPECT_TRUE(Has(r.err, "counterctl: dropped 6 boards that did not answer: 1A, 1B, 1C, 1D, "
                           "1E, 1F\n"))
        << r.err;
}

// Over the site in use: a missing board and a new one, the other bus, kinds, places and groups.
TEST(SiteEndToEnd, SaveSiteWithForceMergesIntoTheSiteInUse) {
    Simulator sim(kBoardsim, {"--ids", "03,1A,40"});
    ASSERT_FALSE(sim.tty().empty());
    Folder folder;
    const std::string site = folder.file("site.csv");
    const std::string yard = "yard,COM5,05,Yard clock,clock,Yard,clocks\n";
    WriteText(site, "bus,port,id,name,kind,place,group\n"
                    "hall," +
                        sim.tty() +
                        ",03,Line 3 output,up-down-counter,Hall B,outputs\n"
                        "hall,,1A,Hall clock,clock,Hall A,clocks\n"
                        "hall,,1B,Gate clock,clock,Gate,clocks\n" +
                        yard);
    const auto r = RunProgram(kCounterctl, {"--site", site, "--bus", "hall", "scan", "00-4F",
                                            "--save-site", site, "--force"});
    EXPECT_EQ(r.exitCode, 1) << r.err; // 1B expected, did not answer
    EXPECT_EQ(ReadText(site), "bus,port,id,name,kind,place,group\n"
                              "hall," +
                                  sim.tty() +
                                  ",03,Line 3 output,up-down-counter,Hall B,outputs\n"
                                  "hall,,1A,Hall clock,clock,Hall A,clocks\n"
                                  "hall,,1B,Gate clock,clock,Gate,clocks\n"
                                  "hall,,40,,up-counter,,\n" +
                                  yard);
    EXPECT_TRUE(Has(r.err, "site saved to '" + site + "' (5 boards; fill in their names)\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "counterctl: kept 1 board that did not answer: 1B\n")) << r.err;
}

// Of two counterctl writing one new site file at once, exactly one saves it.
TEST(SiteEndToEnd, TwoWritersWithoutForceExactlyOneSucceeds) {
    Simulator a(kBoardsim, {"--ids", "01"});
    Simulator b(kBoardsim, {"--ids", "02"});
    ASSERT_FALSE(a.tty().empty());
    ASSERT_FALSE(b.tty().empty());
    Folder folder;
    for (int round = 0; round < 8; ++round) {
        const std::string site = folder.file("site" + std::to_string(round) + ".csv");
        const auto first =
            StartProgram(kCounterctl, {"--port", a.tty(), "scan", "00-03", "--save-site", site});
        const auto second =
            StartProgram(kCounterctl, {"--port", b.tty(), "scan", "00-03", "--save-site", site});
        const Finished x = Collect(first);
        const Finished y = Collect(second);
        ASSERT_EQ((x.exitCode == 0) + (y.exitCode == 0), 1) << x.err << y.err;
        const Finished& lost = x.exitCode == 0 ? y : x;
        EXPECT_EQ(lost.exitCode, 1);
        EXPECT_TRUE(Has(lost.err, "is there already")) << lost.err;
        const std::string saved = ReadText(site);
        EXPECT_TRUE(Has(saved, ",01,") != Has(saved, ",02,")) << saved;
    }
}

// With a site of several buses, what needs a bus refuses until --bus (or COUNTERCTL_BUS) says
// which; a bus may leave its port to --port.
TEST(SiteEndToEnd, ASiteOfSeveralBusesNeedsTheBusNamed) {
    Simulator sim(kBoardsim, {"--ids", "03,1A"});
    ASSERT_FALSE(sim.tty().empty());
    Folder folder;
    const std::string site = folder.file("site.csv");
    WriteText(site, "bus,port,id,name,kind,place,group\n"
                    "hall,,03,Line 3 output,up-counter,,\n"
                    "hall,,1A,Hall clock,clock,,\n"
                    "yard,COM5,05,Yard clock,clock,,\n");
    const std::string several =
        "counterctl: the site has 2 buses (hall, yard): --bus NAME says which one\n";
    auto r = RunProgram(kCounterctl, {"--site", site, "--port", sim.tty(), "scan"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, several);
    r = RunProgram(kCounterctl, {"--site", site, "inc", "03"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, several);
    // The bus named, its port left to the command line.
    r = RunProgram(kCounterctl, {"--site", site, "--bus", "hall", "inc", "Hall clock"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r.err, "bus 'hall' has no port in the site: --port PORT")) << r.err;
    sim.drain();
    r = RunProgram(kCounterctl,
                   {"--site", site, "--bus", "hall", "--port", sim.tty(), "inc", "Hall clock"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    {
        const Variable bus("COUNTERCTL_BUS", "hall");
        r = RunProgram(kCounterctl, {"--site", site, "--port", sim.tty(), "scan", "00-1F"});
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "1A  Hall clock  count")) << r.out;
    EXPECT_TRUE(Has(Joined(sim.drain()), "1A IN  count 0001"));
}

// A bad default site blocks what needs its names, not a command to an ID.
TEST(SiteEndToEnd, ABadDefaultSiteBlocksOnlyWhatNeedsIt) {
    Simulator sim(kBoardsim, {"--ids", "05"});
    ASSERT_FALSE(sim.tty().empty());
    Folder folder;
    fs::create_directories(folder.file("config/counter-display"));
    WriteText(folder.file("config/counter-display/site.csv"),
              "bus,port,id,name,kind\nhall,COM3,100,A,clock\n");
    const Variable config("XDG_CONFIG_HOME", folder.file("config"));
    auto r = RunProgram(kCounterctl, {"--port", sim.tty(), "inc", "05"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram(kCounterctl, {"--port", sim.tty(), "inc", "Hall clock"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r.err, "'Hall clock' needs the site, and ")) << r.err;
    EXPECT_TRUE(Has(r.err, "site.csv:2: board ID '100' is above FF")) << r.err;
    r = RunProgram(kCounterctl, {"site"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r.err, "board ID '100' is above FF")) << r.err;
}

// The site of boardsim's bus with its clock 1A silent.
class SilentClock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(sim.tty().empty());
        WriteText(site, "bus,port,id,name,kind,place,group\n"
                        "line1," +
                            sim.tty() +
                            ",03,Line 3 output,up-counter,Hall B,outputs\n"
                            "line1,,1A,Hall clock,clock,Hall A,clocks\n"
                            "line1,,1C,Gate clock,clock,,clocks\n");
    }
    Simulator sim{kBoardsim, {"--ids", "03,07,1A-1F", "--silent", "1A"}};
    Folder folder;
    std::string site = folder.file("site.csv");
};

TEST_F(SilentClock, ScanNamesTheMissingBoardAndTheNewOnesAndFails) {
    const auto r = RunProgram(kCounterctl, {"--site", site, "scan", "00-1F"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "board 1A (Hall clock): expected, did not answer\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "board 07: answered, not expected")) << r.err;
    EXPECT_FALSE(Has(r.err, "board 1C")) << r.err;
    EXPECT_TRUE(Has(r.out, "1C  Gate clock  count")) << r.out;

    // A scan of part of the bus expects only the site's boards in that part.
    const auto part = RunProgram(kCounterctl, {"--site", site, "scan", "00-0F"});
    EXPECT_EQ(part.exitCode, 0) << part.err;
    EXPECT_FALSE(Has(part.err, "did not answer")) << part.err;

    // --expect by name, without the site's other boards expected.
    const auto byName = RunProgram(
        kCounterctl, {"--port", sim.tty(), "--site", site, "scan", "00-1F", "--expect", "@clocks"});
    EXPECT_EQ(byName.exitCode, 1);
    EXPECT_TRUE(Has(byName.err, "board 1A (Hall clock): expected, did not answer")) << byName.err;
}

TEST_F(SilentClock, SetClockOnTheSiteTriesOnlyItsClocksAndNamesTheMissingOne) {
    const auto r = RunProgram(kCounterctl, {"--site", site, "set-clock", "site"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "board 1A (Hall clock): Fail to Set Date and Time")) << r.err;
    EXPECT_TRUE(Has(r.out, "board 1C (Gate clock): Set Date and Time OK")) << r.out;
    // Each log line starts with the board's ID; a time in a line may hold "03 " too.
    std::string log = "\n";
    log += Joined(sim.drain());
    EXPECT_TRUE(Has(log, "\n1C ")) << log;
    EXPECT_FALSE(Has(log, "\n03 ")) << log; // a counter, not a clock
    EXPECT_FALSE(Has(log, "\n1D ")) << log; // not the site's
}

TEST_F(SilentClock, SetClockScanWithExpectNamesTheMissingBoard) {
    const auto r = RunProgram(kCounterctl, {"--site", site, "set-clock", "scan", "--expect", "1A"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "board 1A (Hall clock): expected, did not answer the scan")) << r.err;
    EXPECT_TRUE(Has(r.out, "board 1C (Gate clock): Set Date and Time OK")) << r.out;
}

// The shipped clock-sync unit's command line, with its configuration's variables filled in.
std::vector<std::string> ClockSyncCommand(const std::map<std::string, std::string>& variables) {
    const std::string unit = ReadText(kClockSyncUnit);
    std::smatch match;
    const std::regex exec("\nExecStart=@CD_FULL_BINDIR@/counterctl ([^\n]*)\n");
    if (!std::regex_search(unit, match, exec))
        return {};
    std::vector<std::string> args;
    std::istringstream words(match[1].str());
    for (std::string word; words >> word;) {
        for (const auto& [name, value] : variables) {
            const std::string braced = "${" + name + "}";
            for (auto at = word.find(braced); at != std::string::npos; at = word.find(braced))
                word.replace(at, braced.size(), value);
        }
        args.push_back(word);
    }
    return args;
}

TEST_F(SilentClock, TheClockSyncServiceFailsWithTheMissingBoardsName) {
    const struct {
        const char* name;
        std::map<std::string, std::string> variables;
    } cases[] = {
        {"the site's clocks", {{"IDS", "site"}, {"EXPECT", ""}}},
        {"a scan expecting the clocks", {{"IDS", "scan"}, {"EXPECT", "@clocks"}}},
    };
    // The configuration's COUNTERCTL_PORT is another port: the site's own bus port is used.
    const Variable siteFile("COUNTERCTL_SITE", site);
    const Variable port("COUNTERCTL_PORT", "/dev/null");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto args = ClockSyncCommand(c.variables);
        ASSERT_FALSE(args.empty()) << "no ExecStart in " << kClockSyncUnit;
        const auto r = RunProgram(kCounterctl, args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, "board 1A (Hall clock)")) << r.err;
    }
}

TEST_F(SilentClock, TheClockSyncServiceAsShippedSetsWhateverAnswers) {
    const Variable noSite("COUNTERCTL_SITE", "");
    const Variable port("COUNTERCTL_PORT", sim.tty());
    const auto r = RunProgram(kCounterctl, ClockSyncCommand({{"IDS", "scan"}, {"EXPECT", ""}}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Set the date and time on 7 of 7 boards")) << r.out;
}

} // namespace
} // namespace cd::test
