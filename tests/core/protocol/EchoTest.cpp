// An adapter that hands back what the port writes: every kind of command on every kind of
// adapter, with the echo setting auto, on and off.

#include "core/bus/Traffic.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace cd {
namespace {

using test::ScriptedDevice;
using test::VirtualClock;
using Echo = ScriptedDevice::Echo;

enum class Kind { Plain, Reply, Module };

constexpr const char* kNoEcho = "line fault: the adapter did not echo what was sent";
constexpr const char* kDamaged = "line fault: the echo differs from what was sent at byte ";

struct EchoCase {
    const char* name;
    EchoMode mode;
    Echo adapter;
    Kind kind;
    Outcome outcome;
    const char* fault; // how the line fault starts; "" for none
    friend void PrintTo(const EchoCase& row, std::ostream* os) { *os << row.name; }
};

struct EchoFixture : ::testing::Test {
    VirtualClock clock;
    ScriptedDevice device{clock};
    SerialLink link{device, clock};
    TrafficLog log{clock, [] { return LocalTime{2027, 1, 4, 22, 0, 0, 0}; }};

    EchoFixture() {
        link.setObserver(&log);
        // Board 05 answers its status query, the module its command; a plain frame has no
        // answer.
        device.respond = [](int, const std::string& frame) {
            if (frame == "<ID05><QA>12<E>")
                return std::string("STA042B,05");
            if (frame.ends_with("\r"))
                return std::string("OK\r\n");
            return std::string();
        };
    }

    void setLine(EchoMode mode, Echo adapter) {
        LineOptions options;
        options.echo = mode;
        device.setLineOptions(options);
        device.echo = adapter;
    }

    CommandResult run(Kind kind) {
        switch (kind) {
        case Kind::Plain:
            return RunPlainCommand(link, 1, [] { return frames::CountUp(0x05); }, {});
        case Kind::Reply:
            return RunReplyCommand(link, 1, StatusExchange(5), {});
        case Kind::Module:
            return RunModuleCommand(link, 1, [] { return std::string("P05"); }, {});
        }
        return {};
    }

    // Every event of the last command, one letter each: w write, r read, e echo, x an echo
    // that differs, t time-out, o open, c close, a attempt.
    std::string events() const {
        std::string shape;
        for (const TrafficEvent& e : log.records().back().events) {
            switch (e.kind) {
            case TrafficEvent::Kind::Wrote:
                shape += 'w';
                break;
            case TrafficEvent::Kind::Read:
                shape += 'r';
                break;
            case TrafficEvent::Kind::Echo:
                shape += 'e';
                break;
            case TrafficEvent::Kind::EchoDiffers:
                shape += 'x';
                break;
            case TrafficEvent::Kind::ReadTimedOut:
                shape += 't';
                break;
            case TrafficEvent::Kind::Opened:
                shape += 'o';
                break;
            case TrafficEvent::Kind::Closed:
                shape += 'c';
                break;
            case TrafficEvent::Kind::Attempt:
                shape += 'a';
                break;
            default:
                shape += '?';
                break;
            }
        }
        return shape;
    }
};

struct EchoTable : EchoFixture, ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTable, Outcome) {
    const EchoCase& row = GetParam();
    setLine(row.mode, row.adapter);
    const CommandResult r = run(row.kind);
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_TRUE(r.lineFault.starts_with(row.fault)) << r.lineFault;
    EXPECT_EQ(r.lineFault.empty(), std::string(row.fault).empty()) << r.lineFault;
    EXPECT_EQ(device.closes, 1);
    if (!r.lineFault.empty()) {
        // Nothing of a spoiled attempt is ever the board's reply, and the record says why.
        EXPECT_EQ(r.reply, "");
        EXPECT_EQ(OutcomeSummary(log.records().back()).substr(0, 11), "line fault:");
    }
    if (row.kind == Kind::Reply && r.outcome == Outcome::Ok) {
        EXPECT_EQ(r.reply, "STA042B,05");
    }
}

// Off is as it always was: the status query takes its own echo for the reply; the module's
// "OK" is found among the first eleven bytes by luck.
INSTANTIATE_TEST_SUITE_P(
    , EchoTable,
    testing::Values(
        EchoCase{"AutoPlainLinePlain", EchoMode::Auto, Echo::None, Kind::Plain, Outcome::Ok, ""},
        EchoCase{"AutoPlainLineReply", EchoMode::Auto, Echo::None, Kind::Reply, Outcome::Ok, ""},
        EchoCase{"AutoPlainLineModule", EchoMode::Auto, Echo::None, Kind::Module, Outcome::Ok, ""},
        // A lone plain frame in auto: nothing reads after it, so its echo is left to the close.
        EchoCase{"AutoEchoPlain", EchoMode::Auto, Echo::Same, Kind::Plain, Outcome::Ok, ""},
        EchoCase{"AutoEchoReply", EchoMode::Auto, Echo::Same, Kind::Reply, Outcome::Ok, ""},
        EchoCase{"AutoEchoModule", EchoMode::Auto, Echo::Same, Kind::Module, Outcome::Ok, ""},
        EchoCase{"AutoDamagedPlain", EchoMode::Auto, Echo::Damaged, Kind::Plain, Outcome::Ok, ""},
        EchoCase{"AutoDamagedReply", EchoMode::Auto, Echo::Damaged, Kind::Reply, Outcome::NoReply,
                 kDamaged},
        EchoCase{"AutoDamagedModule", EchoMode::Auto, Echo::Damaged, Kind::Module, Outcome::NoReply,
                 kDamaged},
        EchoCase{"OnPlainLinePlain", EchoMode::On, Echo::None, Kind::Plain, Outcome::NoReply,
                 kNoEcho},
        EchoCase{"OnPlainLineReply", EchoMode::On, Echo::None, Kind::Reply, Outcome::NoReply,
                 kNoEcho},
        EchoCase{"OnPlainLineModule", EchoMode::On, Echo::None, Kind::Module, Outcome::NoReply,
                 kNoEcho},
        EchoCase{"OnEchoPlain", EchoMode::On, Echo::Same, Kind::Plain, Outcome::Ok, ""},
        EchoCase{"OnEchoReply", EchoMode::On, Echo::Same, Kind::Reply, Outcome::Ok, ""},
        EchoCase{"OnEchoModule", EchoMode::On, Echo::Same, Kind::Module, Outcome::Ok, ""},
        EchoCase{"OnDamagedPlain", EchoMode::On, Echo::Damaged, Kind::Plain, Outcome::NoReply,
                 kDamaged},
        EchoCase{"OnDamagedReply", EchoMode::On, Echo::Damaged, Kind::Reply, Outcome::NoReply,
                 kDamaged},
        EchoCase{"OnDamagedModule", EchoMode::On, Echo::Damaged, Kind::Module, Outcome::NoReply,
                 kDamaged},
        EchoCase{"OffPlainLinePlain", EchoMode::Off, Echo::None, Kind::Plain, Outcome::Ok, ""},
        EchoCase{"OffPlainLineReply", EchoMode::Off, Echo::None, Kind::Reply, Outcome::Ok, ""},
        EchoCase{"OffPlainLineModule", EchoMode::Off, Echo::None, Kind::Module, Outcome::Ok, ""},
        EchoCase{"OffEchoPlain", EchoMode::Off, Echo::Same, Kind::Plain, Outcome::Ok, ""},
        // Each attempt reads the rest of the one before: a late attempt "passes" with an earlier
        // attempt's reply, as the tool did before it knew of echoing adapters.
        EchoCase{"OffEchoReply", EchoMode::Off, Echo::Same, Kind::Reply, Outcome::Ok, ""},
        EchoCase{"OffEchoModule", EchoMode::Off, Echo::Same, Kind::Module, Outcome::Ok, ""},
        EchoCase{"OffDamagedPlain", EchoMode::Off, Echo::Damaged, Kind::Plain, Outcome::Ok, ""},
        EchoCase{"OffDamagedReply", EchoMode::Off, Echo::Damaged, Kind::Reply, Outcome::BadReply,
                 ""},
        EchoCase{"OffDamagedModule", EchoMode::Off, Echo::Damaged, Kind::Module, Outcome::Ok, ""}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

TEST_F(EchoFixture, TheEchoIsRecordedAsEchoNeverAsTheReply) {
    setLine(EchoMode::Auto, Echo::Same);
    const CommandResult r = run(Kind::Reply);
    ASSERT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(events(), "oawerc");
    const auto& e = log.records().back().events;
    EXPECT_EQ(e[3].bytes, "<ID05><QA>12<E>");
    EXPECT_EQ(e[4].bytes, "STA042B,05");
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::Echo, 16, e[3].bytes, 0}),
              "      16 ms  echo  \"<ID05><QA>12<E>\"");
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::EchoDiffers, 17, "<ID04><Q", 0}),
              "      17 ms  echo  differs \"<ID04><Q\"");
    EXPECT_EQ(FormatEvent({TrafficEvent::Kind::Line, 0, "low latency on", 0}),
              "       0 ms  line  low latency on");
}

TEST_F(EchoFixture, ADamagedEchoFailsEachAttemptAndIsShownAsItCame) {
    setLine(EchoMode::Auto, Echo::Damaged);
    const CommandResult r = run(Kind::Reply);
    EXPECT_EQ(r.outcome, Outcome::NoReply);
    EXPECT_EQ(r.attempts, 5);
    EXPECT_EQ(device.frames.size(), 5u);
    const auto& e = log.records().back().events;
    ASSERT_GE(e.size(), 4u);
    EXPECT_EQ(e[3].kind, TrafficEvent::Kind::EchoDiffers);
    EXPECT_EQ(e[3].bytes, "<ID04><QA>12<E>");
    EXPECT_EQ(OutcomeSummary(log.records().back()),
              "line fault: the echo differs from what was sent at byte 5 of 15 (a collision or "
              "noise on the line) after 5 attempts");
}

TEST_F(EchoFixture, OnceTheLineEchoedAMissingEchoIsALineFault) {
    setLine(EchoMode::Auto, Echo::Same);
    PortSession session(link, 1);
    EXPECT_EQ(RunReplyCommand(session, StatusExchange(5), {}).outcome, Outcome::Ok);
    // The plain frame that follows on the same open has its echo taken at once.
    EXPECT_EQ(RunPlainCommand(session, [] { return frames::CountUp(0x05); }, {}).outcome,
              Outcome::Ok);
    EXPECT_TRUE(device.incoming.empty());
    device.echo = Echo::None;
    const CommandResult r = RunPlainCommand(session, [] { return frames::CountUp(0x06); }, {});
    EXPECT_EQ(r.outcome, Outcome::NoReply);
    EXPECT_EQ(r.lineFault, kNoEcho);
    session.close();
    // A new open learns afresh: a line without echo is no fault in auto.
    EXPECT_EQ(run(Kind::Plain).outcome, Outcome::Ok);
}

TEST_F(EchoFixture, WhatTheAttemptBeforeLeftOnTheLineIsNotTakenForTheNextEcho) {
    // The first attempt goes unanswered, and a stray reply lands during the pause after it:
    // the second attempt's echo is the second frame, not those bytes.
    setLine(EchoMode::On, Echo::Same);
    int frame = 0;
    device.respond = [&](int, const std::string&) {
        return ++frame == 1 ? std::string() : std::string("STA042B,05");
    };
    clock.onWait = [&](int) {
        if (frame == 1)
            device.queue("ACK99", 0);
    };
    const CommandResult r = run(Kind::Reply);
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(r.lineFault, "");
}

// What a command before left on its way (its plain frame's echo, which nothing waited for, or a
// late reply) may still be arriving after the open: the echo is found behind it.
TEST_F(EchoFixture, BytesOnTheirWayBeforeTheEchoArePassedOver) {
    for (const EchoMode mode : {EchoMode::Auto, EchoMode::On}) {
        for (const std::string stale : {"<STX><05><RE><ETX>", "ACK99"}) {
            setLine(mode, Echo::Same);
            device.incoming.clear();
            device.queue(stale, 1);
            const CommandResult r = run(Kind::Reply);
            if (mode == EchoMode::Auto && stale == "ACK99") {
                // In auto a first byte unlike the frame is the board's: the check fails that
                // attempt, and a later one gets the board's own reply.
                EXPECT_EQ(r.outcome, Outcome::Ok);
                EXPECT_GT(r.attempts, 1);
                EXPECT_EQ(r.reply, "STA042B,05");
                continue;
            }
            EXPECT_EQ(r.outcome, Outcome::Ok) << EchoModeName(mode) << " " << stale;
            EXPECT_EQ(r.reply, "STA042B,05");
            EXPECT_EQ(events(), "oawrerc") << EchoModeName(mode) << " " << stale;
            EXPECT_EQ(log.records().back().events[3].bytes, stale);
        }
    }
}

// In auto a list of plain frames on a line that does not echo reads nothing and waits for
// nothing: its record is its frames, as before the echo was looked for.
TEST_F(EchoFixture, APlainListOnAPlainLineWaitsForNoEcho) {
    setLine(EchoMode::Auto, Echo::None);
    const std::uint64_t start = clock.now;
    {
        PortSession session(link, 1);
        for (const int id : {5, 6, 7})
            EXPECT_EQ(RunPlainCommand(session, [id] { return frames::CountUp(id); }, {}).outcome,
                      Outcome::Ok);
    }
    EXPECT_EQ(clock.now, start);
    std::string shapes;
    for (const CommandRecord& record : log.records()) {
        for (const TrafficEvent& e : record.events)
            if (e.kind != TrafficEvent::Kind::Wrote && e.kind != TrafficEvent::Kind::Opened &&
                e.kind != TrafficEvent::Kind::Closed)
                shapes += FormatEvent(e) + "\n";
    }
    EXPECT_EQ(shapes, "");
}

} // namespace
} // namespace cd
