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

// A port that can refuse a frame after it was written but not be asked in band (a raw network
// server refuses a connection, not a frame) keeps the list on one connection, each frame written
// once the one before can have left the line; no board is reported before the close confirmed
// them, and a refusal there refuses them all.
TEST_F(PortSessionTest, APortThatRefusesLateHoldsTheBoardsUntilItsClose) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "confirmed");
        test::VirtualClock clock;
        test::ScriptedDevice device{clock};
        SerialLink link{device, clock};
        device.refusesLate = true;
        std::vector<CommandResult> reports;
        CommandHooks hooks;
        hooks.report = [&](const CommandResult& r) {
            reports.push_back(r);
            EXPECT_EQ(device.confirms, 1) << "reported before the close confirmed it";
        };
        PortSession session(link, 1);
        for (const int id : {1, 2, 3}) {
            hooks.label = CommandLabel("INC", id);
            const CommandResult r = RunPlainCommand(
                session, [id] { return "<STX><0" + std::to_string(id) + "><IN><ETX>"; }, hooks);
            EXPECT_TRUE(r.held);
        }
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(session.held(), 3);
        if (refused)
            device.refuseWritten = "tcp://h:1: busy, the server says the port is in use (In use)";
        session.close();
        ASSERT_EQ(reports.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(reports[i].idText, "0" + std::to_string(i + 1));
            EXPECT_FALSE(reports[i].held);
            EXPECT_EQ(reports[i].outcome, refused ? Outcome::OpenFailed : Outcome::Ok);
            EXPECT_EQ(reports[i].openError, device.refuseWritten);
        }
        EXPECT_EQ(device.opens, 1);
        EXPECT_EQ(device.confirms, 1);
        EXPECT_EQ(device.closes, 1);
        EXPECT_EQ(device.written, "<STX><01><IN><ETX><STX><02><IN><ETX><STX><03><IN><ETX>");
        // 18 bytes at 9600 8N1 take 18.75 ms: the second and third frames wait for the one before.
        EXPECT_EQ(clock.waits, (std::vector<int>{19, 19}));
    }
}

// A server that ends the connection between two boards: the boards before are settled at once;
// a refusal takes the board that was to follow with them, unsent, while a quiet hang-up lets it
// open a new connection.
TEST_F(PortSessionTest, AConnectionEndedBetweenBoardsSettlesThoseBeforeAtOnce) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "hung up quietly");
        test::VirtualClock clock;
        test::ScriptedDevice device{clock};
        SerialLink link{device, clock};
        device.refusesLate = true;
        device.onOpen = [&] { device.hungUp = false; };
        std::vector<std::string> reports;
        CommandHooks hooks;
        hooks.report = [&](const CommandResult& r) {
            reports.push_back(r.idText + (r.outcome == Outcome::Ok ? " ok" : " " + r.openError));
        };
        PortSession session(link, 1);
        const auto inc = [&](int id) {
            hooks.label = CommandLabel("INC", id);
            RunPlainCommand(
                session, [id] { return "<STX><0" + std::to_string(id) + "><IN><ETX>"; }, hooks);
        };
        inc(1);
        inc(2);
        device.hungUp = true;
        if (refused)
            device.refuseWritten = "tcp://h:1: busy, the server says the port is in use (In use)";
        inc(3);
        const std::string no = " tcp://h:1: busy, the server says the port is in use (In use)";
        const std::vector<std::string> settled =
            refused ? std::vector<std::string>{"01" + no, "02" + no, "03" + no}
                    : std::vector<std::string>{"01 ok", "02 ok"};
        EXPECT_EQ(reports, settled);
        session.close();
        EXPECT_EQ(device.opens, refused ? 1 : 2);
        EXPECT_EQ(device.closes, device.opens);
        EXPECT_EQ(device.written, refused
                                      ? "<STX><01><IN><ETX><STX><02><IN><ETX>"
                                      : "<STX><01><IN><ETX><STX><02><IN><ETX><STX><03><IN><ETX>");
        if (!refused) {
            EXPECT_EQ(reports.back(), "03 ok");
        }
    }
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
