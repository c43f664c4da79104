/*
 * Drives the RF frequency and RF power panels of a dialog against a recording device, clock and
 * message sink, and checks the frames sent, the pauses, the messages and whether the port was open
 * at each message. The two commands differ: frequency makes up to five attempts with a 450 ms
 * pause after each failure, while power sends one frame without a pause. A test sets the boxes,
 * queues the replies, presses OK and then reads the records, which add up over several presses
 * unless they are cleared.
 */
#include "StatusRfFixture.h"

#include <QLineEdit>

namespace cd::test {
namespace {

// The padding spaces are part of the text: messages are compared whole.
const QString kSetFrequencyOk = QStringLiteral("     Set Frequency OK     ");
const QString kFailToSetFrequency = QStringLiteral("     Fail to Set Frequency     ");
const QString kResponseIsError = QStringLiteral("     Response is Error     ");
const QString kSetRfPowerOk = QStringLiteral("     Set RF Power OK     ");
const QString kFailToSetRfPower = QStringLiteral("     Fail to Set RF Power     ");

class RfDialogTest : public StatusRfFixture {
protected:
    void pressFrequency() { press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency); }
    void pressPower() { press(&TForm1::SetRFPower1Click, dlg()->OKsetRFpower); }

    // Records from now on whether the port was open when each message came up.
    void watchPortAtMessages() {
        openAtMessage.clear();
        dialogs.onShow = [this] {
            // Other kinds are recorded in `shown` too, such as the modal dialog itself, so only
            // messages are counted here.
            if (dialogs.shown.back().kind == ui::RecordingDialogs::Kind::Message)
                openAtMessage.push_back(device.isOpen);
        };
    }
    // One entry per message, so comparing with a one-element vector also proves that just one
    // message came up.
    std::vector<bool> openAtMessage;
};

TEST_F(RfDialogTest, FrequencyAckOnTheSecondAttemptSendsTwoFramesAndReportsOverAClosedPort) {
    dlg()->ComboBox5->setCurrentIndex(5);
    dlg()->ComboBox6->setCurrentIndex(1);
    // An empty reply is a silent board: the first attempt gets nothing and the second its
    // acknowledgement, with one pause between them and the port opened once for both.
    replies({"", "ACK05"});
    watchPortAtMessages();
    pressFrequency();

    EXPECT_EQ(device.frames, (std::vector<std::string>{"<ID05><F1>75<E>", "<ID05><F1>75<E>"}));
    EXPECT_EQ(messages(), std::vector<QString>{kSetFrequencyOk});
    EXPECT_EQ(openAtMessage, std::vector<bool>{false});
    EXPECT_EQ(clock.waits, std::vector<int>{450});
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

TEST_F(RfDialogTest, FrequencyFramesCarryTheCodeAndChecksumOfEachEntry) {
    // The two digits before <E> are the XOR of the bytes of the second group, brackets included:
    // for <F1>, 3C ^ 46 ^ 31 ^ 3E = 75. The ID is not part of it, so board 05 gets the same 75 for
    // this code.
    const char* expected[] = {"<IDC3><F0>74<E>", "<IDC3><F1>75<E>", "<IDC3><F2>76<E>",
                              "<IDC3><F3>77<E>"};
    dlg()->ComboBox5->setCurrentIndex(0xC3);
    for (int index = 0; index < 4; ++index) {
        // Frames are cleared for each entry, but messages pile up and are counted after the loop.
        device.frames.clear();
        dlg()->ComboBox6->setCurrentIndex(index);
        replies({"ACKC3"});
        pressFrequency();
        EXPECT_EQ(device.frames, std::vector<std::string>{expected[index]});
    }
    EXPECT_EQ(messages(), std::vector<QString>(4, kSetFrequencyOk));
}

// Five failed attempts: the fifth one's message comes while the port is still open.
struct FrequencyFailureRow {
    const char* name;
    int boardId;
    // One reply per attempt; when the list runs out the board is silent, so an empty list means
    // five silent attempts.
    std::vector<std::string> replies;
    QString message;
};

class RfFrequencyFailure : public RfDialogTest,
                           public ::testing::WithParamInterface<FrequencyFailureRow> {};

TEST_P(RfFrequencyFailure, ShowsTheFifthAttemptsMessageBeforeTheClose) {
    const FrequencyFailureRow& row = GetParam();
    dlg()->ComboBox5->setCurrentIndex(row.boardId);
    dlg()->ComboBox6->setCurrentIndex(3);
    replies(row.replies);
    watchPortAtMessages();
    pressFrequency();

    // Only boards 05 and 0A are known here; a row with another ID would be compared with the frame
    // of 0A.
    EXPECT_EQ(device.frames, std::vector<std::string>(5, row.boardId == 5 ? "<ID05><F3>77<E>"
                                                                          : "<ID0A><F3>77<E>"));
    EXPECT_EQ(messages(), std::vector<QString>{row.message});
    EXPECT_EQ(openAtMessage, std::vector<bool>{true});
    // Five pauses for five attempts: the last failure has one too, although no attempt comes after
    // it.
    EXPECT_EQ(clock.waits, std::vector<int>(5, 450));
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_FALSE(device.isOpen);
}

// The fifth reply alone decides the message: silence gives the fail text, and five bytes that are
// not ACK plus the ID give the error text. Case counts, so ACK0a does not answer for 0A.
INSTANTIATE_TEST_SUITE_P(
    Rows, RfFrequencyFailure,
    ::testing::Values(
        FrequencyFailureRow{"AnotherBoardsId", 5, std::vector<std::string>(5, "ACK06"),
                            kResponseIsError},
        FrequencyFailureRow{"LowerCaseId", 0x0A, std::vector<std::string>(5, "ACK0a"),
                            kResponseIsError},
        FrequencyFailureRow{"SilentBoard", 5, {}, kFailToSetFrequency},
        FrequencyFailureRow{"WrongThenSilent", 5, std::vector<std::string>(4, "NAK05"),
                            kFailToSetFrequency},
        FrequencyFailureRow{"SilentThenWrong", 5, {"", "", "", "", "ack05"}, kResponseIsError}),
    [](const auto& info) { return std::string(info.param.name); });

// A press during a pause is ignored: no second open, no extra frame, the exchange goes on to
// its own outcome. The button itself stays enabled.
TEST_F(RfDialogTest, SecondFrequencyPressDuringAPauseIsIgnored) {
    dlg()->ComboBox5->setCurrentIndex(5);
    dlg()->ComboBox6->setCurrentIndex(2);
    replies({"", "ACK05"});
    int pressesInPause = 0;
    bool enabledInPause = false;
    // Runs inside the pause between the two attempts, so the click lands while the command is in
    // progress and the checks see the state after the first frame only.
    clock.onWait = [&](int) {
        ++pressesInPause;
        enabledInPause = dlg()->OKFrequency->isEnabled();
        QTest::mouseClick(dlg()->OKFrequency, Qt::LeftButton);
        EXPECT_EQ(device.opens, 1);
        EXPECT_EQ(device.frames.size(), 1u);
        EXPECT_TRUE(messages().empty());
    };
    pressFrequency();
    // The hook holds references to locals of this test, so it must not outlive them.
    clock.onWait = nullptr;

    EXPECT_EQ(pressesInPause, 1);
    EXPECT_TRUE(enabledInPause);
    EXPECT_EQ(device.frames, (std::vector<std::string>{"<ID05><F2>76<E>", "<ID05><F2>76<E>"}));
    EXPECT_EQ(messages(), std::vector<QString>{kSetFrequencyOk});
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.writesWhileClosed, 0);

    // Once the command is over the button works again.
    device.respond = [](int, const std::string&) { return std::string("ACK05"); };
    pressFrequency();
    EXPECT_EQ(device.opens, 2);
    EXPECT_EQ(messages(), std::vector<QString>(2, kSetFrequencyOk));
}

struct PowerRow {
    const char* name;
    int boardId;
    int level;
    std::string reply;
    std::string frame;
    QString message;
};

class RfPower : public RfDialogTest, public ::testing::WithParamInterface<PowerRow> {};

TEST_P(RfPower, SendsOneFrameAndReportsBeforeTheClose) {
    const PowerRow& row = GetParam();
    dlg()->ComboBox7->setCurrentIndex(row.boardId);
    dlg()->TrackBar1->setValue(row.level);
    replies({row.reply});
    watchPortAtMessages();
    pressPower();

    EXPECT_EQ(device.frames, std::vector<std::string>{row.frame});
    EXPECT_EQ(messages(), std::vector<QString>{row.message});
    // The message comes up over an open port whatever the outcome, unlike the frequency command,
    // which closes first on success.
    EXPECT_EQ(openAtMessage, std::vector<bool>{true});
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

// ACK without an ID counts as no answer, like silence, while a reply of full length with the wrong
// ID is a response error. The checksum follows the level: for <P7>, 3C ^ 50 ^ 37 ^ 3E = 65.
INSTANTIATE_TEST_SUITE_P(
    Rows, RfPower,
    ::testing::Values(
        PowerRow{"Acknowledged", 0x0A, 7, "ACK0A", "<ID0A><P7>65<E>", kSetRfPowerOk},
        PowerRow{"Off", 0, 0, "ACK00", "<ID00><P0>62<E>", kSetRfPowerOk},
        PowerRow{"Highest", 0xFF, 9, "ACKFF", "<IDFF><P9>6B<E>", kSetRfPowerOk},
        PowerRow{"SilentBoard", 0x0A, 7, "", "<ID0A><P7>65<E>", kFailToSetRfPower},
        PowerRow{"ShortReply", 0x0A, 7, "ACK", "<ID0A><P7>65<E>", kFailToSetRfPower},
        PowerRow{"LowerCaseId", 0x0A, 7, "ACK0a", "<ID0A><P7>65<E>", kResponseIsError},
        PowerRow{"AnotherBoardsId", 0x0A, 7, "ACK0B", "<ID0A><P7>65<E>", kResponseIsError}),
    [](const auto& info) { return std::string(info.param.name); });

// The window stays live while the reply is awaited, so the button can be pressed again before
// the answer is in; that press is ignored.
TEST_F(RfDialogTest, SecondPowerPressWhileTheReplyIsAwaitedIsIgnored) {
    dlg()->ComboBox7->setCurrentIndex(1);
    dlg()->TrackBar1->setValue(3);
    // The click is made while the device is producing its answer, in the middle of the first
    // press; if it got through, there would be a second open and a second frame.
    device.respond = [&](int, const std::string&) {
        QTest::mouseClick(dlg()->OKsetRFpower, Qt::LeftButton);
        return std::string("ACK01");
    };
    pressPower();
    EXPECT_EQ(device.frames, std::vector<std::string>{"<ID01><P3>61<E>"});
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(messages(), std::vector<QString>{kSetRfPowerOk});
}

TEST_F(RfDialogTest, OpenFailureShowsThePlainMessageAndSendsNothing) {
    device.failOpen = true;
    pressFrequency();
    pressPower();
    EXPECT_EQ(messages(), std::vector<QString>(2, QStringLiteral("Open Com Error")));
    EXPECT_TRUE(device.written.empty());
}

// Typed text in a box: an entry's text picks that entry; anything else sends nothing and says
// why.
struct TypedRow {
    const char* name;
    // A pointer to member, because the rows are built outside the fixture, where there is no
    // dialog to take a box from.
    QComboBox* TDeletefrm::*box;
    bool power;
    const char* typed;
    std::string frame; // empty: nothing sent
    // Checked only when a frame is expected; a refused row is checked for its message and for no
    // open.
    int selectedAfter;
    const char* refusal; // a word the refusal must contain
};

class RfTypedText : public RfDialogTest, public ::testing::WithParamInterface<TypedRow> {};

TEST_P(RfTypedText, PicksTheEntryItNamesOrSendsNothing) {
    const TypedRow& row = GetParam();
    // Known starting values: a box that the row does not type into contributes ID 00, F0 or P0 to
    // the expected frame.
    for (QComboBox* box : {dlg()->ComboBox5, dlg()->ComboBox6, dlg()->ComboBox7})
        box->setCurrentIndex(0);
    dlg()->TrackBar1->setValue(0);
    // Takes the ID out of the expected frame to build the matching answer: <ID1A><F0>74<E> gives
    // ACK1A. A row without a frame gets an empty reply.
    replies({row.frame.substr(0, 3) == "<ID" ? "ACK" + row.frame.substr(3, 2) : ""});
    QComboBox* box = dlg()->*row.box;
    QPushButton* ok = row.power ? dlg()->OKsetRFpower : dlg()->OKFrequency;
    open(row.power ? &TForm1::SetRFPower1Click : &TForm1::SetRFFrequency1Click, [&] {
        box->lineEdit()->clear();
        QTest::keyClicks(box->lineEdit(), QString::fromLatin1(row.typed));
        click(ok);
    });
    if (row.frame.empty()) {
        EXPECT_EQ(device.opens, 0);
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_TRUE(messages()[0].contains(QString::fromLatin1(row.refusal)))
            << messages()[0].toStdString();
        EXPECT_TRUE(messages()[0].contains(QStringLiteral("Nothing was sent")));
    } else {
        EXPECT_EQ(device.frames, std::vector<std::string>{row.frame});
        EXPECT_EQ(box->currentIndex(), row.selectedAfter);
        EXPECT_EQ(messages().size(), 1u);
    }
}

// Surrounding spaces and letter case do not matter: " 1a " picks index 0x1A, and 917mhz is the
// third entry, index 2, hence <F2>.
INSTANTIATE_TEST_SUITE_P(
    Rows, RfTypedText,
    ::testing::Values(
        TypedRow{"FrequencyId", &TDeletefrm::ComboBox5, false, "1A", "<ID1A><F0>74<E>", 0x1A, ""},
        TypedRow{"FrequencyIdLowerCase", &TDeletefrm::ComboBox5, false, " 1a ", "<ID1A><F0>74<E>",
                 0x1A, ""},
        TypedRow{"Frequency", &TDeletefrm::ComboBox6, false, "917mhz", "<ID00><F2>76<E>", 2, ""},
        TypedRow{"PowerId", &TDeletefrm::ComboBox7, true, "c3", "<IDC3><P0>62<E>", 0xC3, ""},
        TypedRow{"FrequencyIdNotInList", &TDeletefrm::ComboBox5, false, "1G", "", 0, "board ID"},
        TypedRow{"FrequencyIdEmpty", &TDeletefrm::ComboBox5, false, "", "", 0, "board ID"},
        TypedRow{"FrequencyIdTooLong", &TDeletefrm::ComboBox5, false, "100", "", 0, "board ID"},
        TypedRow{"FrequencyNotInList", &TDeletefrm::ComboBox6, false, "920MHZ", "", 0, "frequency"},
        TypedRow{"PowerIdNotInList", &TDeletefrm::ComboBox7, true, "xx", "", 0, "board ID"}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialog lives on: what the user chose is still there at the next opening.
TEST_F(RfDialogTest, ChoicesCarryOverToTheNextOpening) {
    // The choices are made without pressing OK. Two steps to the right take the slider from 0 to
    // 2, which the next opening sends as <P2>.
    open(&TForm1::SetRFPower1Click, [&] {
        dlg()->ComboBox7->setCurrentIndex(9);
        QTest::keyClick(dlg()->TrackBar1, Qt::Key_Right);
        QTest::keyClick(dlg()->TrackBar1, Qt::Key_Right);
    });
    replies({"ACK09"});
    pressPower();
    EXPECT_EQ(device.frames, std::vector<std::string>{"<ID09><P2>60<E>"});
}

} // namespace
} // namespace cd::test
