/*
 * Drives SerialLink against a scripted device and a virtual clock, so that elapsed time can be
 * compared exactly. A typical test opens a port, queues bytes with delays or sets a failure flag,
 * then compares the result with the device's counters and the time that passed. Opening comes
 * first and returns -1 on failure; a link that is already open refuses a second open. The module
 * table and the timing tests build their own clock, device and link, while the others get them
 * from the fixture.
 */
#include "core/protocol/SerialLink.h"
#include "core/protocol/Commands.h"
#include "tests/support/DefaultDevices.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace cd {
namespace {

using test::ScriptedDevice;
using test::VirtualClock;

// Declaration order matters: C++ builds members from top to bottom, and the device needs the clock
// and the link needs both.
struct LinkFixture : ::testing::Test {
    VirtualClock clock;
    ScriptedDevice device{clock};
    SerialLink link{device, clock};
};

TEST_F(LinkFixture, PortNumbersOutsideOneToEightOpenCom1) {
    for (const int port : {0, 9, -1, 1}) {
        ASSERT_NE(link.OpenComPort(port, 9600), -1);
        // Without the close, the next open would be refused as busy.
        link.CloseComPort();
    }
    ASSERT_NE(link.OpenComPort(8, 9600), -1);
    link.CloseComPort();
    EXPECT_EQ(device.openedPaths,
              (std::vector<std::string>{test::kDefaultCom1, test::kDefaultCom1, test::kDefaultCom1,
                                        test::kDefaultCom1, test::kDefaultCom8}));
}

TEST_F(LinkFixture, ResolverMapsComNumbersToDevices) {
    SerialLink mapped(device, clock, [](int n) { return "/dev/ttyUSB" + std::to_string(n); });
    ASSERT_NE(mapped.OpenComPort(3, 9600), -1);
    EXPECT_EQ(device.openedPaths.back(), "/dev/ttyUSB3");
}

// A resolver that cannot say which device a COM port is (its settings file cannot be read) fails
// the open with its reason; no device is tried in its place.
TEST_F(LinkFixture, ResolverThatCannotSayFailsTheOpen) {
    SerialLink mapped(device, clock, [](int) -> std::string {
        throw std::runtime_error(
            "the settings file '/x/cd.INI' cannot be read (not a regular file)");
    });
    // The resolver's exception does not escape: it becomes -1, with its text unchanged as the open
    // error.
    EXPECT_EQ(mapped.OpenComPort(2, 9600), -1);
    EXPECT_EQ(mapped.lastOpenError(),
              "the settings file '/x/cd.INI' cannot be read (not a regular file)");
    EXPECT_TRUE(device.openedPaths.empty());
    EXPECT_FALSE(mapped.isOpen());
}

TEST_F(LinkFixture, FailedOpenWhileBusyLeavesTheRunningCommandsPortAlone) {
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    EXPECT_EQ(link.OpenComPort(1, 9600), -1);
    EXPECT_NE(link.lastOpenError().find("busy"), std::string::npos);
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 0);
    link.SendFrameText("A");
    EXPECT_EQ(device.written, "A");
    EXPECT_EQ(device.writesWhileClosed, 0);
}

// A frame counts as written once it has left the port, and a plain command reports it sent only
// then; a port that fails while its output drains fails the frame and the line.
TEST_F(LinkFixture, AFrameIsSentOnceItHasLeftThePort) {
    std::vector<std::size_t> drainedAtReport;
    CommandHooks hooks;
    // Copies the list at the moment of the report, since the device goes on adding to it: a lone
    // 18 shows that the whole frame had drained by then.
    hooks.report = [&](const CommandResult&) { drainedAtReport = device.drainedAt; };
    EXPECT_EQ(RunPlainCommand(
                  link, 1, [] { return std::string("<STX><05><IN><ETX>"); }, hooks)
                  .outcome,
              Outcome::Ok);
    EXPECT_EQ(drainedAtReport, std::vector<std::size_t>{18});

    // Can succeed only because the plain command closed the port behind it.
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    device.failDrain = true;
    // The bytes were written, yet the failed drain makes the send fail. The totals 18 and 36 below
    // count both frames.
    EXPECT_FALSE(link.SendFrameText("<STX><06><IN><ETX>"));
    EXPECT_TRUE(link.lineFailed());
    EXPECT_EQ(device.drainedAt, (std::vector<std::size_t>{18, 36}));
}

TEST_F(LinkFixture, FailedOpenReportsTheReason) {
    device.failOpen = true;
    EXPECT_EQ(link.OpenComPort(2, 9600), -1);
    EXPECT_EQ(link.lastOpenError(), test::kDefaultCom2 + ": no such device");
    EXPECT_FALSE(link.isOpen());
}

// A read returns 1 for a byte, 0 for a time-out and -1 for a failed port; only the first may touch
// the destination.
TEST_F(LinkFixture, ReadComByteLeavesDestinationUnchangedWithoutAByte) {
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    char c = 'x';
    EXPECT_EQ(link.ReadComByte(c), 0);
    EXPECT_EQ(c, 'x');
    device.hungUp = true;
    EXPECT_EQ(link.ReadComByte(c), -1);
    EXPECT_EQ(c, 'x');
}

TEST_F(LinkFixture, ReadReplyBytesByteTimes) {
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    std::string reply;

    device.queue("AC", 10);
    device.incoming.push_back({'K', 1950}); // arrived, but too late
    device.queue("05", 10);
    // 1950 is within the 2000 that a single read waits, yet past the reply's own limit for a byte,
    // which lies between 1899 and 1950. The late K is still stored before the call fails.
    EXPECT_FALSE(link.ReadReplyBytes(5, reply));
    EXPECT_EQ(reply.substr(0, 3), "ACK");
    // Drops the unread 05, which would otherwise head the next reply.
    device.incoming.clear();

    device.queue("ACK", 10);
    device.incoming.push_back({'0', 1899}); // just in time
    device.queue("5", 10);
    EXPECT_TRUE(link.ReadReplyBytes(5, reply));
    // Nothing of the failed reply is left in the string, although the same one was passed again.
    EXPECT_EQ(reply, "ACK05");

    // Nothing arrives: the first byte's read time-out ends the reply.
    const auto before = clock.now;
    EXPECT_FALSE(link.ReadReplyBytes(5, reply));
    EXPECT_EQ(clock.now - before, 2000u);
}

TEST_F(LinkFixture, AHungUpPortIsNeverAReply) {
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    device.hungUp = true;
    std::string reply;
    const auto before = clock.now;
    EXPECT_FALSE(link.ReadReplyBytes(5, reply));
    EXPECT_EQ(clock.now, before);
}

TEST_F(LinkFixture, SlicedReadsKeepTheUiAliveAndStillLastTheFullTimeOut) {
    clock.slice = 50;
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    char c = 0;
    const auto before = clock.now;
    EXPECT_EQ(link.ReadComByte(c), 0);
    EXPECT_EQ(clock.now - before, 2000u);
    // 2000 in slices of 50 makes 40 slices with 39 gaps between them.
    EXPECT_GE(clock.pumps, 39);

    // Arrives in the third slice, so the read must carry on after two empty ones.
    device.incoming.push_back({'Z', 120});
    EXPECT_EQ(link.ReadComByte(c), 1);
    EXPECT_EQ(c, 'Z');
}

struct ModuleCase {
    const char* name;
    std::vector<ScriptedDevice::Incoming> bytes;
    bool ok;
    // OK with its line end takes 4 reads. Of the 13 bytes in ElevenBytesWithoutOk at most 11 may
    // be read: OK can end at byte 11, but no later.
    int maxReads; // reads the wait may make at most
};

class AwaitModule : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(AwaitModule, Answer) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    SerialLink link(device, clock);
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    for (const auto& b : GetParam().bytes)
        device.incoming.push_back(b);
    EXPECT_EQ(link.AwaitModuleOk(), GetParam().ok);
    EXPECT_LE(device.reads, GetParam().maxReads);
}

// The delay applies to each byte separately, so OK at the default 5 is complete after 10.
std::vector<ScriptedDevice::Incoming> Bytes(const std::string& s, int delay = 5) {
    std::vector<ScriptedDevice::Incoming> v;
    for (const char c : s)
        v.push_back({static_cast<std::uint8_t>(c), delay});
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AwaitModule,
    ::testing::Values(ModuleCase{"OkAtOnce", Bytes("OK\r\n"), true, 4},
                      ModuleCase{"LineEndsFirst", Bytes("\r\n\r\nOK\r\n"), true, 8},
                      ModuleCase{"OkAsBytesTenAndEleven", Bytes("123456789OK\r\n"), true, 13},
                      ModuleCase{"ElevenBytesWithoutOk", Bytes("0123456789AOK"), false, 11},
                      ModuleCase{"OAndKApart", Bytes("O\r\nK\r\n"), false, 20},
                      ModuleCase{"LowerCase", Bytes("ok\r\n"), false, 20},
                      ModuleCase{"Silent", {}, false, 2},
                      ModuleCase{"OkTooLate", Bytes("OK", 2100), false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AwaitModuleTiming, OkWithNothingAfterWaitsOutTwoReads) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    SerialLink link(device, clock);
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    device.queue("OK", 5);
    const auto before = clock.now;
    EXPECT_TRUE(link.AwaitModuleOk());
    // 5 for each letter, then two further reads that find nothing and last 2000 each: 4010 in
    // total.
    EXPECT_EQ(clock.now - before, 10u + 2 * 2000u);
}

TEST(AwaitModuleTiming, HungUpPortFailsAtOnceWithoutSpinning) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    SerialLink link(device, clock);
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    device.hungUp = true;
    EXPECT_FALSE(link.AwaitModuleOk());
    // A failed port ends the wait on the first read, whereas silence may take two.
    EXPECT_EQ(device.reads, 1);
}

} // namespace
} // namespace cd
