/*
 * Checks how an MQTT topic and its payload are turned into work for the boards, on text alone,
 * with no broker or serial port. A topic is first split into bus and target; the target then goes
 * with the payload into the command parser, which gives the frames, the command as text and the
 * details a result needs. The payload of a scan goes through a parser of its own. Refusals come as
 * words::UsageError, and for commands its wording is checked too, because the sender gets to read
 * it.
 */
#include "daemon/Requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cd::daemon {
namespace {

// A row with `valid` false leaves the later fields empty, as the test returns before it compares
// them.
struct TopicRow {
    const char* name;
    std::string topic;
    bool valid;
    std::string bus;
    std::string target;
    bool scan;
};

class Topics : public ::testing::TestWithParam<TopicRow> {};

TEST_P(Topics, SplitIntoBusAndTarget) {
    const auto& row = GetParam();
    // The prefix has two levels itself, so the bus is the third level of the topic. It has to
    // match whole levels: "plant/hallway" begins with the same letters and is still refused.
    const auto parts = ParseTopic("plant/hall", row.topic);
    // Fatal on a mismatch, because the lines below dereference `parts`, which must not happen
    // while it is empty.
    ASSERT_EQ(parts.has_value(), row.valid);
    if (!row.valid)
        return;
    EXPECT_EQ(parts->bus, row.bus);
    EXPECT_EQ(parts->target, row.target);
    EXPECT_EQ(parts->scan, row.scan);
}

// The target is handed on as written: "00-0F,20" stays a list here and is expanded only with the
// payload. A scan names no board, so its target is empty. The row names become test names, so they
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Topics,
    ::testing::Values(TopicRow{"Board", "plant/hall/line1/05/set", true, "line1", "05", false},
                      TopicRow{"List", "plant/hall/line1/00-0F,20/set", true, "line1", "00-0F,20",
                               false},
                      TopicRow{"Scan", "plant/hall/line1/scan", true, "line1", "", true},
                      TopicRow{"OtherPrefix", "plant/hallway/line1/05/set", false, "", "", false},
                      TopicRow{"Result", "plant/hall/line1/05/result", false, "", "", false},
                      TopicRow{"TooDeep", "plant/hall/line1/x/05/set", false, "", "", false},
                      TopicRow{"EmptyBus", "plant/hall//05/set", false, "", "", false},
                      TopicRow{"PrefixOnly", "plant/hall", false, "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct GoodRow {
    const char* name;
    std::string target;
    std::string payload;
    std::vector<std::string> frames; // the plain frames, in order
    std::string commandText;
};

class GoodPayloads : public ::testing::TestWithParam<GoodRow> {};

TEST_P(GoodPayloads, GiveTheFramesOfTheCommand) {
    const auto& row = GetParam();
    // The command text puts the target between the command word and its value: target "03" with
    // payload "number 42" gives "number 03 42".
    const ParsedCommand parsed = ParsePayload(row.target, row.payload);
    std::vector<std::string> frames;
    for (const auto& plain : parsed.request.plain)
        frames.push_back(plain.frame);
    // Comparing whole vectors checks the number of frames and their order along with their text.
    EXPECT_EQ(frames, row.frames);
    EXPECT_EQ(parsed.commandText, row.commandText);
}

// Target "01-02,04" gives three frames, for 01, 02 and 04, while the command text keeps the list
// as sent. Likewise "1a" becomes 1A in the frame only. A number is padded to four digits, 42 to
// DA0042, whether it came as a word, a JSON number or JSON text.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodPayloads,
    ::testing::Values(
        GoodRow{"Inc", "05", "inc", {"<STX><05><IN><ETX>"}, "inc 05"},
        GoodRow{"LowerCaseId", "1a", "inc\n", {"<STX><1A><IN><ETX>"}, "inc 1a"},
        GoodRow{"Number", "03", "number 42", {"<STX><03><DA0042><ETX>"}, "number 03 42"},
        GoodRow{"NumberJson",
                "03",
                R"({"command":"number","value":42})",
                {"<STX><03><DA0042><ETX>"},
                "number 03 42"},
        GoodRow{"NumberJsonText",
                "03",
                R"( {"value":"7","command":"number"})",
                {"<STX><03><DA0007><ETX>"},
                "number 03 7"},
        GoodRow{"Timer", "01", "timer 12:34", {"<STX><01><DA1234><ETX>"}, "timer 01 12:34"},
        GoodRow{"List",
                "01-02,04",
                "reset",
                {"<STX><01><RE><ETX>", "<STX><02><RE><ETX>", "<STX><04><RE><ETX>"},
                "reset 01-02,04"},
        GoodRow{
            "AssignIdTakesTheTopicId", "05", "assign-id", {"<STX><ID><05><ETX>"}, "assign-id 05"},
        GoodRow{
            "TabsAndBlanks", "03", "  number\t42  ", {"<STX><03><DA0042><ETX>"}, "number 03 42"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Payloads, KnowWhatChangesSettingsAndKeepTheMessageId) {
    EXPECT_FALSE(ParsePayload("05", "inc").request.changesSettings);
    EXPECT_FALSE(ParsePayload("05", "status").request.changesSettings);
    EXPECT_TRUE(ParsePayload("05", "assign-id").request.changesSettings);
    EXPECT_TRUE(ParsePayload("05", "rf-power 3").request.changesSettings);
    EXPECT_TRUE(ParsePayload("module", "module-power 3").request.changesSettings);
    EXPECT_EQ(ParsePayload("05", R"({"command":"inc","message_id":"a-1"})").messageId, "a-1");
    // The JSON key "format" stands for the third word of the plain form, so both must give the
    // same frame. at(0) throws when there is no frame, which fails the test instead of reading
    // past the end.
    EXPECT_EQ(ParsePayload("05", R"({"command":"clock","value":"12:30:00","format":12})")
                  .request.plain.at(0)
                  .frame,
              ParsePayload("05", "clock 12:30:00 12").request.plain.at(0).frame);
}

TEST(ScanPayloads, TakeAnIdListOrJson) {
    // An empty payload asks for every ID from 00 to FF, which makes 256.
    EXPECT_EQ(ParseScanPayload("").ids.size(), 256u);
    EXPECT_EQ(ParseScanPayload("03,05-06\n").ids, (std::vector<int>{3, 5, 6}));
    const scan::Request r = ParseScanPayload(R"({"ids":"10-11","window":100})");
    // IDs are hexadecimal in JSON too: "10-11" means 16 and 17, not ten and eleven.
    EXPECT_EQ(r.ids, (std::vector<int>{0x10, 0x11}));
    EXPECT_EQ(r.windowMs, 100);
    // Each entry breaks one rule: digits that are not hexadecimal, IDs that are not text, a window
    // too small or too large, an unknown key, and broken JSON.
    for (const char* bad : {"00-GG", R"({"ids":5})", R"({"window":0})", R"({"window":2001})",
                            R"({"ids":"01","count":2})", "{broken"})
        EXPECT_THROW(ParseScanPayload(bad), words::UsageError) << bad;
    EXPECT_THROW(ParseScanPayload(std::string(600, '0')), words::UsageError);
}

TEST(ScanPayloads, AKeyGivenTwiceIsRefused) {
    // A parser that quietly kept one of the two would scan 01 or 02 without telling the sender
    // which.
    EXPECT_THROW(ParseScanPayload(R"({"ids":"01","ids":"02"})"), words::UsageError);
}

// A refusal repeats the command as far as it reads as one, never the sender's raw bytes.
TEST(CommandWords, OfAPayloadThatWasRefused) {
    // The word need not be a known command, nor its value valid: "launch" and a number of "x"
    // still give their word. The result is empty when the command is ambiguous, not text,
    // unreadable or as long as 40 letters. The explicit length 3 keeps the zero byte in the
    // string, which would otherwise end it.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"inc 05", "inc"},
        {"  launch 3\n", "launch"},
        {R"({"command":"number","value":"x"})", "number"},
        {R"({"command":"inc","command":"dec"})", ""},
        {R"({"command":5})", ""},
        {"{broken", ""},
        {"", ""},
        {std::string("\x02\x05\x00", 3), ""},
        {"\xff\xfe", ""},
        {std::string(40, 'x'), ""},
        {std::string(2000, 'x'), ""},
    };
    for (const auto& [payload, word] : rows)
        EXPECT_EQ(CommandWordOf(payload), word) << payload;
}

TEST(Payloads, NumberSaysWhatTheBoardsShowAfter) {
    EXPECT_EQ(ParsePayload("05", "number 42").number, 42);
    // Leading zeros do not count, so "0999" is 999, and the number is there for a list of boards
    // as well.
    EXPECT_EQ(ParsePayload("00-03", R"({"command":"number","value":"0999"})").number, 999);
    // inc names no value to show, so the field stays empty.
    EXPECT_FALSE(ParsePayload("05", "inc").number.has_value());
}

// `message` is searched for inside the error text, so a row holds only the words that tell its
// reason from the others.
struct BadRow {
    const char* name;
    std::string target;
    std::string payload;
    std::string message; // a part of the error
};

class BadPayloads : public ::testing::TestWithParam<BadRow> {};

TEST_P(BadPayloads, AreRefusedWithAReason) {
    const auto& row = GetParam();
    try {
        ParsePayload(row.target, row.payload);
        // FAIL returns from the test without throwing, so the handler below does not swallow it.
        // An exception of another type is not caught here and fails the test as well.
        FAIL() << "accepted";
    } catch (const words::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        // An MQTT client has no --help to look at.
        EXPECT_EQ(std::string(e.what()).find("--help"), std::string::npos) << e.what();
    }
}

// The oversized payload is 7 bytes of "number " and 600 digits, hence 607. Bytes that are not
// UTF-8 in plain text are refused as a surplus word, but inside JSON as invalid JSON. "[1]" is
// read as a plain command word, not as JSON. A board ID in the payload is refused even when it
// equals the topic's, and status takes a single board where reset takes a list.
INSTANTIATE_TEST_SUITE_P(
    Table, BadPayloads,
    ::testing::Values(
        BadRow{"Empty", "05", "", "empty payload"}, BadRow{"Blank", "05", "  \n", "empty payload"},
        BadRow{"Oversized", "05", "number " + std::string(600, '4'), "payload too long: 607 bytes"},
        BadRow{"Binary", "05", std::string("inc\0\x01", 5), "control bytes"},
        BadRow{"NotUtf8", "05", "inc \xff\xfe", "'inc' takes nothing after the command"},
        BadRow{"BadJson", "05", R"({"command":"inc")", "not valid JSON"},
        BadRow{"JsonNotUtf8", "05", "{\"command\":\"\xff\"}", "not valid JSON"},
        BadRow{"JsonArray", "05", "[1]", "unknown command"},
        BadRow{"JsonWithoutCommand", "05", R"({"value":1})", "needs \"command\""},
        BadRow{"JsonUnknownKey", "05", R"({"command":"inc","board":"07"})", "unknown key 'board'"},
        BadRow{"JsonFloat", "05", R"({"command":"number","value":4.5})", "whole number"},
        BadRow{"UnknownCommand", "05", "explode", "unknown command 'explode'"},
        BadRow{"NumberTooBig", "05", "number 10000", "bad number '10000'"},
        BadRow{"BadId", "5", "inc", "bad board ID '5'"},
        BadRow{"IdAboveFF", "05-100", "inc", "'100' is above FF"},
        BadRow{"IdWildcardText", "+", "inc", "bad board ID '+'"},
        BadRow{"ExtraIdInPayload", "05", "number 05 42",
               "'number' takes 1 value after the command (the board comes from the topic)"},
        BadRow{"IdInPayload", "05", "inc 05", "'inc' takes nothing after the command"},
        BadRow{"StatusWithValue", "05", "status 1", "'status' takes nothing after the command"},
        BadRow{"SetClockWithIds", "05", "set-clock 05",
               "'set-clock' takes nothing, or YYYY-MM-DD HH:MM:SS"},
        BadRow{"ModuleWithoutValue", "module", "module-power", "'module-power' takes 1 argument"},
        BadRow{"JsonKeyTwice", "05", R"({"command":"inc","command":"reset"})",
               "the key 'command' is given twice"},
        BadRow{"JsonValueTwice", "05", R"({"command":"number","value":1,"value":2})",
               "the key 'value' is given twice"},
        BadRow{"Option", "05", "status --json", "options such as '--json'"},
        BadRow{"ModuleOnBoardTopic", "05", "module-power 3", "topic level 'module'"},
        BadRow{"BoardCommandOnModule", "module", "inc", "module-frequency and module-power only"},
        BadRow{"ListForStatus", "01-02", "status", "bad board ID '01-02'"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd::daemon
