// counterctl's commands against the scripted device: the same on every platform.
#include "CliFixture.h"
#include "cli/InterruptibleClock.h"
#include "tests/support/DefaultDevices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace cd::cli {
namespace {

using test::ScriptedDevice;
using test::VirtualClock;

// One row of the command table: the arguments as typed after the program name, and the exact text
// the board should receive. The frame is compared whole, so a wrong pad, letter case or extra byte
// shows up.
struct FrameCase {
    // Becomes the last part of the generated test's name, so GoogleTest requires it to be unique
    // within the suite and made of letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    const char* frame;
};

// Cli already supplies the test fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second ::testing::Test base.
class CliFrame : public Cli, public ::testing::WithParamInterface<FrameCase> {};

// These commands expect no reply, so a silent device still means success. One board is quiet on
// both streams, unlike a list, which reports each board. The close count shows that the port is
// released before run returns.
TEST_P(CliFrame, SendsTheFrameAndExitsZero) {
    EXPECT_EQ(run(GetParam().args), kExitOk) << err.str();
    EXPECT_EQ(device.written, GetParam().frame);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}

// The rows pin how arguments are normalised before framing. An ID is sent in upper case (0a
// becomes <0A>), a number is padded to four digits (42 becomes DA0042), and a short hour gets its
// zero. In the clock rows the digit after HHMMSS follows the format: 14:30:00 with no format given
// ends in 0, and 9:05:07 with 12 becomes 0905071.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliFrame,
    ::testing::Values(
        FrameCase{"Inc", {"inc", "05"}, "<STX><05><IN><ETX>"},
        FrameCase{"DecLowerCaseId", {"dec", "0a"}, "<STX><0A><DE><ETX>"},
        FrameCase{"Up", {"up", "1A"}, "<STX><1A><UP><ETX>"},
        FrameCase{"Down", {"down", "1a"}, "<STX><1A><DN><ETX>"},
        FrameCase{"Reset", {"reset", "FF"}, "<STX><FF><RE><ETX>"},
        FrameCase{"Start", {"start", "00"}, "<STX><00><SG1><ETX>"},
        FrameCase{"Stop", {"stop", "00"}, "<STX><00><SG0><ETX>"},
        FrameCase{"Number", {"number", "03", "42"}, "<STX><03><DA0042><ETX>"},
        FrameCase{"NumberLeadingZeros", {"number", "03", "0042"}, "<STX><03><DA0042><ETX>"},
        FrameCase{"Timer", {"timer", "2B", "08:15"}, "<STX><2B><DA0815><ETX>"},
        FrameCase{"Clock24", {"clock", "05", "14:30:00"}, "<STX><05><CL1430000><ETX>"},
        FrameCase{
            "Clock12ShortHour", {"clock", "05", "9:05:07", "12"}, "<STX><05><CL0905071><ETX>"},
        FrameCase{"AssignIdConfirmedByOption", {"assign-id", "ab", "--yes"}, "<STX><ID><AB><ETX>"},
        FrameCase{"PortOption", {"--port", "COM3", "reset", "01"}, "<STX><01><RE><ETX>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused command line and a fragment of its message. The fragment is searched for, not compared
// whole, so a row can name just the part that matters to it.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message; // part of the error text
};

class CliUsage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

// Arguments are checked completely before the port is touched. openedPaths records each request to
// open, refused ones included, so an empty list proves that the device was not even asked.
TEST_P(CliUsage, RefusesWithoutOpeningThePort) {
    EXPECT_EQ(run(GetParam().args), kExitUsage);
    EXPECT_NE(err.str().find(GetParam().message), std::string::npos) << err.str();
    EXPECT_TRUE(device.openedPaths.empty());
    EXPECT_EQ(device.written, "");
}

// A comma or a dash turns an ID into a list and changes the wording: inc 100 gives "bad board ID
// '100'", while reset 00,100 gives "bad board ID list" with the entry at fault. The whole list is
// parsed first, so 00,01,ZZ sends nothing to boards 00 and 01. The status and assign-id rows show
// that those commands take one ID and reject list syntax as a bad ID. Values such as -1 are read
// as arguments, not as unknown options.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command"},
        UsageCase{"UnknownCommand", {"explode", "05"}, "unknown command 'explode'"},
        UsageCase{"IdTooLong", {"inc", "100"}, "bad board ID '100'"},
        UsageCase{"IdNotHex", {"inc", "G1"}, "bad board ID 'G1'"},
        UsageCase{"MissingId", {"reset"}, "'reset' takes 1 argument"},
        UsageCase{"ExtraArg", {"inc", "05", "06"}, "'inc' takes 1 argument"},
        UsageCase{"NumberTooBig", {"number", "05", "10000"}, "bad number '10000'"},
        UsageCase{"NumberFraction", {"number", "05", "1.5"}, "bad number '1.5'"},
        UsageCase{"NumberNegative", {"number", "05", "-1"}, "bad number '-1'"},
        UsageCase{
            "NumberMinusZero", {"number", "05", "-0"}, "bad number '-0': a whole number 0..9999"},
        UsageCase{"TimerBadMinutes", {"timer", "05", "10:60"}, "bad time '10:60'"},
        UsageCase{"ClockNoSeconds", {"clock", "05", "10:00"}, "bad time '10:00'"},
        UsageCase{"ClockFormat", {"clock", "05", "10:00:00", "13"}, "bad clock format"},
        UsageCase{"SetClockBadDate",
                  {"set-clock", "05", "2026-02-30", "10:00:00"},
                  "bad date '2026-02-30'"},
        UsageCase{"SetClockDateOnly", {"set-clock", "05", "2026-02-03"}, "'set-clock' takes"},
        UsageCase{"RfFrequency", {"rf-frequency", "05", "914"}, "bad frequency '914'"},
        UsageCase{"RfPower", {"rf-power", "05", "10"}, "bad power level '10'"},
        UsageCase{"ModulePower", {"module-power", "x"}, "bad power level 'x'"},
        UsageCase{"BadPort", {"--port", "COM0", "inc", "05"}, "bad port 'COM0'"},
        UsageCase{"PortAboveTheHighestCom", {"--port", "COM257", "inc", "05"}, "bad port 'COM257'"},
        UsageCase{"ComWithLeadingZero", {"--port", "COM012", "inc", "05"}, "bad port 'COM012'"},
        UsageCase{"BarePortName", {"--port", "ttyUSB0", "inc", "05"}, "bad port 'ttyUSB0'"},
        UsageCase{"NetworkPortWithoutPort",
                  {"--port", "tcp://bus.local", "inc", "05"},
                  "bad port 'tcp://bus.local': tcp://HOST:PORT or rfc2217://HOST:PORT"},
        UsageCase{"NetworkPortIpv6WithoutBrackets",
                  {"--port", "rfc2217://::1:4001", "inc", "05"},
                  "an IPv6 address in brackets"},
        UsageCase{"UnknownScheme",
                  {"--port", "udp://127.0.0.1:1", "inc", "05"},
                  "bad port 'udp://127.0.0.1:1': not a port name; network ports are "
                  "tcp://HOST:PORT or rfc2217://HOST:PORT"},
        UsageCase{"SchemeWithOneSlash",
                  {"--port", "tcp:/127.0.0.1:1", "inc", "05"},
                  "bad port 'tcp:/127.0.0.1:1': not a port name; network ports are "
                  "tcp://HOST:PORT or rfc2217://HOST:PORT"},
        UsageCase{"PortWithoutValue", {"--port"}, "--port needs a value"},
        UsageCase{"UnknownOption", {"--baud", "4800", "inc", "05"}, "unknown option '--baud'"},
        UsageCase{"IniWithoutValue", {"--ini"}, "--ini needs a file"},
        UsageCase{"IniEmpty", {"--ini=", "inc", "05"}, "--ini needs a file"},
        UsageCase{"ReversedRange",
                  {"reset", "0F-00"},
                  "bad board ID list '0F-00': the range '0F-00' runs backwards"},
        UsageCase{"ListBadHex", {"reset", "00-0G"}, "bad board ID list '00-0G': '0G' is not hex"},
        UsageCase{
            "ListAboveFF", {"reset", "00,100"}, "bad board ID list '00,100': '100' is above FF"},
        UsageCase{"ListLeadingZeroAboveFF", {"inc", "0100-0101"}, "'0100' is above FF"},
        UsageCase{"ListOneDigit", {"inc", "0-5"}, "'0' is not two hexadecimal digits"},
        UsageCase{
            "ListEmptyEntry", {"inc", "05,,06"}, "bad board ID list '05,,06': an empty entry"},
        UsageCase{"ListTrailingComma", {"inc", "05,"}, "an empty entry"},
        UsageCase{"ListOpenRange", {"inc", "05-"}, "an empty entry"},
        UsageCase{"ListLastEntryBad", {"number", "00,01,ZZ", "5"}, "'ZZ' is not hexadecimal"},
        UsageCase{"ListForAReplyCommand", {"status", "00-05"}, "bad board ID '00-05'"},
        UsageCase{"ListForAssignId", {"assign-id", "01,02", "--yes"}, "bad board ID '01,02'"},
        // A script cannot be asked: without --yes nothing is sent.
        UsageCase{"AssignIdFromAScriptWithoutYes", {"assign-id", "2B"}, "confirm with --yes"},
        UsageCase{"YesForACommandThatDoesNotAsk", {"inc", "05", "--yes"}, "--yes is for"},
        UsageCase{"JsonForAPlainCommand", {"inc", "05", "--json"}, "--json is for status only"},
        UsageCase{"StatusJsonWithoutId", {"status", "--json"}, "'status' takes 1 argument"}),
    [](const auto& info) { return std::string(info.param.name); });

// An argument is repeated quoted, with nothing in it that a terminal would act on.
struct EchoCase {
    const char* name;
    std::vector<std::string> args;
    const char* message; // the whole error output
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the row type. Without it, GoogleTest would describe a row by dumping the raw bytes of the
// struct.
void PrintTo(const EchoCase& row, std::ostream* os) {
    *os << row.name;
}

class CliEcho : public Cli, public ::testing::WithParamInterface<EchoCase> {};

// On Windows the backslash separates a path's folders and is repeated as it is.
#ifdef _WIN32
constexpr const char* kQuoteAndBackslashEcho = "counterctl: bad clock format '1\\'2\\': 24 or 12\n";
#else
// The argument is 1'2 followed by one backslash. The inner quote gets a backslash so that it
// cannot be taken for the closing one, and the backslash itself is doubled, which prints as
// '1\'2\\'.
constexpr const char* kQuoteAndBackslashEcho =
    "counterctl: bad clock format '1\\'2\\\\': 24 or 12\n";
#endif

// The whole of stderr is compared here, not a fragment, so a single raw control byte slipping
// through beside the escaped text would fail the row.
TEST_P(CliEcho, QuotesAndEscapesTheArgument) {
    EXPECT_EQ(run(GetParam().args), kExitUsage);
    EXPECT_EQ(err.str(), GetParam().message);
    EXPECT_TRUE(device.openedPaths.empty());
}

// Escaping works on decoded characters but is written per byte. Valid printable UTF-8 stays as it
// is, including U+00A0, the first character after the C1 controls. A control or bidi character has
// each of its bytes written out, so U+009B becomes \xC2\x9B and U+202E becomes \xE2\x80\xAE. Bytes
// that do not form valid UTF-8 are escaped one at a time.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliEcho,
    ::testing::Values(
        EchoCase{"ClearScreen",
                 {"inc", "\x1b[2J\x1b[H"},
                 "counterctl: bad board ID '\\x1B[2J\\x1B[H': two hexadecimal digits, 00 to FF\n"},
        EchoCase{"Newline",
                 {"number", "05", "4\n2"},
                 "counterctl: bad number '4\\x0A2': a whole number 0..9999\n"},
        EchoCase{"CarriageReturnTabAndDelete",
                 {"timer", "05", "\r\t\x7f"},
                 "counterctl: bad time '\\x0D\\x09\\x7F': HH:MM\n"},
        EchoCase{"TitleSequenceAsCommand",
                 {"\x1b]0;owned\x07"},
                 "counterctl: unknown command '\\x1B]0;owned\\x07', see --help\n"},
        EchoCase{
            "NotUtf8",
            {"inc", "\xff\xc0\xaf\xc3"}, // a stray byte, an overlong '/', a cut-off character
            "counterctl: bad board ID '\\xFF\\xC0\\xAF\\xC3': two hexadecimal digits, 00 to FF\n"},
        EchoCase{"Utf8TextStaysReadable",
                 {"rf-frequency", "05", "915\u00a0MHz \u00e4"},
                 "counterctl: bad frequency '915\u00a0MHz \u00e4': 913, 915, 917 or 919 (MHz)\n"},
        EchoCase{"C1ControlAndBidiOverride",
                 {"module-frequency", "\u009b2J\u202e"},
                 "counterctl: bad frequency '\\xC2\\x9B2J\\xE2\\x80\\xAE': 913, 915, 917 or 919 "
                 "(MHz)\n"},
        EchoCase{"QuoteAndBackslash", {"clock", "05", "10:00:00", "1'2\\"}, kQuoteAndBackslashEcho},
        EchoCase{"Empty",
                 {"inc", ""},
                 "counterctl: bad board ID '': two hexadecimal digits, 00 to FF\n"},
        EchoCase{"UnknownOption",
                 {"--baud\n4800", "inc", "05"},
                 "counterctl: unknown option '--baud\\x0A4800', see --help\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The echo stops after 64 characters and states the full size in bytes: 128 * 1024 = 131072. The
// explanation after it must survive the cut, so that a huge argument does not push the reason out
// of sight.
TEST_F(Cli, HugeArgumentIsCutAndItsLengthSaid) {
    EXPECT_EQ(run({"inc", std::string(128 * 1024, 'A')}), kExitUsage);
    EXPECT_EQ(err.str(), "counterctl: bad board ID '" + std::string(64, 'A') +
                             "'... (131072 bytes): two hexadecimal digits, 00 to FF\n");
    EXPECT_TRUE(device.openedPaths.empty());
}

// The limit counts characters while the reported length counts bytes. Each umlaut takes two bytes
// in UTF-8, so 100 of them are 200 bytes, and the 64 that are kept fill 128. A cut made at 64
// bytes would fail this test, although it would pass the one with plain letters.
TEST_F(Cli, ArgumentIsCutBetweenCharactersNeverInsideOne) {
    std::string umlauts;
    for (int i = 0; i < 100; ++i)
        umlauts += "\u00e4";
    EXPECT_EQ(run({"set-clock", "05", umlauts, "10:00:00"}), kExitUsage);
    EXPECT_EQ(err.str(),
              "counterctl: bad date '" + umlauts.substr(0, 128) + "'... (200 bytes): YYYY-MM-DD\n");
}

// A path under /dev/ passes the port check whatever characters follow, so this run gets as far as
// opening the port. That is why it ends with kExitFailed instead of kExitUsage, and why the text
// of the open error needs the same escaping as the usage errors.
TEST_F(Cli, DevicePathInAnOpenFailureIsEscaped) {
    device.failOpen = true;
    EXPECT_EQ(run({"--port", "/dev/\x1b[31mtty\n", "inc", "05"}), kExitFailed);
    EXPECT_EQ(err.str(), "Open Com Error: '/dev/\\x1B[31mtty\\x0A': no such device\n");
    EXPECT_EQ(device.written, "");
}

// COM names are matched without regard to case and translated to a device path, while a name
// containing a slash is passed through unchanged, relative or absolute. Both --port NAME and
// --port=NAME are accepted, and COM1 applies when no port is given. The results of run are not
// checked because the recorded paths are the whole subject.
TEST_F(Cli, PortNamesMapToDevices) {
    run({"--port", "com3", "inc", "05"});
    run({"--port=/dev/ttyUSB0", "inc", "05"});
    run({"--port", "build/dev/boardsim-tty", "inc", "05"});
    run({"inc", "05"});
    EXPECT_EQ(device.openedPaths,
              (std::vector<std::string>{test::kDefaultCom3, "/dev/ttyUSB0",
                                        "build/dev/boardsim-tty", test::kDefaultCom1}));
}

TEST_F(Cli, OpenFailureNamesTheReasonAndExitsOne) {
    device.failOpen = true;
    EXPECT_EQ(run({"status", "05"}), kExitFailed);
    EXPECT_EQ(err.str(), "Open Com Error: '" + test::kDefaultCom1 + "': no such device\n");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(device.written, "");
}

// The reply's three digits are the count with two decimals, 123 giving 1.23, and the letter after
// them selects the brightness, B giving 75%. The spelling in the expected text is part of the
// output and has to match it byte for byte.
TEST_F(Cli, StatusPrintsTheReportLines) {
    device.respond = [](int, const std::string&) { return std::string("STA123B,05"); };
    EXPECT_EQ(run({"status", "05"}), kExitOk);
    EXPECT_EQ(device.written, "<ID05><QA>12<E>");
    EXPECT_EQ(out.str(), "\n-- Sign ID: 05 --\n Curent Display Number:  1.23\n"
                         " Brightness:  75%\n\n--- End ---\n");
}

// With no respond function the board stays silent, and status sends its query five times before
// giving up. The second half covers a different failure: an answer does arrive, but it names board
// 06 when 05 was asked, which is reported as a wrong response and not as silence.
TEST_F(Cli, FailuresGoToStderrTrimmed) {
    EXPECT_EQ(run({"status", "05"}), kExitFailed);
    EXPECT_EQ(err.str(), "Fail to Get Status\n");
    EXPECT_EQ(device.frames.size(), 5u);

    // Both runs append to the same stream, so the first message has to be dropped before the
    // second is compared.
    err.str("");
    device.respond = [](int, const std::string&) { return std::string("ACK06"); };
    EXPECT_EQ(run({"rf-power", "05", "0"}), kExitFailed);
    EXPECT_EQ(err.str(), "Response is Error\n");
}

// The digits after <SC> are year, day of the week, month, day and time, two digits each.
// 2007-02-01 was a Thursday, so with Sunday as 01 the frame starts 07 05 02 01, followed by 14 30
// 00. The acknowledgement has to carry the ID that was addressed, here 00.
TEST_F(Cli, SetClockSendsTheDateAndReportsSuccess) {
    device.respond = [](int, const std::string&) { return std::string("ACK00"); };
    EXPECT_EQ(run({"set-clock", "00", "2007-02-01", "14:30:00"}), kExitOk);
    EXPECT_EQ(device.written, "<ID00><SC>0705020114300015<E>");
    EXPECT_EQ(out.str(), "Set Date and Time OK\n");
}

struct SetClockCase {
    const char* name;
    const char* date;
    const char* time;
    const char* frame;
};

void PrintTo(const SetClockCase& row, std::ostream* os) {
    *os << row.name;
}

// Covers the date arithmetic at its edges, where a year with few significant digits could shorten
// its field and shift everything after it.
class CliSetClock : public Cli, public ::testing::WithParamInterface<SetClockCase> {};

// The parser takes any year 0000..9999 and works out the day of the week itself.
TEST_P(CliSetClock, SendsEveryFieldAtItsWidth) {
    // Acknowledging the first frame keeps the command to one attempt, so written holds one frame
    // to compare. The frame count below confirms that nothing was repeated.
    device.respond = [](int, const std::string&) { return std::string("ACK05"); };
    EXPECT_EQ(run({"set-clock", "05", GetParam().date, GetParam().time}), kExitOk) << err.str();
    EXPECT_EQ(device.written, GetParam().frame);
    EXPECT_EQ(device.frames.size(), 1u);
}

// Only the last two digits of the year are sent, but the day of the week comes from the full date,
// with the Gregorian calendar carried back to year 0. 0000-01-01 falls on a Saturday and gives 07,
// 0001-01-01 on a Monday gives 02, and 2026-12-16 on a Wednesday gives 04. The 0099 row also
// checks that 9:05:07 is padded to 090507.
INSTANTIATE_TEST_SUITE_P(
    Years, CliSetClock,
    ::testing::Values(
        SetClockCase{"Year0000", "0000-01-01", "00:00:00", "<ID05><SC>0007010100000015<E>"},
        SetClockCase{"Year0001", "0001-01-01", "12:00:00", "<ID05><SC>0102010112000012<E>"},
        SetClockCase{"Year0009", "0009-01-01", "23:59:59", "<ID05><SC>090501012359591F<E>"},
        SetClockCase{"Year0010", "0010-10-10", "10:10:10", "<ID05><SC>1001101010101013<E>"},
        SetClockCase{"Year0099", "0099-12-31", "9:05:07", "<ID05><SC>990512310905071D<E>"},
        SetClockCase{"Year2026", "2026-12-16", "14:30:00", "<ID05><SC>2604121614300010<E>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Module commands carry no board ID. The device collects the +++ and the command that follows it
// into one string, although they are separate writes with a wait between them; the interrupt case
// for module-power stops in that wait.
TEST_F(Cli, ModuleCommand) {
    device.respond = [](int, const std::string&) { return std::string("OK\r\n"); };
    EXPECT_EQ(run({"module-frequency", "917"}), kExitOk);
    EXPECT_EQ(device.written, "+++F15\r");
    EXPECT_EQ(out.str(), "Setting OK\n");
}

// Looks for fragments so that the layout of the help text can change freely. A new command or
// option needs its own entry here, because nothing in this loop notices a missing one. Help has to
// work without a port, hence the last check.
TEST_F(Cli, HelpListsEveryCommand) {
    EXPECT_EQ(run({"--help"}), kExitOk);
    for (const char* word :
         {"inc IDS", "number IDS N", "timer IDS HH:MM", "clock IDS HH:MM:SS", "assign-id NEW_ID",
          "set-clock ID", "status ID", "rf-frequency ID", "rf-power ID", "module-frequency",
          "module-power", "COM1..COM8", "--ini PATH", "--rs485", "COUNTERCTL_PORT", "--json"})
        EXPECT_NE(out.str().find(word), std::string::npos) << word;
    EXPECT_TRUE(device.openedPaths.empty());
}

// ---- Lists of board IDs ----

struct ListCase {
    const char* name;
    std::vector<std::string> args;
    const char* written;
    const char* out; // a line for every board of a list and the summary; one board: nothing
};

void PrintTo(const ListCase& row, std::ostream* os) {
    *os << row.name;
}

class CliList : public Cli, public ::testing::WithParamInterface<ListCase> {};

// The port is opened once and kept open for the whole list; reopening it for each board would
// raise both counts. writesWhileClosed catches a frame sent before the open or after the close,
// which the collected text alone would not show.
TEST_P(CliList, OneCommandPerBoardInTheOrderGivenOnOneOpenPort) {
    EXPECT_EQ(run(GetParam().args), kExitOk) << err.str();
    EXPECT_EQ(device.written, GetParam().written);
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.writesWhileClosed, 0);
    EXPECT_EQ(out.str(), GetParam().out);
    EXPECT_EQ(err.str(), "");
}

// Order and duplicates are kept as typed, so 05,05 sends two increments to the same board. A range
// of one, fe-FE, counts as a single board and prints neither a board line nor a summary. IDs in
// the report are in upper case whatever the input was.
INSTANTIATE_TEST_SUITE_P(
    Ids, CliList,
    ::testing::Values(
        ListCase{"RangeThenId",
                 {"reset", "00-03,20"},
                 "<STX><00><RE><ETX><STX><01><RE><ETX><STX><02><RE><ETX><STX><03><RE><ETX>"
                 "<STX><20><RE><ETX>",
                 "board 00: sent\nboard 01: sent\nboard 02: sent\nboard 03: sent\nboard 20: sent\n"
                 "Sent to 5 of 5 boards\n"},
        ListCase{"OrderAsGivenNotSorted",
                 {"up", "0b,0A"},
                 "<STX><0B><UP><ETX><STX><0A><UP><ETX>",
                 "board 0B: sent\nboard 0A: sent\nSent to 2 of 2 boards\n"},
        ListCase{"RangeOfOne", {"stop", "fe-FE"}, "<STX><FE><SG0><ETX>", ""},
        ListCase{"RepeatedIdIsSentAgain",
                 {"inc", "05,05"},
                 "<STX><05><IN><ETX><STX><05><IN><ETX>",
                 "board 05: sent\nboard 05: sent\nSent to 2 of 2 boards\n"},
        ListCase{"RangeUpToFF",
                 {"dec", "FE-ff"},
                 "<STX><FE><DE><ETX><STX><FF><DE><ETX>",
                 "board FE: sent\nboard FF: sent\nSent to 2 of 2 boards\n"},
        ListCase{"NumberForEach",
                 {"number", "01-02", "42"},
                 "<STX><01><DA0042><ETX><STX><02><DA0042><ETX>",
                 "board 01: sent\nboard 02: sent\nSent to 2 of 2 boards\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A start frame is 19 characters long, so 256 boards make 4864 and the first 38 hold boards 00 and
// 01. Ending at FF is the edge case: a loop counter of eight bits would wrap to 00 there and not
// finish. Checking the length and both ends avoids spelling out every frame.
TEST_F(Cli, WholeRangeSendsEveryBoardOnce) {
    EXPECT_EQ(run({"start", "00-FF"}), kExitOk);
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.written.size(), 256u * 19u);
    EXPECT_EQ(device.written.substr(0, 38), "<STX><00><SG1><ETX><STX><01><SG1><ETX>");
    EXPECT_EQ(device.written.substr(device.written.size() - 19), "<STX><FF><SG1><ETX>");
}

// Refuses the opens whose numbers (from 0) are listed, as a port that another program holds
// for a moment; everything else goes to the scripted device.
class RefusingDevice final : public SerialDevice {
public:
    // Keeps a reference and does not own the inner device, so that device must outlive this
    // object. The set holds open numbers, not a count: {0} refuses the first open and lets later
    // ones through.
    RefusingDevice(SerialDevice& inner, std::set<int> refused)
        : inner_(inner), refused_(std::move(refused)) {}
    int open(const std::string& path, int baud, std::string& error) override {
        // The counter advances on refused opens too, so numbers refer to requests. A refused
        // request does not reach the inner device, whose own records therefore stay empty.
        if (refused_.count(opens_++) != 0) {
            // The message starts with the path, as the rest of the program expects of an open
            // error; the command line's own output then shows that path in quotes.
            error = path + ": busy, another program is using the port";
            return -1;
        }
        return inner_.open(path, baud, error);
    }
    bool writeByte(std::uint8_t byte) override { return inner_.writeByte(byte); }
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override {
        return inner_.readByte(byte, timeoutMs);
    }
    void close() override { inner_.close(); }

private:
    SerialDevice& inner_;
    std::set<int> refused_;
    int opens_ = 0;
};

// A port that cannot be opened stops the list at once: the first board carries the reason, each
// board after it is named, and the summary counts the whole list.
TEST_F(Cli, ListWhosePortIsBusyNamesTheBoardsNotSent) {
    // Only the first open is refused. If the list tried again for the next board, that open would
    // succeed and frames would appear in device.written, so the empty string below proves that the
    // list gave up after one try.
    RefusingDevice refusing(device, {0});
    // Calls cli::Run directly because the fixture's run would use the scripted device without the
    // wrapper. The list 04-08,0A holds five boards and one more, hence six in the summary, which
    // names the unsent ones as ranges again.
    EXPECT_EQ(cli::Run({"reset", "04-08,0A"}, refusing, clock, out, err), kExitFailed);
    EXPECT_EQ(err.str(), "board 04: not sent: Open Com Error: '" + test::kDefaultCom1 +
                             "': busy, another program is using the port\n"
                             "board 05: not sent: the port did not open\n"
                             "board 06: not sent: the port did not open\n"
                             "board 07: not sent: the port did not open\n"
                             "board 08: not sent: the port did not open\n"
                             "board 0A: not sent: the port did not open\n"
                             "Sent to 0 of 6 boards; not sent: 04-08,0A\n");
    EXPECT_EQ(device.written, "");
    EXPECT_EQ(device.closes, 0);
    EXPECT_EQ(out.str(), "");
}

// ---- status --json ----

struct JsonCase {
    const char* name;
    // A std::string and not a C string, because one of the replies contains a NUL byte.
    std::string reply;
    const char* json;
};

void PrintTo(const JsonCase& row, std::ostream* os) {
    *os << row.name;
}

class CliJson : public Cli, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(CliJson, PrintsOneObjectWithTheRawReplyEscaped) {
    const std::string reply = GetParam().reply;
    // The lambda holds its own copy of the reply, so the device can be asked at any later time
    // without depending on the parameter object.
    device.respond = [reply](int, const std::string&) { return reply; };
    EXPECT_EQ(run({"status", "05", "--json"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), GetParam().json);
    EXPECT_EQ(err.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CliJson,
    ::testing::Values(
        JsonCase{
            "Plain", "STA123B,05",
            "{\"id\":\"05\",\"count\":\"1.23\",\"brightness\":\"75%\",\"reply\":\"STA123B,05\"}"
            "\n"},
        JsonCase{"Automatic", "STA900E,05",
                 "{\"id\":\"05\",\"count\":\"9.00\",\"brightness\":\"Automatic\","
                 "\"reply\":\"STA900E,05\"}\n"},
        JsonCase{"QuoteBackslashNewlineDelAndHighByte",
                 "\"\\\n123\x7f\xe9"
                 "05",
                 "{\"id\":\"05\",\"count\":\"1.23\",\"brightness\":\"\","
                 "\"reply\":\"\\\"\\\\\\n123\\u007f\\u00e905\"}\n"},
        JsonCase{"NulTabEscapeAndCarriageReturn", std::string("\0\t\x1b", 3) + "456\r,05",
                 "{\"id\":\"05\",\"count\":\"4.56\",\"brightness\":\"\","
                 "\"reply\":\"\\u0000\\t\\u001b456\\r,05\"}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The option may stand before or after the ID, and 042 shows that a count below one keeps its
// leading zero, 0.42. When the board is silent, stdout stays empty instead of holding a partial
// object, so a script reading it can rely on the exit status.
TEST_F(Cli, StatusJsonOptionMayComeFirstAndAFailureStaysText) {
    device.respond = [](int, const std::string&) { return std::string("STA042A,1A"); };
    EXPECT_EQ(run({"status", "--json", "1a"}), kExitOk);
    EXPECT_EQ(
        out.str(),
        "{\"id\":\"1A\",\"count\":\"0.42\",\"brightness\":\"100%\",\"reply\":\"STA042A,1A\"}\n");

    out.str("");
    device.respond = nullptr;
    EXPECT_EQ(run({"status", "--json", "05"}), kExitFailed);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Fail to Get Status\n");
}

// ---- What a command waits for, on a terminal ----

struct CliTerminal : Cli {
    ProcessContext context;
    CliTerminal() { context.errIsTerminal = true; }
    int runOnTerminal(std::vector<std::string> args) {
        return cli::Run(args, device, clock, out, err, context);
    }
};

// The first frame, number 0, gets no answer and the second does. Each progress text begins with a
// carriage return and the sequence that erases to the end of the line, and the same pair is
// written once more at the end, so no remains of "attempt 2 of 5" are left beside the report on
// stdout.
TEST_F(CliTerminal, EachAttemptReplacesTheLineAndTheOutcomeClearsIt) {
    device.respond = [](int frame, const std::string&) {
        return frame == 1 ? std::string("STA123B,05") : std::string();
    };
    EXPECT_EQ(runOnTerminal({"status", "05"}), kExitOk);
    EXPECT_EQ(err.str(),
              "\r\x1b[Kboard 05: attempt 1 of 5...\r\x1b[Kboard 05: attempt 2 of 5...\r\x1b[K");
    EXPECT_EQ(out.str().substr(0, 19), "\n-- Sign ID: 05 --\n");
}

// The erase must come before the message, otherwise "Response is Error" would be printed behind
// the progress text. The total in the line belongs to the command: rf-power has one attempt where
// status has five.
TEST_F(CliTerminal, FailureMessageComesOnAClearedLine) {
    device.respond = [](int, const std::string&) { return std::string("ACK06"); };
    EXPECT_EQ(runOnTerminal({"rf-power", "05", "3"}), kExitFailed);
    EXPECT_EQ(err.str(), "\r\x1b[Kboard 05: attempt 1 of 1...\r\x1b[KResponse is Error\n");
}

TEST_F(CliTerminal, ModuleCommandSaysItWaitsForTheModule) {
    device.respond = [](int, const std::string&) { return std::string("OK\r\n"); };
    EXPECT_EQ(runOnTerminal({"module-power", "5"}), kExitOk);
    EXPECT_EQ(err.str(), "\r\x1b[Kwireless module: waiting for OK...\r\x1b[K");
    EXPECT_EQ(out.str(), "Setting Power OK\n");
}

// Commands without a reply have nothing to wait for. A failed open comes before the first attempt,
// so no progress line exists yet and the message must not be preceded by an erase sequence.
TEST_F(CliTerminal, CommandsThatDoNotWaitShowNothing) {
    EXPECT_EQ(runOnTerminal({"reset", "00-03"}), kExitOk);
    EXPECT_EQ(runOnTerminal({"--help"}), kExitOk);
    EXPECT_EQ(err.str(), "");
    device.failOpen = true;
    EXPECT_EQ(runOnTerminal({"status", "05"}), kExitFailed);
    EXPECT_EQ(err.str(), "Open Com Error: '" + test::kDefaultCom1 + "': no such device\n");
}

// ---- Interrupted by the user or the system ----

struct InterruptCase {
    const char* name;
    std::vector<std::string> args;
    int signal; // as a POSIX shell numbers them: 1 hang-up, 2 Ctrl+C, 15 terminate
    // When the signal arrives: given what was written so far and the time since the start.
    std::function<bool(const std::string& written, std::uint64_t elapsedMs)> when;
    const char* written;
    std::string err;
    // 128 plus the signal number, as shells report it: 130 for Ctrl+C, 143 for terminate, 129 for
    // hang-up.
    int status;
    const char* out = ""; // a list's boards sent before the signal
};

class CliInterrupt : public CliTerminal, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CliInterrupt, ClosesThePortClearsTheLineAndExitsAsTheSignalSays) {
    const InterruptCase& row = GetParam();
    // The conditions in the table count from the start of the run, so the clock's present value is
    // subtracted and need not be zero.
    const std::uint64_t start = clock.now;
    // Returns the signal number, or 0 for none. It is evaluated anew at each call, so the signal
    // appears to arrive as soon as the device or the clock reaches the row's condition.
    const auto pending = [&] {
        return row.when(device.written, clock.now - start) ? row.signal : 0;
    };
    // The wait function lets the virtual clock advance and then reports whether a signal has come
    // in during that time. Without that result an interruption in the middle of a long wait would
    // go unnoticed by the caller.
    InterruptibleClock interruptible(clock, pending, [&](int ms) {
        clock.waitProcessingEvents(ms);
        return pending() != 0;
    });
    int caught = 0;
    context.catchInterrupts = [&] { ++caught; };
    EXPECT_EQ(cli::Run(row.args, device, interruptible, out, err, context), row.status);
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(device.written, row.written);
    // Compares the two counts instead of fixing them, since what matters is that each successful
    // open has been matched by a close before Run returns, even on the interrupted path.
    EXPECT_EQ(device.opens, device.closes);
    EXPECT_FALSE(device.isOpen);
    EXPECT_EQ(err.str(), row.err);
    EXPECT_EQ(out.str(), row.out);
}

// The lines of a list's boards from..to (inclusive) that a stop left out.
std::string NotSentLines(int from, int to, const std::string& why) {
    std::string lines;
    for (int id = from; id <= to; ++id)
        lines += "board 0" + std::string(1, "0123456789ABCDEF"[id]) + ": not sent: " + why + "\n";
    return lines;
}

// The times place each signal inside one phase. The second attempt starts at 2000 + 450 = 2450 ms,
// so 2500 falls into its read and two queries have been written, while 2100 falls into the pause
// and only one has. For the list, a reset frame is 18 characters, so the condition holds at 36,
// after board 01 and before 02. In the module case the +++ is out and the command behind it is
// not.
INSTANTIATE_TEST_SUITE_P(
    Signals, CliInterrupt,
    ::testing::Values(
        // Each read of a silent board waits 2000 ms; the attempts are 450 ms apart.
        InterruptCase{"CtrlCWhileTheSecondAttemptWaits",
                      {"status", "05"},
                      2,
                      [](const std::string&, std::uint64_t ms) { return ms >= 2500; },
                      "<ID05><QA>12<E><ID05><QA>12<E>",
                      "\r\x1b[Kboard 05: attempt 1 of 5...\r\x1b[Kboard 05: attempt 2 of 5..."
                      "\r\x1b[Kcounterctl: interrupted; the port is closed\n",
                      130},
        InterruptCase{"TerminatedInThePauseBetweenAttempts",
                      {"status", "05"},
                      15,
                      [](const std::string&, std::uint64_t ms) { return ms >= 2100; },
                      "<ID05><QA>12<E>",
                      "\r\x1b[Kboard 05: attempt 1 of 5..."
                      "\r\x1b[Kcounterctl: interrupted; the port is closed\n",
                      143},
        InterruptCase{"HangUpBetweenTwoBoardsOfAList",
                      {"reset", "00-0F"},
                      1,
                      [](const std::string& written, std::uint64_t) {
                          return written.size() >= 2 * std::string("<STX><00><RE><ETX>").size();
                      },
                      "<STX><00><RE><ETX><STX><01><RE><ETX>",
                      NotSentLines(2, 15, "interrupted") +
                          "Sent to 2 of 16 boards; not sent: 02-0F\n"
                          "counterctl: interrupted; the port is closed\n",
                      129,
                      "board 00: sent\nboard 01: sent\n"},
        InterruptCase{"CtrlCWhileTheModuleGuardTimeRuns",
                      {"module-power", "5"},
                      2,
                      [](const std::string&, std::uint64_t ms) { return ms >= 1000; },
                      "+++",
                      "\r\x1b[Kwireless module: waiting for OK..."
                      "\r\x1b[Kcounterctl: interrupted; the port is closed\n",
                      130}),
    [](const auto& info) { return std::string(info.param.name); });

// A port command that runs to its end before any signal leaves the signals alone until the
// port opens, and says nothing of them.
TEST_F(CliTerminal, NoInterruptNoTrace) {
    InterruptibleClock interruptible(
        clock, [] { return 0; },
        [&](int ms) {
            clock.waitProcessingEvents(ms);
            return false;
        });
    int caught = 0;
    context.catchInterrupts = [&] { ++caught; };
    EXPECT_EQ(cli::Run({"--help"}, device, interruptible, out, err, context), kExitOk);
    EXPECT_EQ(caught, 0);
    EXPECT_EQ(cli::Run({"inc", "05"}, device, interruptible, out, err, context), kExitOk);
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(device.written, "<STX><05><IN><ETX>");
    EXPECT_EQ(err.str(), "");
}

// The first query gets no answer here too, so a retry does take place; with stderr redirected,
// neither the progress text nor the erase sequences may end up in a log. The second command then
// fails and leaves just its message.
TEST_F(Cli, NothingOfTheKindWhenStderrIsNoTerminal) {
    device.respond = [](int frame, const std::string&) {
        return frame == 1 ? std::string("STA123B,05") : std::string();
    };
    EXPECT_EQ(run({"status", "05"}), kExitOk);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(run({"rf-power", "05", "3"}), kExitFailed);
    EXPECT_EQ(err.str(), "Fail to Set RF Power\n");
}

} // namespace
} // namespace cd::cli

namespace cd::cli {
namespace {

// -v: the traffic lines on stderr, the outcome's message where it always goes.
TEST_F(Cli, VerbosePrintsEveryFrameAndReplyByteOnStderr) {
    device.respond = [](int index, const std::string&) -> std::string {
        return index == 1 ? "ACK05" : "";
    };
    // Gives the reply a length in time. Five bytes at 4 ms each after the write at 2450 ms arrive
    // from 2454 to 2470: the read line carries the time of the first byte, and the close comes
    // right after the last.
    device.replyByteDelayMs = 4;
    ASSERT_EQ(run({"-v", "--port", "/dev/ttyUSB4", "rf-frequency", "05", "915"}), kExitOk);
    EXPECT_EQ(out.str(), "Set Frequency OK\n");
    const std::string text = err.str();
    const auto firstBreak = text.find('\n');
    ASSERT_NE(firstBreak, std::string::npos);
    // The header starts with the computer's date and time.
    EXPECT_TRUE(std::regex_match(
        text.substr(0, firstBreak),
        std::regex(
            R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}  /dev/ttyUSB4  RF FREQUENCY board 05)")))
        << text;
    EXPECT_EQ(text.substr(firstBreak + 1), "       0 ms  open /dev/ttyUSB4\n"
                                           "       0 ms  attempt 1\n"
                                           "       0 ms  write \"<ID05><F1>75<E>\"\n"
                                           "    2000 ms  read  nothing (timed out)\n"
                                           "    2450 ms  attempt 2\n"
                                           "    2450 ms  write \"<ID05><F1>75<E>\"\n"
                                           "    2454 ms  read  \"ACK05\"  (5 bytes)\n"
                                           "    2470 ms  close\n"
                                           "  outcome: acknowledged after 2 attempts\n");
}

// The traffic log prints the path without quotes and in several places, so each has to be escaped
// on its own: the header, the failed open and the outcome. The slash in ./tty is what lets the
// name through the port check, and the first search covers all of stderr for a raw escape byte.
TEST_F(Cli, VerboseLinesCannotDriveTheTerminal) {
    device.failOpen = true;
    ASSERT_EQ(run({"-v", "--port", "./tty\x1b[2J", "inc", "01"}), kExitFailed);
    const std::string text = err.str();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_NE(text.find("  ./tty\\x1B[2J  INC board 01\n"), std::string::npos) << text;
    EXPECT_NE(text.find("open failed: ./tty\\x1B[2J: no such device\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  outcome: Open Com Error: ./tty\\x1B[2J: no such device\n"),
              std::string::npos)
        << text;
}

// Runs the same command with and without the option. The header shows the port as the user names
// it, COM1, and the open line shows the device path behind it. The final check on stdout covers
// both runs, because that stream is not cleared in between.
TEST_F(Cli, WithoutVerboseNothingOfTheTrafficIsPrinted) {
    ASSERT_EQ(run({"--verbose", "inc", "1a"}), kExitOk);
    EXPECT_NE(
        err.str().find("  COM1  INC board 1A\n       0 ms  open " + test::kDefaultCom1 + "\n"),
        std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("  outcome: sent\n"), std::string::npos);
    err.str("");
    ASSERT_EQ(run({"inc", "1a"}), kExitOk);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(out.str(), "");
}

// ---- --wait: a busy port asked for again ----

struct WaitCase {
    const char* name;
    // How many open requests are refused as busy before the port frees itself. 1000 is simply more
    // than the wait allows, so that port stays busy to the end.
    int busyOpens;
    bool missing;     // no such device: nothing to wait for
    const char* wait; // --wait's seconds
    int exitCode;
    std::uint64_t waited; // virtual ms before the command ran
    std::size_t opens;    // asked for, the command's own open included
    const char* err;
};

void PrintTo(const WaitCase& row, std::ostream* os) {
    *os << row.name;
}

class CliWait : public Cli, public ::testing::WithParamInterface<WaitCase> {};

// Checks time and request count together, so neither polling too often nor sleeping past the limit
// can go unnoticed. The clock is virtual, and the waits cost no real time.
TEST_P(CliWait, AsksForABusyPortUntilItFreesOrTheTimeIsUp) {
    const WaitCase& row = GetParam();
    device.busyOpens = row.busyOpens;
    device.failOpen = row.missing;
    const std::uint64_t start = clock.nowMs();
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "--wait", row.wait, "inc", "05"}), row.exitCode);
    EXPECT_EQ(err.str(), row.err);
    EXPECT_EQ(clock.nowMs() - start, row.waited);
    EXPECT_EQ(device.openedPaths.size(), row.opens);
    EXPECT_EQ(device.written, row.exitCode == kExitOk ? "<STX><05><IN><ETX>" : "");
    EXPECT_FALSE(device.isOpen);
}

// Requests are 250 ms apart. Three refusals cost 3 * 250 = 750 ms and the fourth request succeeds.
// With a limit of 2 seconds the requests fall at 0, 250 and so on up to 2000, nine in all, the
// last one exactly at the limit. A wait of 0 still makes one request, and a missing device ends
// the wait at once because time would not bring it back.
INSTANTIATE_TEST_SUITE_P(
    Ports, CliWait,
    ::testing::Values(
        WaitCase{"FreeAtOnce", 0, false, "5", kExitOk, 0, 1, ""},
        WaitCase{"FreedAfterThreeTries", 3, false, "5", kExitOk, 750, 4, ""},
        WaitCase{"StaysBusy", 1000, false, "2", kExitFailed, 2000, 9,
                 "Open Com Error: '/dev/ttyUSB0': busy, another program is using the port\n"},
        WaitCase{"NoWaitFailsAtOnce", 1, false, "0", kExitFailed, 0, 1,
                 "Open Com Error: '/dev/ttyUSB0': busy, another program is using the port\n"},
        WaitCase{"MissingDeviceIsNotWaitedFor", 0, true, "5", kExitFailed, 0, 1,
                 "Open Com Error: '/dev/ttyUSB0': no such device\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wait is the list's own open: one open for the whole list once the port is free.
TEST_F(Cli, AListWaitsOnceAndGoesOutOnOneOpenPort) {
    device.busyOpens = 2;
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "--wait", "5", "inc", "05,06"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "board 05: sent\nboard 06: sent\nSent to 2 of 2 boards\n");
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.openedPaths.size(), 3u);
    EXPECT_EQ(device.written, "<STX><05><IN><ETX><STX><06><IN><ETX>");
}

// Signs, fractions, units and 3601 are refused as bad values. The empty string counts as a missing
// value and has its own message, which is why the expected text depends on the first character.
TEST_F(Cli, WaitTakesWholeSeconds) {
    for (const char* bad : {"-1", "1.5", "5s", "3601", ""}) {
        err.str("");
        EXPECT_EQ(run({"--wait", bad, "inc", "05"}), kExitUsage) << bad;
        EXPECT_NE(err.str().find(std::string(*bad ? "bad --wait" : "--wait needs seconds")),
                  std::string::npos)
            << err.str();
    }
    EXPECT_TRUE(device.openedPaths.empty());
}

} // namespace
} // namespace cd::cli

namespace cd::cli {
namespace {

// At a terminal assign-id asks as the desktop does, and goes out only on a yes.
TEST_F(Cli, AssignIdAsksAtTheTerminalAndSendsOnlyOnYes) {
    struct Row {
        const char* name;
        std::optional<bool> answer;
        int status;
        const char* written;
    };
    for (const Row& row :
         {Row{"yes", true, kExitOk, "<STX><ID><2B><ETX>"}, Row{"no", false, kExitFailed, ""},
          Row{"no terminal after all", std::nullopt, kExitUsage, ""}}) {
        SCOPED_TRACE(row.name);
        // The rows share one device, so its records are emptied to keep one row's frame from
        // counting for the next.
        device.written.clear();
        device.openedPaths.clear();
        std::vector<std::string> asked;
        ProcessContext context;
        context.ask = [&](const std::string& question) {
            asked.push_back(question);
            return row.answer;
        };
        EXPECT_EQ(cli::Run({"assign-id", "2B"}, device, clock, out, err, context), row.status);
        // Comparing the whole list checks the wording and also that the question was put exactly
        // once.
        EXPECT_EQ(asked, std::vector<std::string>{"Confirm to reset the ID ? [y/N] "});
        EXPECT_EQ(device.written, row.written);
        if (row.status != kExitOk) {
            EXPECT_TRUE(device.openedPaths.empty());
        }
    }
    // --yes asks nothing.
    ProcessContext context;
    // Installing a question that reports a failure when called is stricter than leaving it unset,
    // where a wrongly asked question would have no one to record it. The return value is there to
    // satisfy the signature; a false answer would also keep the frame from being sent.
    context.ask = [](const std::string&) -> std::optional<bool> {
        ADD_FAILURE() << "asked although --yes was given";
        return false;
    };
    device.written.clear();
    EXPECT_EQ(cli::Run({"assign-id", "2B", "--yes"}, device, clock, out, err, context), kExitOk);
    EXPECT_EQ(device.written, "<STX><ID><2B><ETX>");
}

} // namespace
} // namespace cd::cli
