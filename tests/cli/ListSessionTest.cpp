// ID lists on one open port: plain commands and set-clock, against the scripted device.
#include "CliFixture.h"
#include "tests/support/DefaultDevices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>

namespace cd::cli {
namespace {

// The adapter is pulled out after `bytesBeforeHangUp` bytes: writes fail from then on; it is
// back for the next open only when `comesBack`.
class HangingUpDevice final : public SerialDevice {
public:
    HangingUpDevice(test::ScriptedDevice& inner, std::size_t bytesBeforeHangUp, bool comesBack)
        : inner_(inner), left_(bytesBeforeHangUp), comesBack_(comesBack) {}
    int open(const std::string& path, int baud, std::string& error) override {
        if (gone_ && !comesBack_) {
            error = path + ": no such device";
            return -1;
        }
        if (gone_)
            left_ = SIZE_MAX; // back for good
        gone_ = false;
        return inner_.open(path, baud, error);
    }
    bool writeByte(std::uint8_t byte) override {
        if (left_ == 0)
            gone_ = true;
        if (gone_)
            return false;
        --left_;
        return inner_.writeByte(byte);
    }
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override {
        return gone_ ? ReadResult::Failed : inner_.readByte(byte, timeoutMs);
    }
    void close() override { inner_.close(); }

private:
    test::ScriptedDevice& inner_;
    std::size_t left_;
    bool comesBack_;
    bool gone_ = false;
};

struct HangUpCase {
    const char* name;
    bool comesBack;
    const char* written;
    std::string err;
    int opens;
    const char* out;
};

void PrintTo(const HangUpCase& row, std::ostream* os) {
    *os << row.name;
}

class CliHangUp : public Cli, public ::testing::WithParamInterface<HangUpCase> {};

// Board 02's frame breaks off: that board lost the port, the port is closed at once, and the next
// board opens it afresh, or the list stops there with the reason and names the boards left.
TEST_P(CliHangUp, NamesTheBoardAndClosesThePort) {
    HangingUpDevice hanging(device, 18 + 5, GetParam().comesBack);
    EXPECT_EQ(cli::Run({"inc", "01-04"}, hanging, clock, out, err), kExitFailed);
    EXPECT_EQ(device.written, GetParam().written);
    EXPECT_EQ(err.str(), GetParam().err);
    EXPECT_EQ(device.opens, GetParam().opens);
    EXPECT_EQ(device.closes, GetParam().opens);
    EXPECT_EQ(out.str(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CliHangUp,
    ::testing::Values(HangUpCase{"AdapterGone", false, "<STX><01><IN><ETX><STX>",
                                 "board 02: port lost\n"
                                 "board 03: not sent: Open Com Error: '" +
                                     test::kDefaultCom1 +
                                     "': no such device\n"
                                     "board 04: not sent: port lost\n"
                                     "Sent to 1 of 4 boards; port lost: 02; not sent: 03-04\n",
                                 1, "board 01: sent\n"},
                      HangUpCase{"AdapterBack", true,
                                 "<STX><01><IN><ETX><STX><STX><03><IN><ETX><STX><04><IN><ETX>",
                                 "board 02: port lost\n"
                                 "Sent to 3 of 4 boards; port lost: 02\n",
                                 2, "board 01: sent\nboard 03: sent\nboard 04: sent\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A network port that can refuse a frame after it was written: asked in band, the list keeps
// one connection; a refusal fails that board and stops the list as a failed open does; a server
// that stops answering in band is heard out and the next board connects again; a raw port keeps
// one connection, confirmed at its close, before which no board is reported: refused there, every
// board of it is refused.
struct LateRefusalListCase {
    const char* name;
    bool inBand;
    int refuseInBandAt;
    int loseInBandAt;
    const char* written;
    std::string err;
    int opens;
    int inBandConfirms;
    int confirms;
};

void PrintTo(const LateRefusalListCase& row, std::ostream* os) {
    *os << row.name;
}

class CliLateRefusalList : public Cli, public ::testing::WithParamInterface<LateRefusalListCase> {};

TEST_P(CliLateRefusalList, EveryBoardIsConfirmedBeforeItIsReported) {
    const LateRefusalListCase& c = GetParam();
    device.refusesLate = true;
    device.inBand = c.inBand;
    device.refuseInBandAt = c.refuseInBandAt;
    device.loseInBandAt = c.loseInBandAt;
    if (c.refuseInBandAt > 0)
        device.refuseWritten = "rfc2217://h:1: busy, the server says the port is in use (In use)";
    EXPECT_EQ(run({"inc", "01-04"}), c.err.empty() ? kExitOk : kExitFailed);
    EXPECT_EQ(device.written, c.written);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(device.opens, c.opens);
    EXPECT_EQ(device.closes, c.opens);
    EXPECT_EQ(device.inBandConfirms, c.inBandConfirms);
    EXPECT_EQ(device.confirms, c.confirms);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CliLateRefusalList,
    ::testing::Values(
        LateRefusalListCase{"InBandOneConnection", true, 0, 0,
                            "<STX><01><IN><ETX><STX><02><IN><ETX>"
                            "<STX><03><IN><ETX><STX><04><IN><ETX>",
                            "", 1, 4, 0},
        LateRefusalListCase{"InBandRefusedAtTheSecondBoard", true, 2, 0,
                            "<STX><01><IN><ETX><STX><02><IN><ETX>",
                            "board 02: Open Com Error: 'rfc2217://h:1: busy, the server says the "
                            "port is in use (In use)'\n"
                            "board 03: not sent: refused by the server\n"
                            "board 04: not sent: refused by the server\n"
                            "Sent to 1 of 4 boards; refused by the server: 02; not sent: 03-04\n",
                            1, 2, 0},
        LateRefusalListCase{"InBandLostAtTheSecondBoard", true, 0, 2,
                            "<STX><01><IN><ETX><STX><02><IN><ETX>"
                            "<STX><03><IN><ETX><STX><04><IN><ETX>",
                            "", 2, 4, 0},
        LateRefusalListCase{"RawOneConnectionConfirmedAtItsClose", false, 0, 0,
                            "<STX><01><IN><ETX><STX><02><IN><ETX>"
                            "<STX><03><IN><ETX><STX><04><IN><ETX>",
                            "", 1, 0, 1},
        // Every frame went out on the connection the server refused: each board was refused.
        LateRefusalListCase{"RawRefusedAtItsClose", false, 1, 0,
                            "<STX><01><IN><ETX><STX><02><IN><ETX>"
                            "<STX><03><IN><ETX><STX><04><IN><ETX>",
                            "board 01: Open Com Error: 'rfc2217://h:1: busy, the server says the "
                            "port is in use (In use)'\n"
                            "board 02: Open Com Error: 'rfc2217://h:1: busy, the server says the "
                            "port is in use (In use)'\n"
                            "board 03: Open Com Error: 'rfc2217://h:1: busy, the server says the "
                            "port is in use (In use)'\n"
                            "board 04: Open Com Error: 'rfc2217://h:1: busy, the server says the "
                            "port is in use (In use)'\n"
                            "Sent to 0 of 4 boards; refused by the server: 01-04\n",
                            1, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- set-clock on a list ----

// `base` plus `seconds`, through the calendar of the standard library.
LocalTime Plus(const LocalTime& base, std::int64_t seconds) {
    using namespace std::chrono;
    const sys_days day = year_month_day{year(base.year), month(static_cast<unsigned>(base.month)),
                                        std::chrono::day(static_cast<unsigned>(base.day))};
    const sys_seconds at =
        day + hours(base.hour) + minutes(base.minute) + std::chrono::seconds(base.second + seconds);
    const sys_days newDay = floor<days>(at);
    const year_month_day date(newDay);
    const hh_mm_ss<std::chrono::seconds> time(at - newDay);
    return {static_cast<int>(date.year()),
            static_cast<int>(unsigned(date.month())),
            static_cast<int>(unsigned(date.day())),
            static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count()),
            static_cast<int>(time.seconds().count())};
}

struct CliSetClockList : Cli {
    ProcessContext context;
    std::vector<std::uint64_t> readAt; // the virtual time of each reading of the wall clock

    // A wall clock that runs with the virtual one from `base`.
    void startAt(const LocalTime& base) {
        const std::uint64_t start = clock.now;
        context.wallClock = [this, base, start] {
            readAt.push_back(clock.now);
            return Plus(base, static_cast<std::int64_t>((clock.now - start) / 1000));
        };
    }
    // Each board answers as `answer` says for its n-th frame (from 1).
    void answer(std::function<std::string(const std::string& id, int nth)> answer) {
        device.respond =
            [answer, counts = std::map<std::string, int>()](int, const std::string& frame) mutable {
                const std::string id = frame.substr(3, 2);
                return answer(id, ++counts[id]);
            };
    }
    int runList(std::vector<std::string> args) {
        return cli::Run(args, device, clock, out, err, context);
    }
};

// Summer time, a Wednesday (day of the week 04). Board 05 acknowledges at once, 06 stays
// silent through its five attempts (2000 ms time-out and 450 ms pause each), 07 acknowledges
// its third frame. Every frame carries the time at which it was built.
// The first frame's checksum by hand: "<SC>" gives 3C^53^43^3E = 12; the digits
// 26040715102030 give 03; 12^03 = 11.
TEST_F(CliSetClockList, EachFrameTakesTheTimeAsItIsBuilt) {
    startAt({2026, 7, 15, 10, 20, 30});
    answer([](const std::string& id, int nth) -> std::string {
        if (id == "05" || (id == "07" && nth == 3))
            return "ACK" + id;
        return "";
    });
    EXPECT_EQ(runList({"set-clock", "05-07"}), kExitFailed);
    EXPECT_EQ(device.frames, (std::vector<std::string>{
                                 "<ID05><SC>2604071510203011<E>", // t = 0
                                 "<ID06><SC>2604071510203011<E>", // 25 ms: ACK05 took 5 x 5 ms
                                 "<ID06><SC>2604071510203213<E>", // 2475 ms
                                 "<ID06><SC>2604071510203415<E>", // 4925 ms
                                 "<ID06><SC>2604071510203716<E>", // 7375 ms
                                 "<ID06><SC>2604071510203918<E>", // 9825 ms
                                 "<ID07><SC>2604071510204214<E>", // 12275 ms
                                 "<ID07><SC>2604071510204412<E>", // 14725 ms
                                 "<ID07><SC>2604071510204711<E>", // 17175 ms
                             }));
    EXPECT_EQ(readAt.size(), 9u); // once per frame, never ahead of it
    EXPECT_EQ(out.str(), "board 05: Set Date and Time OK (2026-07-15 10:20:30, attempt 1)\n"
                         "board 07: Set Date and Time OK (2026-07-15 10:20:47, attempt 3)\n");
    EXPECT_EQ(err.str(), "board 06: Fail to Set Date and Time (no acknowledgement in 5 attempts)\n"
                         "Set the date and time on 2 of 3 boards; not acknowledged: 06\n");
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.writesWhileClosed, 0);
}

// Winter time, the last second of a Thursday (05) in December; board 06's second frame is built
// two seconds later, on a Friday (06) in the new year. Board 08 answers with garbage that is
// shown escaped.
TEST_F(CliSetClockList, TimeRunsOnAcrossTheYearAndAWrongReplyIsNamed) {
    startAt({2026, 12, 31, 23, 59, 59});
    answer([](const std::string& id, int nth) -> std::string {
        if (id == "05" || (id == "06" && nth == 2))
            return "ACK" + id;
        if (id == "08")
            return "ACK\x1b"
                   "9";
        return "";
    });
    EXPECT_EQ(runList({"set-clock", "05,06,08"}), kExitFailed);
    ASSERT_EQ(device.frames.size(), 8u);
    EXPECT_EQ(device.frames[0], "<ID05><SC>2605123123595913<E>");
    EXPECT_EQ(device.frames[1], "<ID06><SC>2605123123595913<E>");
    EXPECT_EQ(device.frames[2], "<ID06><SC>2706010100000110<E>");
    for (std::size_t i = 3; i < 8; ++i)
        EXPECT_EQ(device.frames[i].substr(0, 10), "<ID08><SC>") << i;
    EXPECT_EQ(out.str(), "board 05: Set Date and Time OK (2026-12-31 23:59:59, attempt 1)\n"
                         "board 06: Set Date and Time OK (2027-01-01 00:00:01, attempt 2)\n");
    EXPECT_EQ(err.str(), "board 08: Response is Error (the last reply was \"ACK\\x1B9\", not "
                         "\"ACK08\", in 5 attempts)\n"
                         "Set the date and time on 2 of 3 boards; not acknowledged: 08\n");
}

TEST_F(CliSetClockList, AllAcknowledgedExitsZeroAndAGivenTimeGoesToEveryBoard) {
    answer([](const std::string& id, int) { return "ACK" + id; });
    EXPECT_EQ(runList({"set-clock", "0a-0b", "2026-01-15", "7:08:09"}), kExitOk) << err.str();
    // 2026-01-15 is a Thursday (05).
    EXPECT_EQ(device.written, "<ID0A><SC>2605011507080910<E><ID0B><SC>2605011507080910<E>");
    EXPECT_EQ(out.str(), "board 0A: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)\n"
                         "board 0B: Set Date and Time OK (2026-01-15 07:08:09, attempt 1)\n"
                         "Set the date and time on 2 of 2 boards\n");
    EXPECT_EQ(err.str(), "");
}

// A late acknowledgement of one board waits on the line when the next board's frame goes out:
// it is dropped, never taken for the next board's answer.
TEST_F(CliSetClockList, LeftoverBytesOfTheBoardBeforeAreDropped) {
    device.replyByteDelayMs = 0; // every reply byte is there when its read starts
    answer([](const std::string& id, int) { return id == "0A" ? "ACK0AACK0A" : "ACK" + id; });
    EXPECT_EQ(runList({"set-clock", "0A,0B", "2026-01-15", "07:08:09"}), kExitOk) << err.str();
    EXPECT_EQ(device.frames.size(), 2u);
    EXPECT_TRUE(device.incoming.empty());
}

// `scan` in place of IDs: the boards that answer the status query get the time, no other.
TEST_F(CliSetClockList, ScanFirstSetsTheBoardsThatAnswer) {
    device.replyByteDelayMs = 1;
    startAt({2026, 7, 15, 10, 20, 30});
    device.respond = [](int, const std::string& frame) -> std::string {
        const std::string id = frame.substr(3, 2);
        if (id != "05" && id != "C7")
            return "";
        return frame.find("<QA>") != std::string::npos ? "STA042B," + id : "ACK" + id;
    };
    EXPECT_EQ(runList({"set-clock", "scan"}), kExitOk) << err.str();
    std::vector<std::string> clockFrames;
    for (const auto& frame : device.frames)
        if (frame.find("<SC>") != std::string::npos)
            clockFrames.push_back(frame.substr(0, 6));
    EXPECT_EQ(clockFrames, (std::vector<std::string>{"<ID05>", "<IDC7>"}));
    EXPECT_NE(out.str().find("board 05: Set Date and Time OK"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Set the date and time on 2 of 2 boards\n"), std::string::npos);
    EXPECT_EQ(device.opens, device.closes);
}

TEST_F(CliSetClockList, ScanThatFindsNobodyIsAFailure) {
    EXPECT_EQ(runList({"set-clock", "scan"}), kExitFailed);
    EXPECT_EQ(err.str(), "no board answered the scan: nothing to set\n");
    EXPECT_EQ(device.opens, device.closes);
}

// On a terminal the scan shows its progress line, cleared before anything else is said.
TEST_F(CliSetClockList, ScanShowsItsProgressOnATerminal) {
    context.errIsTerminal = true;
    EXPECT_EQ(runList({"set-clock", "scan"}), kExitFailed);
    const std::string text = err.str();
    EXPECT_EQ(text.rfind("\r\x1b[Kscanning: 1 of 256 IDs, 0 boards found, ", 0), 0u) << text;
    EXPECT_NE(text.find("\r\x1b[Kscanning: 256 of 256 IDs, 0 boards found, 0 s left"),
              std::string::npos);
    const std::string end = "\r\x1b[Kno board answered the scan: nothing to set\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

} // namespace
} // namespace cd::cli
