// Several commands on one open port: opened once, closed on every way out, never shared with a
// command from outside the session.
#include "core/protocol/Commands.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace cd {
namespace {

struct PortSessionTest : ::testing::Test {
    test::VirtualClock clock;
    test::ScriptedDevice device{clock};
    SerialLink link{device, clock};
};

TEST_F(PortSessionTest, AFrameThatCannotBeComposedStillClosesThePortOnce) {
    {
        PortSession session(link, 1);
        RunPlainCommand(session, [] { return std::string("<STX><01><IN><ETX>"); }, {});
        EXPECT_THROW(RunPlainCommand(
                         session, []() -> std::string { throw std::invalid_argument("no"); }, {}),
                     std::invalid_argument);
        EXPECT_TRUE(device.isOpen);
    }
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX>");
}

// Another command while the session holds the port fails to open and leaves it to the session.
TEST_F(PortSessionTest, ACommandFromOutsideFindsThePortBusy) {
    PortSession session(link, 1);
    RunPlainCommand(session, [] { return std::string("<STX><01><IN><ETX>"); }, {});
    const CommandResult outside =
        RunPlainCommand(link, 1, [] { return std::string("<STX><02><IN><ETX>"); }, {});
    EXPECT_EQ(outside.outcome, Outcome::OpenFailed);
    EXPECT_TRUE(device.isOpen);
    const CommandResult inside =
        RunPlainCommand(session, [] { return std::string("<STX><03><IN><ETX>"); }, {});
    EXPECT_EQ(inside.outcome, Outcome::Ok);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><03><IN><ETX>");
    session.close();
    EXPECT_EQ(device.closes, 1);
}

// A port that can refuse a frame after it was written (a network server that says "in use"
// late) is confirmed and closed after each plain frame: no board is reported sent before its
// frame can no longer be refused.
TEST_F(PortSessionTest, APortThatRefusesLateIsConfirmedForEachBoard) {
    device.refusesLate = true;
    std::vector<CommandResult> reports;
    CommandHooks hooks;
    hooks.report = [&](const CommandResult& r) {
        reports.push_back(r);
        EXPECT_FALSE(device.isOpen) << "reported before the close confirmed it";
    };
    PortSession session(link, 1);
    RunPlainCommand(
        session, [] { return std::string("<STX><01><IN><ETX>"); }, hooks);
    device.refuseWritten = "tcp://h:1: busy, the server says the port is in use (Port in use)";
    RunPlainCommand(
        session, [] { return std::string("<STX><02><IN><ETX>"); }, hooks);
    session.close();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].outcome, Outcome::Ok);
    EXPECT_EQ(reports[1].outcome, Outcome::OpenFailed);
    EXPECT_EQ(reports[1].openError, device.refuseWritten);
    EXPECT_EQ(device.opens, 2);
    EXPECT_EQ(device.confirms, 2);
    EXPECT_EQ(device.closes, 2);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><02><IN><ETX>");
}

// A port that can be asked in band keeps the list on one connection: each board is reported
// only after its own confirmation, with the port still open for the next.
TEST_F(PortSessionTest, APortAskedInBandStaysOpenAndReportsEachBoardAfterItsAnswer) {
    device.refusesLate = true;
    device.inBand = true;
    std::vector<CommandResult> reports;
    CommandHooks hooks;
    hooks.report = [&](const CommandResult& r) {
        reports.push_back(r);
        EXPECT_EQ(device.inBandConfirms, static_cast<int>(reports.size()))
            << "reported before its confirmation";
        EXPECT_TRUE(device.isOpen);
    };
    {
        PortSession session(link, 1);
        for (const char* frame : {"<STX><01><IN><ETX>", "<STX><02><IN><ETX>", "<STX><03><IN><ETX>"})
            RunPlainCommand(
                session, [frame] { return std::string(frame); }, hooks);
    }
    ASSERT_EQ(reports.size(), 3u);
    for (const CommandResult& r : reports)
        EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.confirms, 0);
    EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><02><IN><ETX><STX><03><IN><ETX>");
}

// A peer that floods between two boards cannot hold the list: the drain stops at its limit.
TEST_F(PortSessionTest, DrainStopsAtItsLimit) {
    ASSERT_NE(link.OpenComPort(1, 9600), -1);
    device.queue(std::string(1000, 'x'), 0);
    EXPECT_EQ(link.DrainInput(256), 256);
    EXPECT_EQ(device.incoming.size(), 744u);
    device.incoming.clear();
    EXPECT_EQ(link.DrainInput(256), 0);
    EXPECT_FALSE(link.lineFailed());
    device.hungUp = true;
    EXPECT_EQ(link.DrainInput(256), 0);
    EXPECT_TRUE(link.lineFailed());
}

} // namespace
} // namespace cd
