// counterctl scan in-process, on the scripted device and the virtual clock.
#include "CliFixture.h"

#include <nlohmann/json.hpp>

namespace cd::cli {
namespace {

// Answers by board ID: two boards reply properly, one replies with its ID in the wrong case, and
// all others stay silent. A test may replace the respond function before it runs the command.
struct ScanCli : Cli {
    void SetUp() override {
        // Boards 05 and 0C answer; 0D echoes in lower case.
        device.respond = [](int, const std::string& frame) -> std::string {
            // The ID is the two characters after the first three of the frame; a frame shorter
            // than three would make substr throw.
            const std::string id = frame.substr(3, 2);
            if (id == "05")
                return "STA042B,05";
            if (id == "0C")
                return "STA007A,0C";
            if (id == "0D")
                return "STA001A,0d";
            return "";
        };
        // At 1 ms a byte the ten characters of "STA042B,05" take 10 ms, which is the reply time
        // the tests expect.
        device.replyByteDelayMs = 1;
    }
};

TEST_F(ScanCli, TextLinesAndSummary) {
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "00-0F"}), kExitOk) << err.str();
    // The replies decode as 042 to 0.42 and 007 to 0.07, with B for 75% and A for 100%. Board 0D
    // is not counted among the two that answered; it is reported on the error stream and does not
    // change the exit code.
    EXPECT_EQ(out.str(), "05  count 0.42  brightness 75%  reply 10 ms\n"
                         "0C  count 0.07  brightness 100%  reply 10 ms\n"
                         "2 boards answered of 16 IDs in 2.5 s\n");
    EXPECT_EQ(err.str(), "board 0D: answered, but no reply passed the status check\n");
    // One open and one close serve all 16 IDs.
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

TEST_F(ScanCli, JsonAndCsvForScripts) {
    // Must succeed before the parse below, which throws on text that is not JSON.
    ASSERT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "04-06", "--json"}), kExitOk) << err.str();
    const auto doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["ids"], 3);
    EXPECT_EQ(doc["answered"], 1);
    // Stops the test if the count is wrong, since indexing a const JSON array out of range is
    // undefined.
    ASSERT_EQ(doc["boards"].size(), 1u);
    EXPECT_EQ(doc["boards"][0]["id"], "05");
    EXPECT_EQ(doc["boards"][0]["count"], "0.42");
    EXPECT_EQ(doc["boards"][0]["brightness"], "75%");
    EXPECT_EQ(doc["boards"][0]["reply"], "STA042B,05");
    EXPECT_EQ(err.str(), "");

    out.str("");
    ASSERT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "05,0C", "--csv"}), kExitOk) << err.str();
    // CSV has no summary line, so a script reads only the header and the boards.
    EXPECT_EQ(out.str(), "id,count,brightness,reply_ms,attempts\n"
                         "05,0.42,75%,10,1\n"
                         "0C,0.07,100%,10,1\n");
}

TEST_F(ScanCli, ExpectedIdThatStaysSilentFails) {
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "00-07", "--expect", "05"}), kExitOk);
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "00-07", "--expect=03,05"}), kExitFailed);
    // Checked after both runs, so it also shows that the first wrote no error and that 05, which
    // answered, is not named.
    EXPECT_EQ(err.str(), "board 03: expected, did not answer\n");
}

// The scan's options are read once: an empty --expect= expects nothing, whichever comes last
// of it and a given --expect counts, and --expect's IDs come after their option wherever it is.
TEST_F(ScanCli, EmptyExpectExpectsNothingAndTheLastExpectCounts) {
    // Board 03 is silent, so the second case passes only if the later empty option cancels it.
    const std::vector<std::vector<std::string>> cases = {
        {"scan", "00-07", "--expect="},
        {"scan", "--expect", "03", "00-07", "--expect="},
        {"scan", "--expect=", "00-07", "--expect", "05"},
    };
    for (const auto& words : cases) {
        std::vector<std::string> args{"--port", "/dev/ttyUSB0"};
        args.insert(args.end(), words.begin(), words.end());
        err.str("");
        EXPECT_EQ(run(args), kExitOk) << args.back() << ": " << err.str();
        EXPECT_EQ(err.str(), "") << args.back();
    }
    err.str("");
    // The third case above would pass even if the empty option won; expecting silent board 03 here
    // proves that the last one counts.
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "--expect=", "00-07", "--expect", "03"}),
              kExitFailed);
    EXPECT_EQ(err.str(), "board 03: expected, did not answer\n");
    err.str("");
    // Without the equals sign a missing value is a usage error, not an empty list.
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "00-07", "--expect"}), kExitUsage);
    EXPECT_EQ(err.str(), "counterctl: --expect needs IDS, see --help\n");
}

TEST_F(ScanCli, PortFailures) {
    device.failOpen = true;
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "scan", "00-07"}), kExitFailed);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Open Com Error: /dev/ttyUSB0: no such device\n");

    device.failOpen = false;
    err.str("");
    device.respond = [this](int index, const std::string&) {
        // The exchange with index 3 marks the line as hung up, in the middle of the scan.
        device.hungUp = index == 3;
        return std::string();
    };
    EXPECT_EQ(run({"--port", "/dev/ttyUSB0", "scan"}), kExitFailed);
    // The total is still the 256 IDs asked for, the default without a list, although the scan
    // stopped early.
    EXPECT_EQ(out.str(), "0 boards answered of 256 IDs in 0.1 s\n");
    EXPECT_EQ(err.str(), "counterctl: /dev/ttyUSB0: the port stopped answering (adapter "
                         "removed or line hung up); the scan stopped\n");
    EXPECT_FALSE(device.isOpen);
}

TEST_F(ScanCli, ProgressLineOnATerminal) {
    ProcessContext terminal;
    terminal.errIsTerminal = true;
    ASSERT_EQ(
        cli::Run({"--port", "/dev/ttyUSB0", "scan", "04-05"}, device, clock, out, err, terminal),
        kExitOk);
    // Each progress text starts by returning to the line start and clearing the line, and is
    // cleared again afterwards, so that it does not mix with the results on the output stream.
    EXPECT_EQ(err.str(), "\r\x1b[Kscanning: 1 of 2 IDs, 0 boards found, 1 s left"
                         "\r\x1b[K"
                         "\r\x1b[Kscanning: 2 of 2 IDs, 1 board found, 0 s left"
                         "\r\x1b[K");
    EXPECT_EQ(out.str(), "05  count 0.42  brightness 75%  reply 10 ms\n"
                         "1 board answered of 2 IDs in 0.1 s\n");
}

TEST_F(ScanCli, BadUsageOpensNothing) {
    // Messages are matched by their beginning, so an entry may leave out the tail, as the one for
    // 2001 does. The windows 0 and 2001 lie just outside the accepted range of 1 to 2000.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"scan", "0G"}, "bad board ID '0G': two hexadecimal digits, 00 to FF"},
        {{"scan", "10-01"}, "bad board ID list '10-01': the range '10-01' runs backwards"},
        {{"scan", "00", "01"}, "'scan' takes one ID list"},
        {{"scan", "--window", "0"}, "bad window '0': milliseconds, 1 to 2000"},
        {{"scan", "--window=2001"}, "bad window '2001'"},
        {{"scan", "--window"}, "--window needs a value"},
        {{"scan", "--json", "--csv"}, "--json and --csv exclude each other"},
        {{"scan", "00-0F", "--expect", "20"}, "--expect 20: not among the IDs scanned"},
        {{"scan", "--fast"}, "unknown scan option '--fast'"},
    };
    for (const auto& [args, message] : cases) {
        err.str("");
        EXPECT_EQ(run(args), kExitUsage) << message;
        EXPECT_EQ(err.str().rfind("counterctl: " + message, 0), 0u) << err.str();
    }
    // Holds over all cases: arguments are checked before the port is touched.
    EXPECT_EQ(device.opens, 0);
    EXPECT_EQ(device.written, "");
}

} // namespace
} // namespace cd::cli
