/*
 * Checks the Telnet layer that carries serial settings and data over a network connection, and the
 * functions that tell port names apart and take them to pieces. The codec tests build an opening
 * message, then feed raw server bytes to Receive, which appends line data to one string and puts
 * protocol answers in another, while the codec keeps its place between calls. The name tests are
 * largely tables run by a single body, so a new rule is usually a new row. Network names, device
 * paths and COM names are also tried on each other's functions, so that a text cannot land in the
 * wrong group.
 */
#include "core/port/TelnetCodec.h"
#include "core/port/PortNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cd {
namespace {

using namespace std::string_literals;

TEST(TelnetCodec, OpeningAsksForTheOptionsAndSets9600_8N1WithoutFlowControl) {
    TelnetCodec codec;
    // The whole message is compared, so order counts: the option requests go out before the five
    // settings. 9600 is 0x2580 and travels as four bytes, high byte first: 00 00 25 80. The s
    // suffix matters, because a plain literal would end at its first zero byte.
    EXPECT_EQ(codec.Opening(9600),
              // WILL COM-PORT, DO BINARY, WILL BINARY, DO SGA, WILL SGA
              "\xFF\xFB\x2C\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x03\xFF\xFB\x03"
              // SET-BAUDRATE 9600, SET-DATASIZE 8, SET-PARITY none, SET-STOPSIZE 1,
              // SET-CONTROL no flow control
              "\xFF\xFA\x2C\x01\x00\x00\x25\x80\xFF\xF0"
              "\xFF\xFA\x2C\x02\x08\xFF\xF0"
              "\xFF\xFA\x2C\x03\x01\xFF\xF0"
              "\xFF\xFA\x2C\x04\x01\xFF\xF0"
              "\xFF\xFA\x2C\x05\x01\xFF\xF0"s);
}

// 0x0001FF00 is 130816 baud and has FF as its third byte. A single FF inside the setting would
// read as the start of a command, so four value bytes become five on the wire: 00 01 FF FF 00.
TEST(TelnetCodec, AByteOf255InTheBaudRateIsDoubledToo) {
    TelnetCodec codec;
    const std::string opening = codec.Opening(0x0001FF00);
    EXPECT_NE(opening.find("\xFF\xFA\x2C\x01\x00\x01\xFF\xFF\x00\xFF\xF0"s), std::string::npos);
}

TEST(TelnetCodec, DataByte255IsDoubledOnTheWire) {
    EXPECT_EQ(TelnetCodec::Escape(0xFF), "\xFF\xFF"s);
    EXPECT_EQ(TelnetCodec::Escape(0x3C), "<");
    // A zero byte is not doubled but must still come out as one byte; without the s suffix the
    // expected text would be empty.
    EXPECT_EQ(TelnetCodec::Escape(0x00), "\x00"s);
}

struct StripCase {
    // Becomes part of the test's name, so it must be unique in its table and hold letters and
    // digits without spaces.
    const char* name;
    std::vector<std::string> chunks; // as the reads give them
    // What is left once all the chunks are through, not after each one.
    std::string data;
};

class TelnetStrip : public ::testing::TestWithParam<StripCase> {};

TEST_P(TelnetStrip, OnlyTheLinesBytesRemain) {
    // One codec takes all chunks of a row, since its place within a command has to outlive a call.
    // In DoubledIacSplit the first chunk ends in FF, which cannot be judged until the next one
    // starts with FF; together they give one data byte.
    TelnetCodec codec;
    (void)codec.Opening(9600);
    std::string data;
    std::string answer;
    for (const std::string& chunk : GetParam().chunks)
        codec.Receive(chunk, data, answer);
    EXPECT_EQ(data, GetParam().data);
}

// Some literals are broken after an escape because a hex escape swallows the hex digits behind it:
// "\xFFB" would be one oversized character. In IacInsideSubNegotiation the first FF FF is a value
// byte and the next FF F0 ends the block, leaving OK. In the verb row FF FB 01 ends the open block
// and is itself consumed, so A is data. The endless row has no FF F0, so the 300 x and the K are
// held back. In the last row the comma is byte 2C, the option number, and not text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetStrip,
    ::testing::Values(
        StripCase{"PlainData", {"ACK05"}, "ACK05"},
        StripCase{"DoubledIacIsOneByte",
                  {"A\xFF\xFF"
                   "B"s},
                  "A\xFF"
                  "B"s},
        StripCase{"DoubledIacSplit",
                  {"A\xFF"s, "\xFF"
                             "B"s},
                  "A\xFF"
                  "B"s},
        StripCase{"NegotiationBetweenBytes", {"AC\xFF\xFB\x03K05"s}, "ACK05"},
        StripCase{"NegotiationSplitAfterIac", {"AC\xFF"s, "\xFB"s, "\x03K05"s}, "ACK05"},
        StripCase{"ModemStateNotice",
                  {"ST\xFF\xFA\x2C\x6B\x30\xFF\xF0"
                   "A"s},
                  "STA"},
        StripCase{"SubNegotiationSplitEverywhere",
                  {"S"s, "\xFF"s, "\xFA"s, "\x2C"s, "\x6B"s, "\xFF"s, "\xF0"s, "T"s},
                  "ST"},
        StripCase{"IacInsideSubNegotiation", {"\xFF\xFA\x2C\x65\x00\x00\xFF\xFF\xFF\xF0OK"s}, "OK"},
        StripCase{"NopAndGoAhead", {"O\xFF\xF1\xFF\xF9K"s}, "OK"},
        StripCase{"SubNegotiationCutShortByAVerb",
                  {"\xFF\xFA\x2C\x65\xFF\xFB\x01"
                   "A"s},
                  "A"},
        StripCase{"SubNegotiationCutShortByNop", {"\xFF\xFA\x2C\x65\xFF\xF1OK"s}, "OK"},
        StripCase{"StrayIacBeforeDataKeepsTheByte",
                  {"\xFF"
                   "AB"s},
                  "AB"},
        StripCase{"StrayIacSplitBeforeData", {"\xFF"s, "AB"}, "AB"},
        StripCase{"EndlessSubNegotiationHoldsAllThatFollows",
                  {"O\xFF\xFA\x2C"s, std::string(300, 'x'), "K"},
                  "O"},
        StripCase{"ServersGreetingThenText",
                  {"\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFE\x01\xFF\xFD\x00\xFF\xFB\x00"
                   "\xFF\xFD,Port already in use\r\n"s},
                  "Port already in use\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetCodec, AnswersTheServersRequestsOnceAndTakesItsConfirmations) {
    // One codec goes through the whole exchange, because what it has already asked for or refused
    // decides whether a request gets an answer.
    TelnetCodec codec;
    (void)codec.Opening(9600);
    std::string data;
    std::string answer;
    // What the server sends first: WILL SGA, DO SGA, WILL ECHO, DONT ECHO, DO BINARY,
    // WILL BINARY, DO COM-PORT, a modem-state notice.
    codec.Receive("\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01\xFF\xFE\x01\xFF\xFD\x00\xFF\xFB\x00"
                  "\xFF\xFD\x2C\xFF\xFA\x2C\x6B\x00\xFF\xF0"s,
                  data, answer);
    // Only the echo needs an answer: everything else was asked for already.
    EXPECT_EQ(answer, "\xFF\xFE\x01"s);
    // A modem-state notice has come in, but none of the settings has been answered yet.
    EXPECT_FALSE(codec.LineSettingsConfirmed());
    // Emptied so that the next comparison sees the second round alone.
    answer.clear();
    // WILL ECHO comes again and gets nothing this time; DO 18 is a new request and is declined
    // with WONT, FF FC 18.
    codec.Receive("\xFF\xFB\x01\xFF\xFD\x18"s, data, answer);
    EXPECT_EQ(answer, "\xFF\xFC\x18"s) << "echo refused once only; terminal type declined";

    // An answer carries the request's code plus 100: baud rate, 01, comes back as hex 65, which is
    // 101. These four cover baud rate, data size, parity and stop size. Flow control, hex 69, is
    // still open, so the line does not count as confirmed.
    codec.Receive("\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0\xFF\xFA\x2C\x66\x08\xFF\xF0"
                  "\xFF\xFA\x2C\x67\x01\xFF\xF0\xFF\xFA\x2C\x68\x01\xFF\xF0"s,
                  data, answer);
    EXPECT_FALSE(codec.LineSettingsConfirmed());
    // The fifth answer stops between FF and F0. Its value is already there, but it counts only
    // once the block is closed.
    codec.Receive("\xFF\xFA\x2C\x69\x01\xFF"s, data, answer);
    EXPECT_FALSE(codec.LineSettingsConfirmed());
    codec.Receive("\xF0"s, data, answer);
    EXPECT_TRUE(codec.LineSettingsConfirmed());
    EXPECT_EQ(*codec.confirmed().baud, 9600u);
    EXPECT_EQ(*codec.confirmed().dataSize, 8);
    // None of the protocol traffic may leak into the line's data.
    EXPECT_EQ(data, "");
    EXPECT_FALSE(codec.comPortRefused());
}

TEST(TelnetCodec, ModemLineAnswersAreNotTheFlowControlAnswer) {
    TelnetCodec codec;
    std::string data;
    std::string answer;
    // SET-CONTROL answers about DTR (8) and RTS (11) do not confirm the flow control.
    codec.Receive("\xFF\xFA\x2C\x69\x08\xFF\xF0\xFF\xFA\x2C\x69\x0B\xFF\xF0"s, data, answer);
    // Code 69 answers different SET-CONTROL requests, so the value has to be looked at: 1
    // completed the confirmation in the test above, 8 and 0B must not.
    EXPECT_FALSE(codec.confirmed().control.has_value());
}

TEST(TelnetCodec, ServerThatRefusesComPortControlIsNoticed) {
    TelnetCodec codec;
    (void)codec.Opening(9600);
    std::string data;
    std::string answer;
    // DONT COM-PORT, which turns down the WILL COM-PORT at the head of the opening message.
    codec.Receive("\xFF\xFE\x2C"s, data, answer);
    EXPECT_TRUE(codec.comPortRefused());
}

struct NameCase {
    const char* name;
    std::string text;
    bool valid;
    // This field and the two below have defaults so that a row for an invalid name can stop after
    // false; the test returns before comparing them.
    NetworkPort::Protocol protocol = NetworkPort::Protocol::Raw;
    std::string host = {};
    std::string port = {};
};

class NetworkPortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetworkPortNames, Parse) {
    const NameCase& c = GetParam();
    const auto parsed = ParseNetworkPort(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    EXPECT_TRUE(IsNetworkPortName(c.text));
    if (!parsed)
        return;
    EXPECT_EQ(parsed->protocol, c.protocol);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
}

using P = NetworkPort::Protocol;
// Parsing tidies the parts: [::1] gives ::1 and port 0080 gives 80. The port stays text but must
// lie within 1 to 65535, hence the rows for 0, 65535 and 65536. An IPv6 address needs its
// brackets, as its own colons would blur where the port starts, and a name may not have them.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkPortNames,
    ::testing::Values(
        NameCase{"RawIpv4", "tcp://127.0.0.1:4001", true, P::Raw, "127.0.0.1", "4001"},
        NameCase{"Rfc2217Name", "rfc2217://hall-bus.local:2001", true, P::Rfc2217, "hall-bus.local",
                 "2001"},
        NameCase{"SchemeInAnyCase", "TCP://host:1", true, P::Raw, "host", "1"},
        NameCase{"Ipv6InBrackets", "rfc2217://[::1]:65535", true, P::Rfc2217, "::1", "65535"},
        NameCase{"LeadingZerosInPort", "tcp://h:0080", true, P::Raw, "h", "80"},
        NameCase{"NoPort", "tcp://host", false}, NameCase{"EmptyPort", "tcp://host:", false},
        NameCase{"PortZero", "tcp://host:0", false},
        NameCase{"PortTooBig", "tcp://host:65536", false},
        NameCase{"PortNotANumber", "tcp://host:ser", false},
        NameCase{"NoHost", "tcp://:4001", false},
        NameCase{"Ipv6WithoutBrackets", "tcp://::1:4001", false},
        NameCase{"UnclosedBracket", "tcp://[::1:4001", false},
        NameCase{"BracketsAroundName", "tcp://[host]:4001", false},
        NameCase{"PathAfterPort", "tcp://host:4001/x", false},
        NameCase{"SpaceInHost", "tcp://ha ll:4001", false},
        NameCase{"UnderscoreInHost", "tcp://hall_bus:4001", false},
        NameCase{"LetterBeyondHexInIpv6", "tcp://[fd00::g]:4001", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProblemCase {
    const char* name;
    const char* text;
    // Empty when the name has no problem.
    const char* why;
};

class NetworkPortProblems : public ::testing::TestWithParam<ProblemCase> {};

// What a person is told about a name that is no network port; nothing about one that is.
TEST_P(NetworkPortProblems, SayWhy) {
    EXPECT_EQ(NetworkPortProblem(GetParam().text), GetParam().why);
}

// All that follows the host's colon is judged as the port, so 4001/x gets the port message. The
// long run of digits is too big for 64 bits and must still end in the range message.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkPortProblems,
    ::testing::Values(
        ProblemCase{"Name", "tcp://hall-bus.local:4001", ""},
        ProblemCase{"Ipv6", "rfc2217://[fd00::7]:2001", ""},
        ProblemCase{"PortZero", "tcp://host:0", "port must be 1 to 65535"},
        ProblemCase{"PortTooBig", "tcp://host:65536", "port must be 1 to 65535"},
        ProblemCase{"PortLongRunOfDigits", "tcp://host:2177777777777777777777",
                    "port must be 1 to 65535"},
        ProblemCase{"PortNotANumber", "tcp://host:ser", "port must be 1 to 65535"},
        ProblemCase{"PathAfterPort", "tcp://host:4001/x", "port must be 1 to 65535"},
        ProblemCase{"Underscore", "tcp://hall_bus:4001",
                    "host names are letters, digits, dots and hyphens, at most 253 characters"},
        ProblemCase{"Space", "tcp://ha ll:4001",
                    "host names are letters, digits, dots and hyphens, at most 253 characters"},
        ProblemCase{"NoPort", "tcp://host",
                    "the port is missing: write it as tcp://HOST:PORT or rfc2217://HOST:PORT"},
        ProblemCase{"NoHost", "tcp://:4001",
                    "the host is missing: write it as tcp://HOST:PORT or rfc2217://HOST:PORT"},
        ProblemCase{"Ipv6WithoutBrackets", "tcp://::1:4001",
                    "an IPv6 address goes in brackets, e.g. tcp://[fd00::7]:4001"},
        ProblemCase{"BracketsAroundName", "tcp://[host]:4001",
                    "brackets hold an IPv6 address only: hexadecimal digits and colons"},
        ProblemCase{"UnclosedBracket", "tcp://[::1:4001",
                    "the bracket around the IPv6 address is not closed"},
        ProblemCase{"OtherScheme", "udp://h:1",
                    "write it as tcp://HOST:PORT or rfc2217://HOST:PORT"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkPortNames, HostNamesAreLimitedTo253Characters) {
    const std::string longest(253, 'a');
    EXPECT_TRUE(ParseNetworkPort("tcp://" + longest + ":1"));
    // The added letter makes 254 characters, one past the limit.
    EXPECT_FALSE(ParseNetworkPort("tcp://" + longest + "a:1"));
}

TEST(NetworkPortNames, DevicePathsAndComNamesAreLocal) {
    for (const char* local : {"/dev/ttyUSB0", "COM3", "tcp", "./tcp://x:1", "udp://h:1"})
        EXPECT_FALSE(IsNetworkPortName(local)) << local;
}

TEST(NetworkPortNames, MistypedSchemesAreToldFromPaths) {
    for (const char* schemed : {"udp://127.0.0.1:1", "tcp:/127.0.0.1:1", "TCP:/h:1",
                                "rfc-2217://h:1", "ssh+x://h", "tcp://h:1"})
        EXPECT_TRUE(HasScheme(schemed)) << schemed;
    // "C:/ports/com1" is shaped like "tcp:/h:1", but a single letter before the colon is a Windows
    // drive. A scheme may not begin with a digit, and needs a slash after its colon, which dev:tty
    // lacks.
    for (const char* path : {"/dev/ttyUSB0", "./tcp://x:1", "COM3", "C:/ports/com1", "dev:tty",
                             "1tcp://h:1", "../sim/tty", "tcp", "tcp:", ""})
        EXPECT_FALSE(HasScheme(path)) << path;
}

// The menu's COM1..COM8 and any COMn a USB adapter lands on; the Windows device form is a path.
TEST(ComNames, MenuRangeAndAnyComAreToldApart) {
    struct Row {
        const char* text;
        std::optional<int> menu;
        std::optional<int> any;
    };
    // The menu parser stops at 8 and the other at 256, so COM9 gives nothing and 9. Case is
    // ignored, but a leading zero or trailing text makes both refuse the name.
    for (const Row& row :
         {Row{"COM1", 1, 1}, Row{"com8", 8, 8}, Row{"COM9", std::nullopt, 9},
          Row{"Com12", std::nullopt, 12}, Row{"COM256", std::nullopt, 256},
          Row{"COM257", std::nullopt, std::nullopt}, Row{"COM0", std::nullopt, std::nullopt},
          Row{"COM012", std::nullopt, std::nullopt}, Row{"COM1000", std::nullopt, std::nullopt},
          Row{"COM", std::nullopt, std::nullopt}, Row{"COM1x", std::nullopt, std::nullopt},
          Row{"\\\\.\\COM12", std::nullopt, std::nullopt}}) {
        EXPECT_EQ(ParseComName(row.text), row.menu) << row.text;
        EXPECT_EQ(ParseAnyComName(row.text), row.any) << row.text;
    }
    // Without the escapes this reads \\.\COM12. The bare prefix, with no name behind it, does not
    // count.
    EXPECT_TRUE(IsWin32DevicePath("\\\\.\\COM12"));
    EXPECT_FALSE(IsWin32DevicePath("\\\\.\\"));
    EXPECT_FALSE(IsWin32DevicePath("COM12"));
    EXPECT_FALSE(IsWin32DevicePath("/dev/ttyUSB0"));
}

} // namespace
} // namespace cd
