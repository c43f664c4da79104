/*
 * Checks the dialog that asks a board for its status: which panel each menu entry shows, how a
 * ten-byte reply becomes the report in the memo, and what keyboard, mouse and drag input may
 * change. OK queries the board selected in ComboBox4, up to five times with a 450 ms pause after
 * each failure; a good reply fills the memo without a message, and five failures leave it empty
 * and show one message. Callbacks on the fake device and the dialog recorder look at the state in
 * the middle of a command.
 */
#include "StatusRfFixture.h"
#include "tests/support/Keys.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QWindow>

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

const QString kFailToGetStatus = QStringLiteral("      Fail to Get Status      ");
const QString kResponseStatusError = QStringLiteral("      Response Status Error      ");

// Adds nothing to the fixture; it gives the tests their suite name and is the base of the
// parameterised suites below.
class StatusDialogTest : public StatusRfFixture {};

TEST_F(StatusDialogTest, CreationFillsTheListsAndSelectsTheFirstEntries) {
    for (QComboBox* box : {dlg()->ComboBox4, dlg()->ComboBox5, dlg()->ComboBox7}) {
        // Index and board ID are the same number, shown as two upper-case hex digits: index 10 is
        // 0A. The other tests rely on this when they choose a board by index.
        ASSERT_EQ(box->count(), 256);
        EXPECT_EQ(box->itemText(0), QStringLiteral("00"));
        EXPECT_EQ(box->itemText(10), QStringLiteral("0A"));
        EXPECT_EQ(box->itemText(255), QStringLiteral("FF"));
        EXPECT_EQ(box->currentIndex(), 0);
    }
    ASSERT_EQ(dlg()->ComboBox6->count(), 4);
    EXPECT_EQ(dlg()->ComboBox6->itemText(0), QStringLiteral("913MHZ"));
    EXPECT_EQ(dlg()->ComboBox6->itemText(3), QStringLiteral("919MHZ"));
    EXPECT_EQ(dlg()->ComboBox6->currentIndex(), 0);
    EXPECT_EQ(dlg()->TrackBar1->minimum(), 0);
    EXPECT_EQ(dlg()->TrackBar1->maximum(), 9);
    EXPECT_EQ(dlg()->TrackBar1->value(), 0);
    EXPECT_EQ(dlg()->Memo1->width(), 265);
    EXPECT_EQ(dlg()->Memo1->height(), 121);
}

// Each menu entry shows its own panel only, under its caption.
TEST_F(StatusDialogTest, EachMenuEntryShowsOnePanelWithItsCaption) {
    struct Row {
        void (TForm1::*entry)();
        const char* caption;
        QFrame* TDeletefrm::*panel;
    };
    // Show Status comes again at the end to check the way back: its panel must reappear after the
    // others, and theirs must be hidden.
    const Row rows[] = {
        {&TForm1::ShowStatus1Click, " Show Status ", &TDeletefrm::ShowStatusPanel},
        {&TForm1::SetRFFrequency1Click, " Set RF Frequency ", &TDeletefrm::SetFrequencyPanel},
        {&TForm1::SetRFPower1Click, " Set RF Power ", &TDeletefrm::SetRFPowerPanel},
        {&TForm1::ShowStatus1Click, " Show Status ", &TDeletefrm::ShowStatusPanel},
    };
    for (const Row& row : rows) {
        // The check runs while the dialog is up, since isVisible is false for the children of a
        // hidden window.
        open(row.entry, [&] {
            for (QFrame* panel :
                 {dlg()->ShowStatusPanel, dlg()->SetFrequencyPanel, dlg()->SetRFPowerPanel})
                EXPECT_EQ(panel->isVisible(), panel == dlg()->*row.panel) << row.caption;
        });
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().kind, Kind::Modal);
        EXPECT_EQ(dialogs.shown.back().text, QString::fromLatin1(row.caption));
    }
    EXPECT_EQ(device.opens, 0);
}

TEST_F(StatusDialogTest, GoodReplyFillsTheReportWithNoMessage) {
    dlg()->ComboBox4->setCurrentIndex(5);
    // Starts as true so that a device callback that is never called makes the test fail.
    bool okEnabledDuringQuery = true;
    device.respond = [&](int, const std::string&) {
        okEnabledDuringQuery = dlg()->OKButton->isEnabled();
        // The digits 1, 2, 3 become 1.23, the letter B becomes 75%, and the two characters after
        // the comma must repeat the ID that was asked.
        return std::string("STA123B,05");
    };
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);

    EXPECT_EQ(device.frames, std::vector<std::string>{"<ID05><QA>12<E>"});
    EXPECT_EQ(dlg()->Memo1->toPlainText().toStdString(), "\n"
                                                         "-- Sign ID: 05 --\n"
                                                         " Curent Display Number:  1.23\n"
                                                         " Brightness:  75%\n"
                                                         "\n"
                                                         "--- End ---\n");
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(okEnabledDuringQuery);
    EXPECT_TRUE(dlg()->OKButton->isEnabled());
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

// Bytes 1-3 and 8 are not examined; an unknown brightness leaves its text empty.
TEST_F(StatusDialogTest, UnexaminedBytesAndUnknownBrightnessStillPass) {
    dlg()->ComboBox4->setCurrentIndex(255);
    // Two literals, because the letters FF would otherwise be taken as further hex digits of \x7f.
    // It is ten bytes in all: 9, 0, 7 at places 4 to 6 give 9.07, and X is no known brightness.
    replies({"\x01<>907X\x7f"
             "FF"});
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    EXPECT_EQ(dlg()->Memo1->toPlainText().toStdString(), "\n"
                                                         "-- Sign ID: FF --\n"
                                                         " Curent Display Number:  9.07\n"
                                                         " Brightness:  \n"
                                                         "\n"
                                                         "--- End ---\n");
    EXPECT_TRUE(messages().empty());
}

TEST_F(StatusDialogTest, GoodReplyOnTheThirdAttemptShowsNoMessage) {
    dlg()->ComboBox4->setCurrentIndex(0x2C);
    // Silence, then a reply with x as its third digit, then a good one: two failures, hence two
    // pauses, and no message for either. 042 shows as 0.42 and E as Automatic.
    replies({"", "STA12xE,2C", "STA042E,2C"});
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);

    EXPECT_EQ(device.frames.size(), 3u);
    EXPECT_EQ(device.frames.back(), "<ID2C><QA>12<E>");
    EXPECT_EQ(clock.waits, (std::vector<int>{450, 450}));
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(dlg()->Memo1->toPlainText().contains(
        QStringLiteral("\n Curent Display Number:  0.42\n Brightness:  Automatic\n")));
    EXPECT_EQ(device.closes, 1);
}

// Five failed attempts: the message names the fifth one's kind, over a closed port, and the
// button comes back only after the message.
struct FailedStatusRow {
    const char* name;
    int boardId;
    // One entry per attempt; a list shorter than five leaves the remaining attempts silent.
    std::vector<std::string> replies;
    QString message;
};

class FiveFailedStatusAttempts : public StatusDialogTest,
                                 public ::testing::WithParamInterface<FailedStatusRow> {};

TEST_P(FiveFailedStatusAttempts, ShowTheFifthAttemptsMessage) {
    const FailedStatusRow& row = GetParam();
    dlg()->ComboBox4->setCurrentIndex(row.boardId);
    replies(row.replies);
    // Both start as true, the opposite of what is expected, so a message that never comes is
    // noticed.
    bool openAtMessage = true;
    bool okEnabledAtMessage = true;
    // Each call overwrites the values, so those left at the end belong to the last thing shown,
    // the message.
    dialogs.onShow = [&] {
        openAtMessage = device.isOpen;
        okEnabledAtMessage = dlg()->OKButton->isEnabled();
    };
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    // The callback refers to locals, so it is removed before they go out of scope.
    dialogs.onShow = nullptr;

    EXPECT_EQ(device.frames, std::vector<std::string>(5, row.boardId == 5 ? "<ID05><QA>12<E>"
                                                                          : "<ID0A><QA>12<E>"));
    EXPECT_EQ(messages(), std::vector<QString>{row.message});
    EXPECT_FALSE(openAtMessage);
    EXPECT_FALSE(okEnabledAtMessage);
    EXPECT_TRUE(dlg()->OKButton->isEnabled());
    EXPECT_TRUE(dlg()->Memo1->toPlainText().isEmpty());
    EXPECT_EQ(clock.waits, std::vector<int>(5, 450));
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

// Places count from 1. Bytes 4 to 6 must be digits, and bytes 9 and 10 must equal the ID, case
// included, so 0a fails for 0A. A reply cut short, such as STA12, counts as no answer, and only
// the fifth attempt chooses the text.
INSTANTIATE_TEST_SUITE_P(
    Rows, FiveFailedStatusAttempts,
    ::testing::Values(
        FailedStatusRow{"LowerCaseEcho", 0x0A, std::vector<std::string>(5, "STA123A,0a"),
                        kResponseStatusError},
        FailedStatusRow{"NonDigitByte4", 5, std::vector<std::string>(5, "STAx23A,05"),
                        kResponseStatusError},
        FailedStatusRow{"NonDigitByte5", 5, std::vector<std::string>(5, "STA1.3A,05"),
                        kResponseStatusError},
        FailedStatusRow{"NonDigitByte6", 5, std::vector<std::string>(5, "STA12 A,05"),
                        kResponseStatusError},
        FailedStatusRow{"AnotherBoardsEcho", 5, std::vector<std::string>(5, "STA123A,06"),
                        kResponseStatusError},
        FailedStatusRow{"SilentBoard", 5, {}, kFailToGetStatus},
        FailedStatusRow{"BadRepliesThenSilent", 5, std::vector<std::string>(4, "STA123A,06"),
                        kFailToGetStatus},
        FailedStatusRow{"SilentThenShort", 5, {"", "", "", "", "STA12"}, kFailToGetStatus},
        FailedStatusRow{"SilentThenBad", 5, {"", "", "", "", "STA123A,5x"}, kResponseStatusError}),
    [](const auto& info) { return std::string(info.param.name); });

// What came beyond the tenth byte is the start of the next attempt's reply.
TEST_F(StatusDialogTest, BytesBeyondTheTenthStartTheNextReply) {
    dlg()->ComboBox4->setCurrentIndex(5);
    // The first attempt takes STAx23A,05 and fails on the x. ZZ is left over and joins the next
    // bytes to ZZA456C,05: the first three bytes are not examined, 456 gives 4.56 and C gives 50%.
    // Discarding input between attempts would leave the second reply two bytes short.
    replies({"STAx23A,05ZZ", "A456C,05"});
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    EXPECT_EQ(device.frames.size(), 2u);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(dlg()->Memo1->toPlainText().contains(
        QStringLiteral("\n Curent Display Number:  4.56\n Brightness:  50%\n")));
}

TEST_F(StatusDialogTest, PortThatCannotOpenSendsNothingAndKeepsOkEnabled) {
    device.failOpen = true;
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("Open Com Error")});
    // The reason is kept apart from the message, whose text stays the same short one.
    EXPECT_TRUE(dialogs.lastDetail.endsWith(QStringLiteral(": no such device"))) // why, below
        << dialogs.lastDetail.toStdString();
    EXPECT_TRUE(device.written.empty());
    EXPECT_TRUE(dlg()->OKButton->isEnabled());
    EXPECT_TRUE(dlg()->Memo1->toPlainText().isEmpty());
}

TEST_F(StatusDialogTest, MemoIsEmptyAtEveryOpeningAndOkIsTheActiveControl) {
    // A successful query first leaves text in the memo; without it, an empty memo at the next
    // opening would prove nothing.
    replies({"STA123B,00"});
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    ASSERT_FALSE(dlg()->Memo1->toPlainText().isEmpty());

    bool emptyAtOpening = false;
    QWidget* focusAtOpening = nullptr;
    open(&TForm1::ShowStatus1Click, [&] {
        emptyAtOpening = dlg()->Memo1->toPlainText().isEmpty();
        focusAtOpening = dlg()->focusWidget();
    });
    EXPECT_TRUE(emptyAtOpening);
    EXPECT_EQ(focusAtOpening, dlg()->OKButton);

    // Whatever the user typed into the memo goes too.
    open(&TForm1::ShowStatus1Click, [&] {
        QTest::keyClicks(dlg()->Memo1, "note");
        ASSERT_EQ(dlg()->Memo1->toPlainText(), QStringLiteral("note"));
    });
    open(&TForm1::ShowStatus1Click,
         [&] { emptyAtOpening = dlg()->Memo1->toPlainText().isEmpty(); });
    EXPECT_TRUE(emptyAtOpening);
}

TEST_F(StatusDialogTest, TypingIntoTheStatusIdBoxChangesNothing) {
    dlg()->ComboBox4->setCurrentIndex(3);
    // 7F is a valid entry, so a paste that got through would show as a changed choice.
    QGuiApplication::clipboard()->setText(QStringLiteral("7F"));
    open(&TForm1::ShowStatus1Click, [&] {
        QTest::keyClicks(dlg()->ComboBox4->lineEdit(), "7F");
        QTest::keyClick(dlg()->ComboBox4->lineEdit(), Qt::Key_Backspace);
        QTest::keyClick(dlg()->ComboBox4->lineEdit(), Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(dlg()->ComboBox4->lineEdit(), Qt::Key_Insert, Qt::ShiftModifier);
    });
    EXPECT_EQ(dlg()->ComboBox4->currentText(), QStringLiteral("03"));
    EXPECT_EQ(dlg()->ComboBox4->currentIndex(), 3);
    char16_t key = u'7';
    // The handler takes the key by reference and sets it to 0, so no character is left to reach
    // the box.
    TDeletefrm::ComboBox4KeyPress(key);
    EXPECT_EQ(key, 0);
}

// --- the keyboard and the mouse on the status panel ----------------------------------------

using namespace keys;

struct IdBoxKeyRow {
    const char* name;
    std::vector<Key> keys;
    int idAfter; // the box starts at 03
};

class StatusIdBoxKeyTest : public StatusDialogTest,
                           public ::testing::WithParamInterface<IdBoxKeyRow> {};

TEST_P(StatusIdBoxKeyTest, OnlyAListChoiceChangesTheId) {
    const IdBoxKeyRow& row = GetParam();
    dlg()->ComboBox4->setCurrentIndex(3);
    QGuiApplication::clipboard()->setText(QStringLiteral("7F"));
    QString textAfter;
    open(&TForm1::ShowStatus1Click, [&] {
        // Keyboard focus goes to a widget in the active window, so the dialog is activated before
        // setFocus and the key presses.
        Activate(dlg());
        dlg()->ComboBox4->setFocus();
        for (const Key& key : row.keys)
            Press(key);
        EXPECT_EQ(QApplication::focusWidget(), dlg()->ComboBox4);
        textAfter = dlg()->ComboBox4->currentText();
    });
    EXPECT_EQ(textAfter, dlg()->ComboBox4->itemText(row.idAfter));
    EXPECT_EQ(dlg()->ComboBox4->currentIndex(), row.idAfter);
    EXPECT_TRUE(device.written.empty());
}

// Editing keys leave 03 in place, while the arrows still walk the list: Down gives 04 and two Ups
// give 01.
INSTANTIATE_TEST_SUITE_P(
    Keys, StatusIdBoxKeyTest,
    ::testing::Values(IdBoxKeyRow{"TypedCharacters", {Char('7'), Char('F'), Char(' ')}, 3},
                      IdBoxKeyRow{"DeleteAndBackspace", {End, Backspace, Home, Delete}, 3},
                      IdBoxKeyRow{"CutAndPaste", {CtrlA, CtrlX, CtrlV, ShiftInsert}, 3},
                      IdBoxKeyRow{"Undo", {CtrlZ}, 3},
                      IdBoxKeyRow{"DownChoosesTheNextEntry", {Down}, 4},
                      IdBoxKeyRow{"UpChoosesThePreviousEntry", {Up, Up}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusDialogTest, TabLeavesTheMemoForOkAndEnterPressesIt) {
    dlg()->ComboBox4->setCurrentIndex(5);
    replies({"STA123B,05"});
    open(&TForm1::ShowStatus1Click, [&] {
        Activate(dlg());
        dlg()->ComboBox4->setFocus();
        Press(Tab);
        EXPECT_EQ(QApplication::focusWidget(), dlg()->Memo1);
        // The memo takes the x, but Tab moves on and is not inserted, so the text checked below is
        // exactly x.
        Press({Char('x'), Tab});
        EXPECT_EQ(QApplication::focusWidget(), dlg()->OKButton);
        EXPECT_EQ(dlg()->Memo1->toPlainText(), QStringLiteral("x"));
        Press(Enter);
    });
    EXPECT_EQ(device.frames, std::vector<std::string>{"<ID05><QA>12<E>"});
    EXPECT_TRUE(dlg()->Memo1->toPlainText().contains(QStringLiteral("-- Sign ID: 05 --")));
    EXPECT_TRUE(messages().empty());
}

TEST_F(StatusDialogTest, EnterOnCancelClosesAndEnterInTheBoxPressesNothing) {
    // Each flag starts as the opposite of its expected value, so a callback that does not run
    // fails the test.
    bool openAfterEnterInBox = false;
    bool openAfterEnterOnCancel = true;
    open(&TForm1::ShowStatus1Click, [&] {
        Activate(dlg());
        dlg()->ComboBox4->setFocus();
        // Enter in the box must not trigger a default button: the dialog stays open and nothing is
        // sent.
        Press(Enter);
        openAfterEnterInBox = dlg()->isVisible();
        dlg()->Button1->setFocus();
        Press(Enter);
        openAfterEnterOnCancel = dlg()->isVisible();
    });
    EXPECT_TRUE(openAfterEnterInBox);
    EXPECT_FALSE(openAfterEnterOnCancel);
    EXPECT_TRUE(device.written.empty());
}

TEST_F(StatusDialogTest, DroppedOrMiddleClickedTextDoesNotReachTheStatusIdBox) {
    dlg()->ComboBox4->setCurrentIndex(3);
    QString textAfter;
    open(&TForm1::ShowStatus1Click, [&] {
        Activate(dlg());
        QLineEdit* field = dlg()->ComboBox4->lineEdit();
        // A drag from another program ends over the box: the window system hands the drag to
        // the dialog's window, which finds the control under the pointer.
        QMimeData dragged;
        dragged.setText(QStringLiteral("7F"));
        // The events go to the window, so the middle of the field has to be given in the dialog's
        // coordinates.
        const QPointF at = field->mapTo(dlg(), field->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &dragged, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(dlg()->windowHandle(), &enter);
        EXPECT_FALSE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        // The drop is sent although the entry was refused, so the box is also tested against a
        // drop that comes regardless.
        QCoreApplication::sendEvent(dlg()->windowHandle(), &drop);
        // The X11 selection, pasted with the middle button where the system has one.
        if (QGuiApplication::clipboard()->supportsSelection()) {
            QGuiApplication::clipboard()->setText(QStringLiteral("7F"), QClipboard::Selection);
            QTest::mouseClick(field, Qt::MiddleButton, {}, field->rect().center());
        }
        textAfter = dlg()->ComboBox4->currentText();
    });
    EXPECT_EQ(textAfter, QStringLiteral("03"));
    EXPECT_EQ(dlg()->ComboBox4->currentIndex(), 3);
}

} // namespace
} // namespace cd::test
