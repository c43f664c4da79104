/*
 * Checks which replies from a board are accepted and how a status reply is turned into report
 * lines. Two suites share one row type: one feeds status replies, the other acknowledgements,
 * together with the ID that the reply has to echo. Plain tests then cover the report text and the
 * brightness codes.
 */
#include "core/protocol/Replies.h"

#include <gtest/gtest.h>

namespace cd::replies {
namespace {

struct ReplyRow {
    const char* name;
    const char* reply;
    const char* id;
    bool passes;
};

class StatusReply : public ::testing::TestWithParam<ReplyRow> {};

// Counting from 1, characters 4 to 6 must be digits and 9 to 10 the ID in upper case; 1 to 3, 7
// and 8 may be anything, control bytes included. Nine characters are one too few.
TEST_P(StatusReply, Check) {
    EXPECT_EQ(StatusReplyPasses(GetParam().reply, GetParam().id), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusReply,
                         ::testing::Values(ReplyRow{"Good", "xyz123B?05", "05", true},
                                           ReplyRow{"AnythingInFreeBytes", "\x01\xFF\r123Z\n0A",
                                                    "0A", true},
                                           ReplyRow{"NonDigitIn4", "xyzA23B?05", "05", false},
                                           ReplyRow{"NonDigitIn5", "xyz1.3B?05", "05", false},
                                           ReplyRow{"NonDigitIn6", "xyz12 B?05", "05", false},
                                           ReplyRow{"LowerCaseEcho", "xyz123B?0a", "0A", false},
                                           ReplyRow{"OtherBoard", "xyz123B?06", "05", false},
                                           ReplyRow{"TooShort", "xyz123B?0", "05", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class AckReply : public ::testing::TestWithParam<ReplyRow> {};

// ACK is followed directly by the ID, and case counts: 0a does not acknowledge 0A.
TEST_P(AckReply, Check) {
    EXPECT_EQ(AckPasses(GetParam().reply, GetParam().id), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(Cases, AckReply,
                         ::testing::Values(ReplyRow{"Good", "ACK1A", "1A", true},
                                           ReplyRow{"OtherBoard", "ACK06", "05", false},
                                           ReplyRow{"LowerCase", "ACK0a", "0A", false},
                                           ReplyRow{"NotAck", "NAK05", "05", false},
                                           ReplyRow{"Short", "ACK0", "0A", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusReport, LinesOfTheWorkedExample) {
    const std::vector<std::string> expected = {
        "", "-- Sign ID: 05 --", " Curent Display Number:  1.23", " Brightness:  75%",
        "", "--- End ---"};
    // The digits 123 are shown as 1.23 and the code B after them as 75%.
    EXPECT_EQ(StatusReportLines("STA123B,05", "05"), expected);
}

TEST(StatusReport, BrightnessCodes) {
    EXPECT_EQ(BrightnessText('A'), "100%");
    EXPECT_EQ(BrightnessText('B'), "75%");
    EXPECT_EQ(BrightnessText('C'), "50%");
    EXPECT_EQ(BrightnessText('D'), "25%");
    EXPECT_EQ(BrightnessText('E'), "Automatic");
    EXPECT_EQ(BrightnessText('F'), "");
    EXPECT_EQ(BrightnessText('a'), "");
    // An unknown code leaves only the value empty; the line itself stays, so brightness is still
    // at index 3.
    EXPECT_EQ(StatusReportLines("STA123Z,05", "05")[3], " Brightness:  ");
}

} // namespace
} // namespace cd::replies
