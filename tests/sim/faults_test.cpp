/*
 * Switches faults on through BusConfig and checks what the simulated boards and the radio module
 * then send. A test fills in the config first, builds a Bus from it, feeds frames and compares
 * replies, log lines or stored state. The table covers single frames on a fresh bus, while the
 * separate tests cover faults that depend on earlier frames or on time. Time is passed in as an
 * argument, so the paced replies are checked to the millisecond without waiting.
 */
#include "sim_helpers.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace boardsim::test {
namespace {

using namespace std::chrono_literals;

struct FaultCase {
    const char* name;
    // Edits a default config, so a row states only the fault it needs.
    std::function<void(BusConfig&)> configure;
    std::string input;
    std::string reply;
    // Test listings show the row name, not the struct's bytes.
    friend void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }
};

class BoardFaultReplies : public testing::TestWithParam<FaultCase> {};

TEST_P(BoardFaultReplies, Reply) {
    const auto& row = GetParam();
    BusConfig config;
    row.configure(config);
    Bus bus(config);
    EXPECT_EQ(send(bus, row.input), row.reply);
}

// An empty reply means silence. The wrong echo is the id plus one in eight bits, so 05 answers as
// 06 and FF as 00. The lower-case echo shows only in an id with a letter, hence 0A.
INSTANTIATE_TEST_SUITE_P(
    , BoardFaultReplies,
    testing::Values(
        FaultCase{"silent_status", [](BusConfig& c) { c.silent = ids("05"); }, "<ID05><QA>12<E>",
                  ""},
        FaultCase{"silent_ack", [](BusConfig& c) { c.silent = ids("all"); }, "<ID05><F1>75<E>", ""},
        FaultCase{"silent_leaves_others_alone", [](BusConfig& c) { c.silent = ids("05"); },
                  "<ID06><QA>12<E>", "STA000A,06"},
        FaultCase{"wrong_echo_status", [](BusConfig& c) { c.wrong_echo = ids("05"); },
                  "<ID05><QA>12<E>", "STA000A,06"},
        FaultCase{"wrong_echo_ack", [](BusConfig& c) { c.wrong_echo = ids("05"); },
                  "<ID05><F1>75<E>", "ACK06"},
        FaultCase{"wrong_echo_wraps", [](BusConfig& c) { c.wrong_echo = ids("FF"); },
                  "<IDFF><QA>12<E>", "STA000A,00"},
        FaultCase{"lower_echo_status", [](BusConfig& c) { c.lower_echo = ids("0A"); },
                  "<ID0A><QA>12<E>", "STA000A,0a"},
        FaultCase{"lower_echo_ack", [](BusConfig& c) { c.lower_echo = ids("0A"); },
                  "<ID0A><P7>65<E>", "ACK0a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardFaults, SilentBoardStillAppliesPlainFrames) {
    BusConfig config;
    config.silent = ids("05");
    Bus bus(config);
    send(bus, "<STX><05><DA0007><ETX>");
    // The fault withholds answers, not effects: the count is 7 although the next query gets
    // nothing back.
    EXPECT_EQ(bus.board(0x05)->count, 7);
    EXPECT_EQ(send(bus, "<ID05><QA>12<E>"), "");
    EXPECT_EQ(last_log_line(bus), "05 QA  status -> silent (silent fault)");
}

TEST(BoardFaults, GarbageHasTheRightLengthButFailsEveryCheck) {
    BusConfig config;
    config.garbage = ids("05");
    Bus bus(config);

    // A good status has `STA` at 0 to 2, digits at 3 to 5, a letter at 6, a comma at 7 and the id
    // at 8 and 9. Garbage has to break each of these fields, so that a reader checking just one of
    // them still rejects it.
    const std::string status = send(bus, "<ID05><QA>12<E>");
    // The length is asserted, not merely expected, because the indexing and substr calls below
    // would run past a shorter reply.
    ASSERT_EQ(status.size(), 10u);
    EXPECT_NE(status.substr(0, 3), "STA");
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_FALSE(status[i] >= '0' && status[i] <= '9') << "position " << i;
    }
    EXPECT_FALSE(status[6] >= 'A' && status[6] <= 'E');
    EXPECT_NE(status[7], ',');
    EXPECT_NE(status.substr(8), "05");

    const std::string ack = send(bus, "<ID05><F1>75<E>");
    ASSERT_EQ(ack.size(), 5u);
    EXPECT_NE(ack.substr(0, 3), "ACK");
    EXPECT_NE(ack.substr(3), "05");
}

TEST(BoardFaults, AnswerFromCountsAttemptsSinceTheLastAnswer) {
    BusConfig config;
    config.answer_from = 3;
    Bus bus(config);
    const std::string query = "<ID05><QA>12<E>";
    EXPECT_EQ(send(bus, query), "");
    EXPECT_EQ(last_log_line(bus), "05 QA  status -> silent (attempt 1, answers from 3)");
    EXPECT_EQ(send(bus, query), "");
    EXPECT_EQ(send(bus, query), "STA000A,05");
    // Counting starts again after an answer.
    EXPECT_EQ(send(bus, query), "");
    EXPECT_EQ(send(bus, query), "");
    // Two unanswered queries and this command make three attempts, so the count runs across
    // different kinds of frame.
    EXPECT_EQ(send(bus, "<ID05><F1>75<E>"), "ACK05");
    // Each board counts its own attempts.
    EXPECT_EQ(send(bus, "<ID06><QA>12<E>"), "");
}

TEST(BoardFaults, ByteDelayPacesEveryReplyByte) {
    BusConfig config;
    config.byte_delay = 20ms;
    Bus bus(config);
    // Both frames arrive at 100 ms. Byte n of the first reply leaves at 100 + 20n ms, so its ten
    // bytes take from 120 to 300 ms, and the second reply runs from 320 to 500 ms.
    bus.feed("<ID05><QA>12<E><ID06><QA>12<E>", 100ms);

    EXPECT_EQ(bus.take_output(119ms), "");
    EXPECT_EQ(bus.next_deadline(), 120ms);
    EXPECT_EQ(bus.take_output(120ms), "S");
    EXPECT_EQ(bus.take_output(299ms), "TA000A,0");
    EXPECT_EQ(bus.take_output(300ms), "5");
    // The second reply queues behind the first instead of interleaving.
    EXPECT_EQ(bus.take_output(319ms), "");
    EXPECT_EQ(bus.take_output(500ms), "STA000A,06");
    EXPECT_EQ(bus.next_deadline(), std::nullopt);
}

// "+++", command and CR with the tool's own pauses.
std::string module_command(Bus& bus, std::string_view command) {
    bus.feed("+++", 0ms);
    bus.feed(command, 1050ms);
    bus.feed("\r", 2100ms);
    // Reads long after the CR, so an empty result means no answer and not one that is still due.
    return bus.take_output(10000ms);
}

TEST(ModuleFaults, SilentModuleNeverAnswers) {
    BusConfig config;
    config.module_silent = true;
    Bus bus(config);
    EXPECT_EQ(module_command(bus, "F13"), "");
    // The setting has changed all the same: only the answer is missing.
    EXPECT_EQ(bus.module().frequency_mhz(), 915);
}

TEST(ModuleFaults, ReplyTextReplacesOk) {
    BusConfig config;
    config.module_reply = "O\r\nK\r\n";
    Bus bus(config);
    EXPECT_EQ(module_command(bus, "F13"), "O\r\nK\r\n");
    // Only the positive answer is replaced.
    EXPECT_EQ(module_command(bus, "F12"), "ERROR\r\n");
}

TEST(ModuleFaults, ByteDelayAppliesToTheModule) {
    BusConfig config;
    config.byte_delay = 10ms;
    Bus bus(config);
    bus.feed("+++", 0ms);
    bus.feed("P05", 1050ms);
    bus.feed("\r", 2100ms);
    // The CR arrives at 2100 ms and the four reply bytes leave at 2110, 2120, 2130 and 2140 ms, so
    // one millisecond before the last there are three.
    EXPECT_EQ(bus.take_output(2139ms), "OK\r");
    EXPECT_EQ(bus.take_output(2140ms), "\n");
}

} // namespace
} // namespace boardsim::test
