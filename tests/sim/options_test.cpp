#include "boardsim/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace boardsim {
namespace {

using namespace std::chrono_literals;

struct IdListCase {
    const char* name;
    std::string text;
    std::size_t size;
    std::vector<int> members;
    std::vector<int> outsiders;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const IdListCase& row, std::ostream* os) { *os << row.name; }
};

class IdLists : public testing::TestWithParam<IdListCase> {};

TEST_P(IdLists, Parse) {
    const auto& row = GetParam();
    const auto set = IdSet::parse(row.text);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), row.size);
    for (int id : row.members) {
        EXPECT_TRUE(set->contains(static_cast<std::uint8_t>(id))) << id;
    }
    for (int id : row.outsiders) {
        EXPECT_FALSE(set->contains(static_cast<std::uint8_t>(id))) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , IdLists,
    testing::Values(IdListCase{"single", "05", 1, {0x05}, {0x00, 0x06}},
                    IdListCase{"range_and_single", "00-0F,20", 17, {0x00, 0x0F, 0x20}, {0x10}},
                    IdListCase{"lower_case_one_digit", "a,ff", 2, {0x0A, 0xFF}, {0x0F}},
                    IdListCase{"all", "all", 256, {0x00, 0xFF}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedIdLists, AreRejected) {
    for (const char* text : {"", "0-", "100", "0F-00", "05,", "xy", "05;06", "ALL"}) {
        EXPECT_FALSE(IdSet::parse(text)) << '"' << text << '"';
    }
}

TEST(CommandLine, ParsesEveryOption) {
    const auto result = parse_command_line(
        {"--link", "/tmp/x", "--ids", "00-0F", "--silent", "01", "--wrong-echo=02", "--lower-echo",
         "03", "--garbage", "04", "--answer-from", "3", "--byte-delay", "20", "--module-silent",
         "--module-reply", "O\\r\\nK\\x0D\\x0a\\\\", "--quiet"});
    ASSERT_EQ(result.action, CommandLine::Action::run) << result.error;
    const Options& o = result.options;
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.bus.present.size(), 16u);
    EXPECT_TRUE(o.bus.silent.contains(0x01));
    EXPECT_TRUE(o.bus.wrong_echo.contains(0x02));
    EXPECT_TRUE(o.bus.lower_echo.contains(0x03));
    EXPECT_TRUE(o.bus.garbage.contains(0x04));
    EXPECT_EQ(o.bus.answer_from, 3);
    EXPECT_EQ(o.bus.byte_delay, 20ms);
    EXPECT_TRUE(o.bus.module_silent);
    EXPECT_EQ(o.bus.module_reply, "O\r\nK\r\n\\");
    EXPECT_TRUE(o.quiet);
    EXPECT_FALSE(o.view);
}

TEST(CommandLine, ViewIsAFlag) {
    const auto result = parse_command_line({"--view", "--quiet"});
    ASSERT_EQ(result.action, CommandLine::Action::run) << result.error;
    EXPECT_TRUE(result.options.view);
    EXPECT_EQ(parse_command_line({"--view=1"}).action, CommandLine::Action::usage_error);
}

struct BadUsageCase {
    const char* name;
    std::vector<std::string> args;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const BadUsageCase& row, std::ostream* os) { *os << row.name; }
};

class BadUsage : public testing::TestWithParam<BadUsageCase> {};

TEST_P(BadUsage, IsRejectedWithAMessage) {
    const auto result = parse_command_line(GetParam().args);
    EXPECT_EQ(result.action, CommandLine::Action::usage_error);
    EXPECT_FALSE(result.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    , BadUsage,
    testing::Values(BadUsageCase{"unknown_option", {"--bogus"}},
                    BadUsageCase{"stray_argument", {"stray"}},
                    BadUsageCase{"missing_value", {"--silent"}},
                    BadUsageCase{"bad_id_list", {"--ids", "05-"}},
                    BadUsageCase{"answer_from_zero", {"--answer-from", "0"}},
                    BadUsageCase{"byte_delay_not_a_number", {"--byte-delay", "2x"}},
                    BadUsageCase{"flag_with_value", {"--quiet=1"}},
                    BadUsageCase{"option_twice", {"--ids", "05", "--ids", "06"}},
                    BadUsageCase{"unknown_escape", {"--module-reply", "OK\\q"}},
                    BadUsageCase{"cut_hex_escape", {"--module-reply", "OK\\x0"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boardsim
