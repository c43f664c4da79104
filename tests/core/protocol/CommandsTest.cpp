/*
 * Runs plain, reply and module commands against a scripted port and a virtual clock, so that
 * frames, pauses and the order of events can be compared exactly. A runner opens the port through
 * the link, composes and writes the frame and, where an answer is expected, reads it, with retries
 * for some exchanges. It then closes the port and reports, in an order that depends on the command
 * and its outcome. The device, the clock and the fixture's hooks keep notes of what happened, and
 * the tests compare those notes.
 */
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "tests/support/DefaultDevices.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace cd {
namespace {

using test::ScriptedDevice;
using test::VirtualClock;

// Records the order of port and UI events so the order of close and message can be checked.
struct CommandFixture : ::testing::Test {
    // The order of these three members is needed: they are built from the top down, the device
    // takes the clock, and the link takes both.
    VirtualClock clock;
    ScriptedDevice device{clock};
    SerialLink link{device, clock};
    // Filled by the hooks, and by tests that add their own entries for pauses.
    std::vector<std::string> events;
    std::vector<CommandResult> reports;

    // The hooks hold this, so they must not be called after the fixture is gone.
    CommandHooks hooks() {
        CommandHooks h;
        h.busy = [this] { events.push_back("busy"); };
        // The port's state is looked up at the moment of the call, so a bare "idle" in an expected
        // list proves that the port was already closed.
        h.idle = [this] { events.push_back(device.isOpen ? "idle-open" : "idle"); };
        h.report = [this](const CommandResult& r) {
            // Tells a message shown while the port is still open from one shown after the close.
            events.push_back(std::string("report-") + (device.isOpen ? "open" : "closed"));
            reports.push_back(r);
        };
        return h;
    }

    // Replies `answer` to the attempts listed (1-based), stays silent otherwise.
    void answerOn(std::initializer_list<int> attempts, std::string answer) {
        // Copied into a vector because the array behind an initializer_list ends with the caller's
        // statement, while the lambda runs later.
        std::vector<int> on(attempts);
        // The index counts from 0 and the list from 1, so answerOn({3}) replies when index is 2.
        device.respond = [on, answer](int index, const std::string&) {
            for (const int a : on)
                if (a == index + 1)
                    return answer;
            return std::string();
        };
    }
};

TEST_F(CommandFixture, PlainFrameIsWrittenOnceAndThePortClosed) {
    const auto r = RunPlainCommand(
        link, 1, [] { return frames::CountUp(0x1A); }, hooks());
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(device.written, "<STX><1A><UP><ETX>");
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    // A plain frame expects no answer, so the runner neither reads nor pauses.
    EXPECT_EQ(device.reads, 0);
    EXPECT_TRUE(clock.waits.empty());
}

TEST_F(CommandFixture, OpenFailureWritesNothingAndNeverCloses) {
    device.failOpen = true;
    // Counts calls of the compose function. It must stay 0, because a frame is composed only after
    // the port has opened.
    int composed = 0;
    const auto r = RunPlainCommand(
        link, 4,
        [&] {
            ++composed;
            return std::string("x");
        },
        hooks());
    EXPECT_EQ(r.outcome, Outcome::OpenFailed);
    EXPECT_EQ(r.openError, test::kDefaultCom4 + ": no such device");
    EXPECT_EQ(composed, 0);
    EXPECT_EQ(device.written, "");
    EXPECT_EQ(device.closes, 0);
    // Neither busy nor idle is heard when the port did not open; the caller gets the report alone.
    EXPECT_EQ(events, (std::vector<std::string>{"report-closed"}));

    const auto s = RunReplyCommand(link, 1, StatusExchange(5), hooks());
    EXPECT_EQ(s.outcome, Outcome::OpenFailed);
    EXPECT_EQ(device.written, "");
    EXPECT_EQ(OutcomeText(messages::kStatus, s.outcome), "Open Com Error");
}

TEST_F(CommandFixture, FrameThatCannotBeComposedClosesThePortBeforeTheErrorLeaves) {
    EXPECT_THROW(RunPlainCommand(
                     link, 1, []() -> std::string { throw std::invalid_argument("x"); }, hooks()),
                 std::invalid_argument);
    EXPECT_EQ(device.written, "");
    // The port is open by the time the frame is composed, so the runner has to close it while the
    // exception passes through.
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_FALSE(link.isOpen());
}

TEST_F(CommandFixture, AckOnTheThirdAttemptSucceedsAfterThreeFramesAndTwoPauses) {
    answerOn({3}, "ACK05");
    const auto r = RunReplyCommand(link, 1, RfFrequencyExchange(5, 1), hooks());
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(r.attempts, 3);
    EXPECT_EQ(device.frames, (std::vector<std::string>(3, "<ID05><F1>75<E>")));
    // A pause of 450 ms follows each failed attempt. The third succeeds, so there are two pauses
    // and none after it.
    EXPECT_EQ(clock.waits, (std::vector<int>{450, 450}));
    // Success closes the port first, then reports once.
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "idle", "report-closed"}));
    EXPECT_EQ(device.closes, 1);
}

// A caller that shows what it waits for hears of every attempt before its frame goes out, and
// only commands that wait for an answer have attempts.
TEST_F(CommandFixture, EachAttemptIsAnnouncedBeforeItsFrame) {
    std::vector<std::string> announced;
    CommandHooks h = hooks();
    h.attempt = [&](int attempt, int of) {
        // Each note carries what has been written so far, so "2/5" with one frame behind it proves
        // that the hook ran before the second frame.
        announced.push_back(std::to_string(attempt) + "/" + std::to_string(of) + " after '" +
                            device.written + "'");
    };
    answerOn({3}, "ACK05");
    RunReplyCommand(link, 1, RfPowerExchange(5, 1), h);
    // RF power has a single attempt, so the reply set for the third is not reached.
    EXPECT_EQ(announced, (std::vector<std::string>{"1/1 after ''"}));

    announced.clear();
    device.written.clear();
    device.frames.clear();
    RunReplyCommand(link, 1, RfFrequencyExchange(5, 1), h);
    // The list stops at 3 of 5 because the third frame is answered.
    EXPECT_EQ(announced, (std::vector<std::string>{"1/5 after ''", "2/5 after '<ID05><F1>75<E>'",
                                                   "3/5 after '<ID05><F1>75<E><ID05><F1>75<E>'"}));

    announced.clear();
    device.written.clear();
    RunModuleCommand(
        link, 1, [] { return frames::ModulePowerCommand(5); }, h);
    // The module's attempt is announced before even the +++ is written.
    EXPECT_EQ(announced, (std::vector<std::string>{"1/1 after ''"}));

    announced.clear();
    RunPlainCommand(
        link, 1, [] { return frames::Reset(5); }, h);
    EXPECT_TRUE(announced.empty());

    device.failOpen = true;
    RunReplyCommand(link, 1, StatusExchange(5), h);
    EXPECT_TRUE(announced.empty()) << "no attempt without an open port";
}

TEST_F(CommandFixture, SilentBoardGivesNoReplyAfterFiveAttemptsInAboutTwelveSeconds) {
    const auto start = clock.now;
    const auto r = RunReplyCommand(link, 1, StatusExchange(5), hooks());
    EXPECT_EQ(r.outcome, Outcome::NoReply);
    EXPECT_EQ(device.frames.size(), 5u);
    // Each attempt waits 2000 ms for the reply and then pauses 450 ms, the fifth one included: 5
    // times 2450 is 12250 ms.
    EXPECT_EQ(clock.now - start, 5u * (2000 + 450));
    EXPECT_EQ(OutcomeText(messages::kStatus, r.outcome), "      Fail to Get Status      ");
    // The status query closes before its failure message.
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "idle", "report-closed"}));
}

TEST_F(CommandFixture, WrongIdEveryTimeIsABadReplyShownOnceAfterTheFifthPause) {
    // The exchange is with board 05, so ACK06 is an answer with the wrong number: a bad reply, not
    // silence.
    answerOn({1, 2, 3, 4, 5}, "ACK06");
    clock.onWait = [this](int) { events.push_back("pause"); };
    const auto r =
        RunReplyCommand(link, 1,
                        DateTimeExchange([] { return 5; },
                                         frames::DateTimePayload(2007, 2, 1, 5, "14", "30", "00")),
                        hooks());
    EXPECT_EQ(r.outcome, Outcome::BadReply);
    EXPECT_EQ(device.frames.size(), 5u);
    // 2007 shrinks to 07 and the 5, the fourth argument, moves up behind it: 07 05 02 01, then the
    // time 14 30 00 and two closing digits.
    EXPECT_EQ(device.frames[0], "<ID05><SC>0705020114300015<E>");
    // Five failed attempts still make one report, so a user is not shown a message for each.
    EXPECT_EQ(reports.size(), 1u);
    // Date and time: the failure message comes while the port is still open, then the close.
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "pause", "pause", "pause", "pause", "pause",
                                                "report-open", "idle"}));
}

struct LastAttemptCase {
    const char* name;
    std::vector<std::string> answers; // per attempt; "" = silent
    Outcome outcome;
};

class LastAttemptDecides : public ::testing::TestWithParam<LastAttemptCase> {};

TEST_P(LastAttemptDecides, Outcome) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    SerialLink link(device, clock);
    const auto answers = GetParam().answers;
    device.respond = [answers](int index, const std::string&) {
        // A row may list fewer answers than there are attempts; past its end the device is silent.
        return index < static_cast<int>(answers.size()) ? answers[index] : std::string();
    };
    // The hooks are left empty here, so the runner has to cope with none of them being set.
    const auto r = RunReplyCommand(link, 1, StatusExchange(0x0A), {});
    EXPECT_EQ(r.outcome, GetParam().outcome);
    EXPECT_EQ(device.closes, 1);
}

// BadThenSilent ends as NoReply although its first answer was bad, and SilentThenBad as BadReply
// although four attempts were silent. The board number is compared with its case: 0A passes and 0a
// fails. The three characters between the opening letters and the B must be digits, so 1.3 and 12x
// are refused.
INSTANTIATE_TEST_SUITE_P(
    Status, LastAttemptDecides,
    ::testing::Values(
        LastAttemptCase{"BadThenSilent", {"xyzA23B?0A", "", "", "", ""}, Outcome::NoReply},
        LastAttemptCase{"SilentThenBad", {"", "", "", "", "xyz123B?0a"}, Outcome::BadReply},
        LastAttemptCase{"GoodOnThird", {"", "xyz1.3B?0A", "xyz123B?0A"}, Outcome::Ok},
        LastAttemptCase{"NonDigitEveryTime",
                        {"xyz12xB?0A", "xyz12xB?0A", "xyz12xB?0A", "xyz12xB?0A", "xyz12xB?0A"},
                        Outcome::BadReply}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, BytesBeyondTheTenthStartTheNextReply) {
    // Twelve bytes to the first frame: the last two open the second reply, which then lacks
    // its echo at positions 9-10 and the third reply is read whole.
    device.respond = [](int index, const std::string&) {
        // Reply one is xyz1.3B?05, bad because of its dot, and leaves XY behind. Reply two is then
        // XYxyz123B?, with B? where 05 should stand. That uses up the leftovers, so the third
        // reply starts in the right place.
        if (index == 0)
            return std::string("xyz1.3B?05XY");
        if (index == 1)
            return std::string("xyz123B?");
        return std::string("xyz456C,05");
    };
    const auto r = RunReplyCommand(link, 1, StatusExchange(5), hooks());
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(r.attempts, 3);
    EXPECT_EQ(r.reply, "xyz456C,05");
}

TEST_F(CommandFixture, StatusSuccessIsReportedBeforeTheClose) {
    answerOn({1}, "STA123B,05");
    const auto r = RunReplyCommand(link, 1, StatusExchange(5), hooks());
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(r.reply, "STA123B,05");
    // A status success is reported with the port still open, whereas a failed status query closes
    // first.
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "report-open", "idle"}));
}

TEST_F(CommandFixture, RfPowerIsOneFrameWithoutPauseAndReportsBeforeTheClose) {
    const auto r = RunReplyCommand(link, 1, RfPowerExchange(0x0A, 7), hooks());
    EXPECT_EQ(r.outcome, Outcome::NoReply);
    EXPECT_EQ(device.written, "<ID0A><P7>65<E>");
    // Even though the attempt failed there is no 450 ms pause, as no further attempt follows.
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "report-open", "idle"}));
    EXPECT_EQ(OutcomeText(messages::kRfPower, r.outcome), "     Fail to Set RF Power     ");
}

// What the port refuses after the frame went out was never sent: every kind of command reports
// the port's reason as a failed open, at the place its outcome is always reported.
struct RefusedCase {
    const char* name;
    // Each row brings its own runner, so one test body covers all three kinds of command.
    std::function<CommandResult(SerialLink&, const CommandHooks&)> run;
    std::vector<std::string> events;
};

// CommandFixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class RefusedAfterWriting : public CommandFixture,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAfterWriting, IsAFailedOpenNeverASuccess) {
    // This is a good status reply from board 05, so the StatusAnswered row shows that a refusal
    // outweighs a valid answer.
    answerOn({1}, "STA123B,05");
    device.refuseWritten = "tcp://h:1: busy, the server says the port is in use (Port in use)";
    const CommandResult r = GetParam().run(link, hooks());
    EXPECT_EQ(r.outcome, Outcome::OpenFailed);
    EXPECT_EQ(r.openError, device.refuseWritten);
    // Ends the test when the count is wrong, because the next checks read reports[0].
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].outcome, Outcome::OpenFailed);
    EXPECT_EQ(reports[0].openError, device.refuseWritten);
    EXPECT_EQ(device.confirms, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(events, GetParam().events);
}

// RF power reports before the close here, as it does without a refusal. The refused status query
// takes the order of a failure, close and then report, even though its answer was good.
INSTANTIATE_TEST_SUITE_P(
    Commands, RefusedAfterWriting,
    ::testing::Values(RefusedCase{"Plain",
                                  [](SerialLink& l, const CommandHooks& h) {
                                      return RunPlainCommand(
                                          l, 1, [] { return frames::CountUp(0x1A); }, h);
                                  },
                                  {"busy", "idle", "report-closed"}},
                      RefusedCase{"StatusAnswered",
                                  [](SerialLink& l, const CommandHooks& h) {
                                      return RunReplyCommand(l, 1, StatusExchange(5), h);
                                  },
                                  {"busy", "idle", "report-closed"}},
                      RefusedCase{"RfPower",
                                  [](SerialLink& l, const CommandHooks& h) {
                                      return RunReplyCommand(l, 1, RfPowerExchange(0x0A, 7), h);
                                  },
                                  {"busy", "report-open", "idle"}},
                      RefusedCase{"Module",
                                  [](SerialLink& l, const CommandHooks& h) {
                                      return RunModuleCommand(
                                          l, 1, [] { return std::string("P05"); }, h);
                                  },
                                  {"busy", "idle", "report-closed"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandFixture, DateTimeReadsTheBoardIdAtEveryAttempt) {
    int id = 1;
    // The first frame changes the board number, and the silence forces a second attempt, which
    // must pick up the new one.
    device.respond = [&](int, const std::string&) {
        id = 2;
        return std::string();
    };
    // The number is passed as a function, not a value, which is what lets the second frame start
    // with <ID02> after the first had <ID01>.
    RunReplyCommand(link, 1, DateTimeExchange([&] { return id; }, "<SC>07050201143000"), hooks());
    EXPECT_EQ(device.frames[0].substr(0, 6), "<ID01>");
    EXPECT_EQ(device.frames[1].substr(0, 6), "<ID02>");
}

TEST_F(CommandFixture, ModuleCommandSequenceAndTimings) {
    // The bytes written before each pause show where the guard times fall.
    std::vector<std::string> writtenAtPause;
    clock.onWait = [&](int) { writtenAtPause.push_back(device.written); };
    // The device gets the command as one frame, +++P05 with its closing \r, although it is written
    // in pieces with pauses between them.
    device.respond = [](int, const std::string& frame) {
        return frame == "+++P05\r" ? std::string("OK\r\n") : std::string();
    };
    const auto r = RunModuleCommand(
        link, 1, [] { return frames::ModulePowerCommand(5); }, hooks());
    EXPECT_EQ(r.outcome, Outcome::Ok);
    EXPECT_EQ(device.written, "+++P05\r");
    // The 200 ms come before the first byte, 1050 ms after +++, and another 1050 ms after P05. The
    // \r goes out only after that last pause.
    EXPECT_EQ(clock.waits, (std::vector<int>{200, 1050, 1050}));
    EXPECT_EQ(writtenAtPause, (std::vector<std::string>{"", "+++", "+++P05"}));
    EXPECT_EQ(events, (std::vector<std::string>{"busy", "idle", "report-closed"}));
    EXPECT_EQ(OutcomeText(messages::kModulePower, r.outcome), "   Setting Power OK   ");
}

TEST_F(CommandFixture, ModuleThatAnswersErrIsAWrongReplyNotSilence) {
    device.respond = [](int, const std::string& frame) {
        return frame == "+++P05\r" ? std::string("ERR\r\n") : std::string();
    };
    const auto r = RunModuleCommand(
        link, 1, [] { return frames::ModulePowerCommand(5); }, hooks());
    // Any other answer than silence has to be kept apart from NoReply, here ERR in place of OK.
    EXPECT_EQ(r.outcome, Outcome::BadReply);
    EXPECT_EQ(OutcomeText(messages::kModulePower, r.outcome), "Set Power Error");
}

// The answer window is the module's whole wait: no read begun inside it runs on past its end.
TEST_F(CommandFixture, ModuleThatNeverAnswersFailsAfterTheAnswerWindow) {
    const auto start = clock.now;
    const auto r = RunModuleCommand(
        link, 1, [] { return frames::ModuleFrequencyCommand(-1); }, hooks());
    EXPECT_EQ(r.outcome, Outcome::NoReply);
    EXPECT_EQ(device.written, "+++F13\r");
    // The three pauses of 200, 1050 and 1050 ms are followed by an answer window of 2100 ms, 4400
    // ms in all. A read running past the window would make this sum larger.
    EXPECT_EQ(clock.now - start, 200u + 1050 + 1050 + 2100);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(OutcomeText(messages::kModuleFrequency, r.outcome), "Set Frequence Error");
}

} // namespace
} // namespace cd
