/*
 * Checks how a site table in CSV form becomes the set of boards for a simulated bus, and how a bad
 * one is refused with the line at fault. The tests share one table with two buses that both hold
 * an ID 03: choosing a bus makes it valid, taking the two together does not. The same text is
 * parsed directly and also written to a file and read through the command line options.
 */
#include "boardsim/bus.hpp"
#include "boardsim/options.hpp"
#include "boardsim/site.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace boardsim {
namespace {

const char* const kSite = "\xEF\xBB\xBF"
                          "bus,port,id,name,kind,place,group\r\n"
                          "# the hall\r\n"
                          "line1,COM1,03,\"Line 3, output\",up-counter,Hall B,outputs\r\n"
                          "line1,,1a,Hall clock,Clock,,clocks\r\n"
                          "\r\n"
                          "line2,COM2,03,Gate timer,timer,,\r\n"
                          "line2,,20,,up/down counter,,\r\n";

TEST(Site, TheBusesBoardsWithWhatTheirKindShows) {
    // The bus name is matched without regard to case, and 1a in the table gives the key 0x1A.
    const auto one = parse_site(kSite, "LINE1");
    ASSERT_EQ(one.error, "");
    EXPECT_EQ(one.boards,
              (std::map<std::uint8_t, Shows>{{0x03, Shows::counter}, {0x1A, Shows::clock}}));
    const auto two = parse_site(kSite, "line2");
    EXPECT_EQ(two.boards,
              (std::map<std::uint8_t, Shows>{{0x03, Shows::timer}, {0x20, Shows::counter}}));

    BusConfig config;
    config.present = IdSet::parse("03,1A").value();
    config.shows = one.boards;
    Bus bus(config);
    EXPECT_EQ(bus.board_count(), 2u);
    EXPECT_EQ(bus.board(0x1A)->shows, Shows::clock);
    EXPECT_EQ(bus.board(0x03)->shows, Shows::counter);
}

TEST(Site, WhatIsNoSiteIsSaidWithItsLine) {
    const struct {
        const char* name;
        const char* text;
        const char* bus;
        const char* error;
    } cases[] = {
        {"no header", "line1,COM1,03,,clock,,\n", "", "line 1: the header row is"},
        {"an ID on two buses", kSite, "", "line 6: ID 03 is there twice"},
        {"bad ID", "bus,port,id,name,kind,place,group\nl,COM1,100,,clock,,\n", "",
         "line 2: bad ID"},
        {"bad kind", "bus,port,id,name,kind,place,group\nl,COM1,01,,lamp,,\n", "",
         "line 2: bad kind"},
        {"short row", "bus,port,id,name,kind,place,group\n\nl,COM1,01\n", "", "line 3: 7 fields"},
        {"no such bus", kSite, "line9", "no boards on bus 'line9'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto site = parse_site(c.text, c.bus);
        // rfind from position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(site.error.rfind(c.error, 0), 0u) << site.error;
    }
}

TEST(Site, CommandLineTakesTheSitesBoardsAndRefusesItBesideIds) {
    // A name of its own, so runs by other users or in parallel never meet.
    const auto path = (std::filesystem::temp_directory_path() /
                       ("boardsim-site-" + std::to_string(std::random_device{}()) + ".csv"))
                          .string();
    // Binary mode keeps the \r\n endings as they are on every platform. The temporary stream
    // closes at the end of the statement, so the file is complete before it is parsed.
    std::ofstream(path, std::ios::binary) << kSite;
    auto parsed = parse_command_line({"--site", path, "--bus", "line2", "--silent", "20"});
    ASSERT_EQ(parsed.action, CommandLine::Action::run) << parsed.error;
    EXPECT_EQ(parsed.options.bus.present.size(), 2u);
    EXPECT_TRUE(parsed.options.bus.present.contains(0x20));
    EXPECT_FALSE(parsed.options.bus.present.contains(0x1A));
    EXPECT_EQ(parsed.options.bus.shows.at(0x03), Shows::timer);

    EXPECT_EQ(parse_command_line({"--site", path, "--ids", "03"}).error,
              "--site and --ids exclude each other");
    EXPECT_EQ(parse_command_line({"--bus", "line1"}).error, "--bus goes with --site");
    EXPECT_EQ(parse_command_line({"--site", path}).error.find("--site '" + path + "': line 6"), 0u);
    std::remove(path.c_str());
    EXPECT_EQ(parse_command_line({"--site", path}).action, CommandLine::Action::usage_error);
    // A directory (or a FIFO) is not read.
    EXPECT_EQ(parse_command_line({"--site", std::filesystem::temp_directory_path().string()}).error,
              "--site '" + std::filesystem::temp_directory_path().string() +
                  "': not a regular file");
}

} // namespace
} // namespace boardsim
