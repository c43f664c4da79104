/*
 * Drives the board settings dialog from the main window's menu and checks its effects: the bytes
 * that reach the port, the messages, the panel in view and the stored password. Typically a test
 * prepares the port's replies and the password store, installs the user's part with whileShown()
 * and triggers a menu entry; that part runs inside trigger(), so the results can be read on the
 * next line. One dialog object serves all the entries and keeps its state between openings.
 * dialogs.shown collects openings, questions and messages in order, so a test's indexes into it
 * include the opening of the dialog.
 */
#include "AppFixture.h"

#include "board_settings/uSetID.h"
#include "core/password/MachineStore.h"
#include "core/password/PasswordRecord.h"
#include "tests/support/Keys.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QSlider>
#include <QStyle>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

class SetIDTest : public AppFixture {
protected:
    void SetUp() override {
        writeIni("[SELECT]\nshowwindow=0\n");
        start();
    }

    TSetID* setId() { return forms.SetID.get(); }

    // Plays the user's part during the settings dialog's modal showing; the showing ends when
    // `play` returns.
    void whileShown(std::function<void(TSetID&)> play) {
        // play is copied into the handler, which stays installed until it is replaced or cleared
        // and runs at every showing until then. The tests' lambdas capture by reference, so what
        // they capture has to outlive the last trigger(). The dialog is shown without a loop of
        // its own: 0 goes back as the result once play returns, and the menu entry then finishes.
        dialogs.onModal = [this, play](QDialog& dialog) {
            EXPECT_EQ(&dialog, setId());
            dialog.show();
            play(*setId());
            dialog.hide();
            return 0;
        };
    }

    void storePassword(const std::string& value) {
        std::string error;
        // Writes the value as given: a plain string stays plain, and a record has to be made by
        // the caller. An assertion that fails here ends this helper only.
        ASSERT_TRUE(MachineStore(storeRoot().toStdString())
                        .Write(kPasswordKeyPath, "clockPW", value, error))
            << error;
    }

    // Reads through a new MachineStore, so the answer comes from the store itself and not from
    // anything the dialog holds.
    MachineStore::ReadResult stored() {
        return MachineStore(storeRoot().toStdString()).Read(kPasswordKeyPath, "clockPW");
    }

    // Lists the panels not hidden within the dialog. isVisibleTo() ignores whether the dialog
    // itself is up. Comparing the result with a list of one panel checks both that it shows and
    // that the six others do not.
    std::vector<QFrame*> visiblePanels() {
        std::vector<QFrame*> visible;
        TSetID& d = *setId();
        for (QFrame* panel : {d.IDPanel, d.ClockPanel, d.setPasswordPanel, d.updatePasswordPanel,
                              d.InputpasswordPanel, d.FrequencyPanel, d.PowerPanel})
            if (panel->isVisibleTo(&d))
                visible.push_back(panel);
        return visible;
    }

    std::vector<QString> messages() const { return dialogs.texts(Kind::Message); }

    // Clearing first makes the field hold just the typed text. Key events follow, so length limits
    // and input rules apply as for a user.
    static void type(QLineEdit* field, const QString& text) {
        field->clear();
        QTest::keyClicks(field, text);
    }
};

// --- the dialog and the entries that open it ----------------------------------------------

TEST_F(SetIDTest, CreatedWithFullIdListsAndEmptyPasswordFields) {
    // A board ID is its index in the list, as two upper-case hex digits: entry 10 reads 0A and
    // entry 255 reads FF. Later tests choose an ID by setting the index.
    for (QComboBox* list : {setId()->ComboBox1, setId()->ComboBox2}) {
        ASSERT_EQ(list->count(), 256);
        EXPECT_EQ(list->itemText(10), QStringLiteral("0A"));
        EXPECT_EQ(list->itemText(255), QStringLiteral("FF"));
        EXPECT_EQ(list->currentIndex(), 0);
    }
    EXPECT_EQ(setId()->ComboBox11->currentText(), QStringLiteral("913 MHZ"));
    EXPECT_EQ(setId()->DateTimePicker1->date(), QDate::currentDate());
    EXPECT_FALSE(setId()->Timer1->isActive());
    for (QLineEdit* field : {setId()->Edit2, setId()->Edit3, setId()->Edit4, setId()->Edit5,
                             setId()->Edit6, setId()->Edit7}) {
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->maxLength(), 10);
        EXPECT_EQ(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, field),
                  '*');
    }
    EXPECT_EQ(setId()->size(), ui::ClientSizeForOuter(316, 249));
}

// A menu entry, the panel it leads to and the caption shown over it.
struct PanelRow {
    const char* name;
    // Functions, not pointers to widgets: the rows are built when the tests are registered, before
    // any form exists.
    std::function<QAction*(TForm1&)> entry;
    std::function<QFrame*(TSetID&)> panel;
    const char* caption;
};

class SetIDOpenTest : public SetIDTest, public ::testing::WithParamInterface<PanelRow> {};

// Triggers two entries in a row, so shown[0] is the clock opening and shown[1] the row's. No
// password is stored, so the protected entries lead straight to their panels.
TEST_P(SetIDOpenTest, EntryShowsOnePanelWithItsCaption) {
    const PanelRow& row = GetParam();
    // Last closed on the clock panel: the next entry shows only its own panel.
    form()->SetClock1->trigger();
    std::vector<QFrame*> visible;
    whileShown([&](TSetID&) { visible = visiblePanels(); });
    row.entry(*form())->trigger();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, Kind::Modal);
    EXPECT_EQ(dialogs.shown[1].text, QString::fromUtf8(row.caption));
    EXPECT_EQ(visible, std::vector<QFrame*>{row.panel(*setId())});
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SetIDOpenTest,
    ::testing::Values(
        PanelRow{"SetID", [](TForm1& f) { return f.SetID1; }, [](TSetID& d) { return d.IDPanel; },
                 " Set ID "},
        PanelRow{"SetClock", [](TForm1& f) { return f.SetClock1; },
                 [](TSetID& d) { return d.ClockPanel; }, "Set Clock"},
        PanelRow{"SetPassword", [](TForm1& f) { return f.SetPasswordforSetID1; },
                 [](TSetID& d) { return d.setPasswordPanel; }, " Set Password "},
        PanelRow{"UpdatePassword", [](TForm1& f) { return f.UpdatePassword1; },
                 [](TSetID& d) { return d.updatePasswordPanel; }, " Update Password "},
        PanelRow{"SetDisplayBoardID", [](TForm1& f) { return f.SetID2; },
                 [](TSetID& d) { return d.IDPanel; }, " Set ID "},
        PanelRow{"ModuleFrequency", [](TForm1& f) { return f.SetWirelessModuleFrequency1; },
                 [](TSetID& d) { return d.FrequencyPanel; }, " Set Wirelss Frequency"},
        PanelRow{"ModulePower", [](TForm1& f) { return f.SetWirelessModulePower1; },
                 [](TSetID& d) { return d.PowerPanel; }, " Set Wirelss Power"}),
    [](const auto& info) { return std::string(info.param.name); });

// d.focusWidget() names the child that would have the focus in the dialog, whether or not the
// window is active, so no activation is needed here.
TEST_F(SetIDTest, SetIdFocusesOkAndSetClockShowsThePcTimeAndStartsTheTimer) {
    whileShown([&](TSetID& d) { EXPECT_EQ(d.focusWidget(), d.OK); });
    form()->SetID1->trigger();
    EXPECT_FALSE(setId()->Timer1->isActive());

    QTime shownTime;
    whileShown([&](TSetID& d) {
        EXPECT_EQ(d.focusWidget(), d.DateTimeOK);
        shownTime = QTime::fromString(d.MaskEdit1->EditText(), QStringLiteral("HH:mm:ss"));
    });
    const QTime before = QTime::currentTime();
    form()->SetClock1->trigger();
    ASSERT_TRUE(shownTime.isValid());
    EXPECT_LE(std::abs(shownTime.secsTo(before)), 2);
    EXPECT_TRUE(setId()->Timer1->isActive());

    // Closed, the field runs on; the next opening shows the PC time again.
    setId()->MaskEdit1->SetEditText(QStringLiteral("01:02:03"));
    // Calls the timer's handler directly, so the tick does not depend on real time passing.
    setId()->Timer1Timer();
    EXPECT_EQ(setId()->MaskEdit1->EditText(), QStringLiteral("01:02:04"));
    // The handler from the second whileShown() is still installed and fills shownTime anew.
    form()->SetClock1->trigger();
    EXPECT_LE(std::abs(shownTime.secsTo(QTime::currentTime())), 2);
    EXPECT_TRUE(setId()->Timer1->isActive());
}

TEST_F(SetIDTest, OtherPanelsFocusTheirFirstField) {
    whileShown([&](TSetID& d) { EXPECT_EQ(d.focusWidget(), d.Edit2); });
    form()->SetPasswordforSetID1->trigger();
    whileShown([&](TSetID& d) { EXPECT_EQ(d.focusWidget(), d.Edit4); });
    form()->UpdatePassword1->trigger();
    // From here on a password is stored, so the next protected entry leads to the input panel and
    // its field Edit7 instead of the ID panel.
    storePassword("abc");
    whileShown([&](TSetID& d) { EXPECT_EQ(d.focusWidget(), d.Edit7); });
    form()->SetID2->trigger();
}

TEST_F(SetIDTest, SelectionsSurviveAndTypedPasswordsDoNot) {
    whileShown([&](TSetID& d) {
        // Index 0x2B stands for the board ID 2B. The list is on another panel than the password
        // field, yet both belong to the one dialog object; the choice is kept, the password is
        // cleared.
        d.ComboBox1->setCurrentIndex(0x2B);
        type(d.Edit2, QStringLiteral("left"));
        QTest::mouseClick(d.CancelsetPassword, Qt::LeftButton);
        // Checked before whileShown() hides the dialog, so the closing is the Cancel button's
        // doing.
        EXPECT_FALSE(d.isVisible());
    });
    form()->SetPasswordforSetID1->trigger();
    whileShown([&](TSetID& d) {
        EXPECT_EQ(d.ComboBox1->currentIndex(), 0x2B);
        EXPECT_TRUE(d.Edit2->text().isEmpty());
    });
    form()->SetID1->trigger();
}

// --- board ID assignment ------------------------------------------------------------------

TEST_F(SetIDTest, AssignmentAsksThenWritesTheFrameAndStaysOpen) {
    // Two assignments in one showing: OK has to be enabled again after the first for the second
    // click to count.
    whileShown([&](TSetID& d) {
        d.ComboBox1->setCurrentIndex(0x0A);
        QTest::mouseClick(d.OK, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.OK->isEnabled());
        d.ComboBox1->setCurrentIndex(255);
        QTest::mouseClick(d.OK, Qt::LeftButton);
    });
    form()->SetID1->trigger();
    // The frames of both clicks run together in written: ID 0A, then ID FF.
    EXPECT_EQ(device.written, "<STX><ID><0A><ETX><STX><ID><FF><ETX>");
    EXPECT_EQ(device.opens, 2);
    EXPECT_EQ(device.closes, 2);
    // One opening and two questions. A written assignment brings no message of its own.
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[1].kind, Kind::Confirm);
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("         Confirm to reset the ID ?         "));
    EXPECT_EQ(dialogs.shown[2].kind, Kind::Confirm);
}

TEST_F(SetIDTest, AssignmentAnsweredNoOrWithoutPort) {
    dialogs.confirmAnswer = false;
    whileShown([&](TSetID& d) { QTest::mouseClick(d.OK, Qt::LeftButton); });
    form()->SetID1->trigger();
    // The question comes before the port, so a No leaves no attempt to open it.
    EXPECT_EQ(device.openedPaths.size(), 0u);
    EXPECT_TRUE(device.written.empty());

    dialogs.confirmAnswer = true;
    device.failOpen = true;
    // Starts the record afresh, so that index 0 is again the opening of the dialog.
    dialogs.shown.clear();
    whileShown([&](TSetID& d) {
        QTest::mouseClick(d.OK, Qt::LeftButton);
        EXPECT_TRUE(d.OK->isEnabled());
    });
    form()->SetID1->trigger();
    ASSERT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[1].kind, Kind::Confirm);
    EXPECT_EQ(dialogs.shown[2].kind, Kind::ErrorYes);
    // This command reports a missing port as an error box with blanks round the text; the clock
    // and module commands use a plain message without them.
    EXPECT_EQ(dialogs.shown[2].text, QStringLiteral(" Open Com Error "));
    EXPECT_TRUE(dialogs.lastDetail.endsWith(QStringLiteral(": no such device")));
    EXPECT_EQ(device.closes, 0);
    EXPECT_TRUE(device.written.empty());
}

// --- date and time ------------------------------------------------------------------------

struct DateTimeRow {
    // time and idText go into the fields as they stand, blanks and lower case included; expected
    // is the complete frame.
    const char* name;
    QDate date;
    const char* time;
    const char* idText; // typed into the list
    const char* expected;
};

class SetIDDateTimeFrameTest : public SetIDTest,
                               public ::testing::WithParamInterface<DateTimeRow> {};

TEST_P(SetIDDateTimeFrameTest, SendsTheFrameAndReportsTheAck) {
    const DateTimeRow& row = GetParam();
    // The board's ID follows the three characters "<ID", so substr(3, 2) cuts it out: a frame for
    // board 1A is answered with "ACK1A".
    device.respond = [](int, const std::string& frame) { return "ACK" + frame.substr(3, 2); };
    whileShown([&](TSetID& d) {
        d.DateTimePicker1->setDate(row.date);
        d.MaskEdit1->SetEditText(QString::fromLatin1(row.time));
        // Typed, not picked: "1a" has to be recognised as an entry and go out as 1A.
        d.ComboBox2->setEditText(QString::fromLatin1(row.idText));
        QTest::mouseClick(d.DateTimeOK, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
    });
    form()->SetClock1->trigger();
    EXPECT_EQ(device.written, row.expected);
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("     Set Date and Time OK     ")});
    EXPECT_EQ(device.closes, 1);
}

// In the first frame 07 is the year, 05 the weekday (Thursday, counted from Sunday as 01), 02 the
// month, 01 the day and 143000 the time. The other rows tell these places apart: February 29 gives
// 0229 after Friday's 06, and Sunday, March 3 gives 01 before 0303.
INSTANTIATE_TEST_SUITE_P(
    Frames, SetIDDateTimeFrameTest,
    ::testing::Values(DateTimeRow{"Thursday2007", QDate(2007, 2, 1), "14:30:00", "00",
                                  "<ID00><SC>0705020114300015<E>"},
                      DateTimeRow{"LeapDay2008", QDate(2008, 2, 29), "09:05:07", "00",
                                  "<ID00><SC>080602290905071E<E>"},
                      // Sunday is 01, Saturday 07; a blank first hour digit goes out as a blank.
                      DateTimeRow{"SundayBlankHour", QDate(2024, 3, 3), " 9:05:07", "1a",
                                  "<ID1A><SC>24010303 905070E<E>"},
                      DateTimeRow{"Saturday", QDate(2024, 3, 2), "23:00:00", "FF",
                                  "<IDFF><SC>2407030223000013<E>"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AttemptRow {
    const char* name;
    // Gets the number of the attempt, counted from 0; an empty string is a board that stays
    // silent.
    std::function<std::string(int)> reply; // per attempt
    int frames;
    const char* message;
};

class SetIDDateTimeAttemptTest : public SetIDTest,
                                 public ::testing::WithParamInterface<AttemptRow> {};

TEST_P(SetIDDateTimeAttemptTest, UpToFiveAttemptsAndOneMessage) {
    const AttemptRow& row = GetParam();
    device.respond = [&row](int index, const std::string&) { return row.reply(index); };
    whileShown([&](TSetID& d) {
        d.ComboBox2->setCurrentIndex(0x22);
        QTest::mouseClick(d.DateTimeOK, Qt::LeftButton);
    });
    form()->SetClock1->trigger();
    EXPECT_EQ(static_cast<int>(device.frames.size()), row.frames);
    EXPECT_EQ(messages(), std::vector<QString>{QString::fromLatin1(row.message)});
    // The port stays open across the attempts: five frames still make one opening.
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

// With i < 2 silent, attempts 0 and 1 fail and attempt 2 is acknowledged: three frames. Silence
// and an answer for board 23 both use up all five attempts, but end in different messages.
INSTANTIATE_TEST_SUITE_P(
    Attempts, SetIDDateTimeAttemptTest,
    ::testing::Values(AttemptRow{"AckAtThirdAttempt",
                                 [](int i) { return i < 2 ? std::string() : std::string("ACK22"); },
                                 3, "     Set Date and Time OK     "},
                      AttemptRow{"NeverAnswers", [](int) { return std::string(); }, 5,
                                 "     Fail to Set Date and Time     "},
                      AttemptRow{"AnswersForAnotherBoard", [](int) { return std::string("ACK23"); },
                                 5, "     Response is Error     "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetIDTest, DateTimeWithoutPortOrWithAnUnknownTypedId) {
    device.failOpen = true;
    whileShown([&](TSetID& d) {
        QTest::mouseClick(d.DateTimeOK, Qt::LeftButton);
        // The port works again for the second click, so the second message can only come from the
        // ID.
        device.failOpen = false;
        d.ComboBox2->setEditText(QStringLiteral("1G"));
        QTest::mouseClick(d.DateTimeOK, Qt::LeftButton);
    });
    form()->SetClock1->trigger();
    const auto shown = messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], QStringLiteral("Open Com Error"));
    EXPECT_TRUE(shown[1].contains(QStringLiteral("\"1G\" is not a board ID")));
    // Stays 0 for both clicks: the first one's attempt failed, and the second stopped at the ID
    // before touching the port.
    EXPECT_EQ(device.opens, 0);
    EXPECT_TRUE(device.written.empty());
}

struct ClampRow {
    const char* name;
    const char* before;
    const char* after;
};

class SetIDClampTest : public SetIDTest, public ::testing::WithParamInterface<ClampRow> {};

TEST_P(SetIDClampTest, KeyReleaseClampsTheDigits) {
    const ClampRow& row = GetParam();
    whileShown([&](TSetID& d) {
        d.MaskEdit1->SetEditText(QString::fromLatin1(row.before));
        d.MaskEdit1->setCursorPosition(0);
        // The Right key changes no digit itself; its release runs the clamp on whatever the field
        // holds. SetEditText() alone does not clamp.
        QTest::keyClick(d.MaskEdit1, Qt::Key_Right);
        EXPECT_EQ(d.MaskEdit1->EditText(), QString::fromLatin1(row.after));
    });
    form()->SetClock1->trigger();
}

// An hour above 23 becomes 23, so 35 and 29 both give 23. In minutes and seconds only the tens
// digit is cut to 5 and the units stay: 75 gives 55, not 59, and 99 gives 59. A blank first hour
// digit is left alone.
INSTANTIATE_TEST_SUITE_P(Clamps, SetIDClampTest,
                         ::testing::Values(ClampRow{"Hours35", "35:00:00", "23:00:00"},
                                           ClampRow{"Minutes75", "19:75:00", "19:55:00"},
                                           ClampRow{"Seconds99", "12:34:99", "12:34:59"},
                                           ClampRow{"Hours29", "29:00:00", "23:00:00"},
                                           ClampRow{"BlankHourKept", " 9:05:07", " 9:05:07"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetIDTest, TypingAThreeBeforeAnHourDigitGivesTwentyThree) {
    whileShown([&](TSetID& d) {
        d.MaskEdit1->SetEditText(QStringLiteral("13:00:00"));
        d.MaskEdit1->setCursorPosition(0);
        // Overwrites the 1, giving 33, and the release clamps that to 23. The caret ends at 1,
        // past the digit typed.
        QTest::keyClick(d.MaskEdit1, Qt::Key_3);
        EXPECT_EQ(d.MaskEdit1->EditText(), QStringLiteral("23:00:00"));
        EXPECT_EQ(d.MaskEdit1->cursorPosition(), 1);
        // The caret moved on to the second hour digit: a 9 there gives 23 again.
        QTest::keyClick(d.MaskEdit1, Qt::Key_9);
        EXPECT_EQ(d.MaskEdit1->EditText(), QStringLiteral("23:00:00"));
        // Erasing leaves a blank in the place; letters are refused.
        d.MaskEdit1->setCursorPosition(4);
        // At caret 4 this erases place 3, the tens of the minutes. The digits after it do not move
        // up.
        QTest::keyClick(d.MaskEdit1, Qt::Key_Backspace);
        QTest::keyClicks(d.MaskEdit1, QStringLiteral("x"));
        EXPECT_EQ(d.MaskEdit1->EditText(), QStringLiteral("23: 0:00"));
    });
    form()->SetClock1->trigger();
}

TEST_F(SetIDTest, LeavingAnIncompleteTimeIsRefusedAndEscapeAbandonsTheEdit) {
    whileShown([&](TSetID& d) {
        // hasFocus() and the field's reaction to losing the focus need a window that is really
        // active; a shown one is not enough.
        QApplication::setActiveWindow(&d);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        d.MaskEdit1->SetEditText(QStringLiteral("13:00:00"));
        d.MaskEdit1->setFocus();
        d.MaskEdit1->setCursorPosition(0);
        QTest::keyClick(d.MaskEdit1, Qt::Key_3); // clamped to 23 on release
        d.MaskEdit1->setCursorPosition(4);
        QTest::keyClick(d.MaskEdit1, Qt::Key_Backspace);
        ASSERT_EQ(d.MaskEdit1->EditText(), QStringLiteral("23: 0:00"));

        QTest::keyClick(d.MaskEdit1, Qt::Key_Tab);
        // The field keeps the focus and puts the caret on the first blank: in "23: 0:00" that is
        // place 3.
        EXPECT_TRUE(d.MaskEdit1->hasFocus());
        EXPECT_EQ(d.MaskEdit1->cursorPosition(), 3);
        // The incomplete field holds the clock still.
        d.Timer1Timer();
        EXPECT_EQ(d.MaskEdit1->EditText(), QStringLiteral("23: 0:00"));

        // Escape takes back the whole edit, the clamp included, and does not close the dialog.
        QTest::keyClick(d.MaskEdit1, Qt::Key_Escape);
        EXPECT_EQ(d.MaskEdit1->EditText(), QStringLiteral("13:00:00"));
        EXPECT_TRUE(d.isVisible());
        // The restored time is complete, so this Tab leaves the field and raises no second
        // message.
        QTest::keyClick(d.MaskEdit1, Qt::Key_Tab);
        EXPECT_EQ(d.focusWidget(), d.DateTimeOK);
    });
    form()->SetClock1->trigger();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, Kind::Exception);
    EXPECT_EQ(dialogs.shown[1].text,
              QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
}

struct TickRow {
    const char* name;
    const char* before;
    const char* after;
};

class SetIDTickTest : public SetIDTest, public ::testing::WithParamInterface<TickRow> {};

TEST_P(SetIDTickTest, TickAdvancesOneSecond) {
    const TickRow& row = GetParam();
    // The dialog has not been shown; the handler works on the field's text alone.
    setId()->MaskEdit1->SetEditText(QString::fromLatin1(row.before));
    setId()->Timer1Timer();
    EXPECT_EQ(setId()->MaskEdit1->EditText(), QString::fromLatin1(row.after));
}

// The carry runs from seconds to hours: 12:59:59 gives 13:00:00, and 23:59:59 wraps to midnight. A
// blank hour digit stays while the hour does, so " 9:05:07" gives " 9:05:08", but " 9:59:59" gives
// "10:00:00". Text that is not a complete, possible time is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Ticks, SetIDTickTest,
    ::testing::Values(TickRow{"Midnight", "23:59:59", "00:00:00"},
                      TickRow{"NextMinute", "09:05:59", "09:06:00"},
                      TickRow{"NextHour", "12:59:59", "13:00:00"},
                      TickRow{"Second", "12:34:56", "12:34:57"},
                      TickRow{"BlankHourKeptUntilTouched", " 9:05:07", " 9:05:08"},
                      TickRow{"BlankHourRolls", " 9:59:59", "10:00:00"},
                      TickRow{"EmptyStops", "  :  :  ", "  :  :  "},
                      TickRow{"ImpossibleStops", "24:00:00", "24:00:00"},
                      TickRow{"IncompleteSecondsStop", "12:34:5 ", "12:34:5 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetIDTest, TickPutsBackTheCaretAndSelectionSavedByTheMouse) {
    whileShown([&](TSetID& d) {
        d.MaskEdit1->SetEditText(QStringLiteral("10:20:30"));
        const QPoint at(d.MaskEdit1->width() / 2, d.MaskEdit1->height() / 2);
        QTest::mousePress(d.MaskEdit1, Qt::LeftButton, {}, at);
        // Read between press and release: where the click lands depends on the font, so the test
        // asks for the place instead of assuming one.
        const int caret = d.MaskEdit1->cursorPosition();
        QTest::mouseRelease(d.MaskEdit1, Qt::LeftButton, {}, at);
        EXPECT_EQ(d.TimeSelStart, caret);
        EXPECT_EQ(d.TimeSelLength, 0);
        // Set to values that differ from the real caret, 7, so that the selection found after the
        // tick can only come from these two fields.
        d.TimeSelStart = 3;
        d.TimeSelLength = 2;
        d.MaskEdit1->setCursorPosition(7);
        d.Timer1Timer();
        EXPECT_EQ(d.MaskEdit1->EditText(), QStringLiteral("10:20:31"));
        EXPECT_EQ(d.MaskEdit1->selectionStart(), 3);
        EXPECT_EQ(d.MaskEdit1->selectedText(), QStringLiteral("20"));
    });
    form()->SetClock1->trigger();
}

// --- the password gate --------------------------------------------------------------------

class SetIDGateTest : public SetIDTest, public ::testing::WithParamInterface<PanelRow> {};

// The entry first leads to the input panel; the panel asked for opens only after the right
// password, in the same showing.
TEST_P(SetIDGateTest, StoredPasswordOpensTheInputPanelFirst) {
    const PanelRow& row = GetParam();
    // A low count keeps the check quick; the records the dialog makes carry 600000.
    storePassword(password::MakeRecord("Secret1", 1000));
    whileShown([&](TSetID& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Input Password"));
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{d.InputpasswordPanel});
        // Case matters.
        type(d.Edit7, QStringLiteral("secret1"));
        QTest::mouseClick(d.OKinputpassword, Qt::LeftButton);
        // The click returns when the check is done, so its outcome can be read at once.
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{d.InputpasswordPanel});
        EXPECT_EQ(d.Edit7->text(), QStringLiteral("secret1"));
        type(d.Edit7, QStringLiteral("Secret1"));
        QTest::mouseClick(d.OKinputpassword, Qt::LeftButton);
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8(row.caption));
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{row.panel(d)});
        EXPECT_TRUE(d.isEnabled());
    });
    row.entry(*form())->trigger();
    // The one message belongs to the wrong try; the right password passes silently.
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("    Password Error    ")});
}

// These captions have no blank at the front, unlike those of a direct opening: "Set ID" here, "
// Set ID " there. That tells the two ways to a panel apart.
INSTANTIATE_TEST_SUITE_P(
    Entries, SetIDGateTest,
    ::testing::Values(PanelRow{"BoardId", [](TForm1& f) { return f.SetID2; },
                               [](TSetID& d) { return d.IDPanel; }, "Set ID"},
                      PanelRow{"ModuleFrequency",
                               [](TForm1& f) { return f.SetWirelessModuleFrequency1; },
                               [](TSetID& d) { return d.FrequencyPanel; }, "Set Wirelss Frequency"},
                      PanelRow{"ModulePower", [](TForm1& f) { return f.SetWirelessModulePower1; },
                               [](TSetID& d) { return d.PowerPanel; }, "Set Wirelss Power"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the keyboard -------------------------------------------------------------------------

struct SetIDKeyRow {
    const char* name;
    QAction* (*entry)(TForm1&);
    QWidget* (*focus)(TSetID&); // nullptr: where the opening put it
    QWidget* (*focusAtOpening)(TSetID&);
    Key key;
    // Everything that reaches the port; empty means that the key pressed no sending button.
    const char* written;
    bool closes;
};

class SetIDKeyTest : public SetIDTest, public ::testing::WithParamInterface<SetIDKeyRow> {};

TEST_P(SetIDKeyTest, EnterAndSpacePressOnlyTheFocusedButton) {
    const SetIDKeyRow& row = GetParam();
    device.respond = [](int, const std::string& frame) { return "ACK" + frame.substr(3, 2); };
    bool openAfter = false;
    whileShown([&](TSetID& d) {
        Activate(&d);
        EXPECT_EQ(QApplication::focusWidget(), row.focusAtOpening(d));
        // A fixed date and time make the clock frame the one known from the Thursday2007 row.
        d.DateTimePicker1->setDate(QDate(2007, 2, 1));
        d.MaskEdit1->SetEditText(QStringLiteral("14:30:00"));
        if (row.focus)
            row.focus(d)->setFocus();
        Press(row.key);
        // Kept before whileShown() hides the dialog, which would blur what the key itself did.
        openAfter = d.isVisible();
    });
    row.entry(*form())->trigger();
    EXPECT_EQ(device.written, row.written);
    EXPECT_EQ(openAfter, !row.closes);
}

// The row wants a pointer to a function returning QWidget*. A lambda converts to it only with
// exactly that return type, which is why the ones in the rows spell it out.
QWidget* IdOk(TSetID& d) {
    return d.OK;
}

QWidget* ClockOk(TSetID& d) {
    return d.DateTimeOK;
}

using namespace keys;

// OK has the focus when a panel opens, so Enter or Space sends at once. With the focus in the
// list, the time or the date, Enter sends nothing and the dialog stays. Enter on Cancel closes it,
// again with nothing sent.
INSTANTIATE_TEST_SUITE_P(
    Keys, SetIDKeyTest,
    ::testing::Values(
        SetIDKeyRow{"IdOkTakesEnter", [](TForm1& f) { return f.SetID1; }, nullptr, IdOk, Enter,
                    "<STX><ID><00><ETX>", false},
        SetIDKeyRow{"IdOkTakesSpace", [](TForm1& f) { return f.SetID1; }, nullptr, IdOk, Space,
                    "<STX><ID><00><ETX>", false},
        SetIDKeyRow{"IdListTakesNoEnter", [](TForm1& f) { return f.SetID1; },
                    [](TSetID& d) -> QWidget* { return d.ComboBox1; }, IdOk, Enter, "", false},
        SetIDKeyRow{"IdCancelTakesEnter", [](TForm1& f) { return f.SetID1; },
                    [](TSetID& d) -> QWidget* { return d.Cancel; }, IdOk, Enter, "", true},
        SetIDKeyRow{"ClockOkTakesEnter", [](TForm1& f) { return f.SetClock1; }, nullptr, ClockOk,
                    Enter, "<ID00><SC>0705020114300015<E>", false},
        SetIDKeyRow{"ClockTimeTakesNoEnter", [](TForm1& f) { return f.SetClock1; },
                    [](TSetID& d) -> QWidget* { return d.MaskEdit1; }, ClockOk, Enter, "", false},
        SetIDKeyRow{"ClockDateTakesNoEnter", [](TForm1& f) { return f.SetClock1; },
                    [](TSetID& d) -> QWidget* { return d.DateTimePicker1; }, ClockOk, Enter, "",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// field is both the place where the opening puts the focus and the one that has to get it back
// after the refusal.
struct RetypeRow {
    const char* name;
    QAction* (*entry)(TForm1&);
    QLineEdit* (*field)(TSetID&);
    QPushButton* (*ok)(TSetID&);
    const char* message;
};

class SetIDRetypeTest : public SetIDTest, public ::testing::WithParamInterface<RetypeRow> {};

// The check runs with the dialog disabled; the keyboard must come back to the field.
TEST_P(SetIDRetypeTest, WrongPasswordLeavesItSelectedInItsFieldForRetyping) {
    const RetypeRow& row = GetParam();
    storePassword(password::MakeRecord("Secret1", 1000));
    whileShown([&](TSetID& d) {
        Activate(&d);
        QLineEdit* field = row.field(d);
        ASSERT_EQ(QApplication::focusWidget(), field);
        Press({Char('w'), Char('r'), Char('o'), Char('n'), Char('g')});
        QTest::mouseClick(row.ok(d), Qt::LeftButton);
        EXPECT_EQ(messages(), std::vector<QString>{QString::fromUtf8(row.message)});
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(field->selectionStart(), 0);
        EXPECT_EQ(field->selectionLength(), 5);
        Press({Char('S'), Char('e'), Char('c'), Char('r'), Char('e'), Char('t'), Char('1')});
        EXPECT_EQ(field->text(), QStringLiteral("Secret1"));
    });
    row.entry(*form())->trigger();
}

INSTANTIATE_TEST_SUITE_P(
    Panels, SetIDRetypeTest,
    ::testing::Values(RetypeRow{"InputPassword", [](TForm1& f) { return f.SetID2; },
                                [](TSetID& d) { return d.Edit7; },
                                [](TSetID& d) { return d.OKinputpassword; },
                                "    Password Error    "},
                      RetypeRow{"OldPassword", [](TForm1& f) { return f.UpdatePassword1; },
                                [](TSetID& d) { return d.Edit4; },
                                [](TSetID& d) { return d.OKupdatepassword; },
                                "     Old Password Error    "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetIDTest, PasswordGateByKeyboardOnly) {
    storePassword(password::MakeRecord("ab", 1000));
    whileShown([&](TSetID& d) {
        Activate(&d);
        // Tab has to lead from the field to its OK button, which Enter then presses.
        Press({Char('a'), Char('b'), Tab, Enter});
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{d.IDPanel});
        EXPECT_TRUE(d.isEnabled());
    });
    form()->SetID2->trigger();
    EXPECT_TRUE(messages().empty());
}

// The gate checks the password on this computer: nothing of it goes over the line, so the
// traffic record has nothing to hold.
TEST_F(SetIDTest, PasswordGateSendsNothingAndLeavesNoTraffic) {
    storePassword("Pw-secret");
    whileShown([&](TSetID& d) {
        type(d.Edit7, QStringLiteral("Pw-secret"));
        QTest::mouseClick(d.OKinputpassword, Qt::LeftButton);
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{d.IDPanel});
    });
    form()->SetID2->trigger();
    EXPECT_TRUE(device.written.empty());
    EXPECT_EQ(device.opens, 0);
    EXPECT_TRUE(form()->Traffic().records().empty());
}

TEST_F(SetIDTest, PlainLegacyValueStillOpensTheGate) {
    // A value that is not a record is still accepted as the password itself.
    storePassword("abc");
    whileShown([&](TSetID& d) {
        type(d.Edit7, QStringLiteral("abc"));
        QTest::mouseClick(d.OKinputpassword, Qt::LeftButton);
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{d.IDPanel});
    });
    form()->SetID2->trigger();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(form()->RequestedPanel, 0);
}

TEST_F(SetIDTest, UnreadableStoreKeepsTheGateShutAndSaysSo) {
    // A folder in the place of the value's file makes the read fail. That must not pass for "no
    // password", which would leave the entry open.
    QDir().mkpath(storeRoot() + QStringLiteral("/SOFTWARE/Tallyvane/SETWORD/clockPW"));
    form()->SetID2->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Message);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith(QStringLiteral("The stored password cannot")));

    // The store turns unreadable while the input panel is up: no panel opens either.
    QDir(storeRoot()).removeRecursively();
    storePassword("abc");
    dialogs.shown.clear();
    whileShown([&](TSetID& d) {
        // The input panel came up on a good value, then the store breaks under it. The click reads
        // the store again, so the right password no longer helps.
        QDir(storeRoot()).removeRecursively();
        QDir().mkpath(storeRoot() + QStringLiteral("/SOFTWARE/Tallyvane/SETWORD/clockPW"));
        type(d.Edit7, QStringLiteral("abc"));
        QTest::mouseClick(d.OKinputpassword, Qt::LeftButton);
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{d.InputpasswordPanel});
    });
    form()->SetWirelessModulePower1->trigger();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages()[0].startsWith(QStringLiteral("The stored password cannot")));
}

// What can stand in the store where the password should be: a file where the key folder should
// be, special files, a record whose check would run for a quarter of an hour.
struct BrokenStoreRow {
    const char* name;
    // Makes the key folder's contents; the folders above it exist.
    void (*make)(const std::filesystem::path& keyFolder);
    const char* reason; // after the value's path in the message
};

class SetIDBrokenStoreTest : public SetIDTest,
                             public ::testing::WithParamInterface<BrokenStoreRow> {};

// Only the count changes from row to row; the 32 and 64 hex digits are filler. The refusal has to
// come from reading the record, before any password is checked.
std::string RecordWithCount(const char* count) {
    return "$pbkdf2-sha256$" + std::string(count) + "$" + std::string(32, '3') + "$" +
           std::string(64, 'a');
}

// Goes past MachineStore and writes the file directly, so a value can be planted that the
// application did not make. The stream closes at the end of the statement, before the dialog
// reads.
void StoreText(const std::filesystem::path& keyFolder, const std::string& text) {
    std::filesystem::create_directories(keyFolder);
    std::ofstream(keyFolder / "clockPW") << text;
}

TEST_P(SetIDBrokenStoreTest, GateStaysShutSaysWhyAndNeverBlocks) {
    const BrokenStoreRow& row = GetParam();
    const std::filesystem::path key = storeRoot().toStdString() + "/SOFTWARE/Tallyvane/SETWORD";
    // Stops one level short, since a row may put a file where the key folder would be.
    std::filesystem::create_directories(key.parent_path());
    row.make(key);
    dialogs.onModal = [](QDialog&) {
        ADD_FAILURE() << "the gate let the dialog open";
        return 0;
    };
    form()->SetID2->trigger();
    form()->SetWirelessModuleFrequency1->trigger();
    form()->SetWirelessModulePower1->trigger();
    const QString text =
        QStringLiteral("The stored password cannot be read (%1/clockPW: %2). The protected "
                       "settings stay locked until it can.")
            .arg(QString::fromStdString(key.string()), QString::fromUtf8(row.reason));
    EXPECT_EQ(messages(), std::vector<QString>(3, text));
    EXPECT_FALSE(setId()->isVisible());
}

// Opening a FIFO for reading can wait for a writer, and /dev/zero has no end, so both must be
// turned down by kind before they are read. 10000001 sits just over the ceiling, while 2147483647
// is the largest 32-bit signed value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetIDBrokenStoreTest,
    ::testing::Values(
        BrokenStoreRow{"KeyFolderIsAFile",
                       [](const std::filesystem::path& key) { std::ofstream(key) << "x"; },
                       "Not a directory"},
        BrokenStoreRow{"ValueIsAFifo",
                       [](const std::filesystem::path& key) {
                           std::filesystem::create_directories(key);
                           mkfifo((key / "clockPW").c_str(), 0644);
                       },
                       "not a regular file"},
        BrokenStoreRow{"ValueLinksToDevZero",
                       [](const std::filesystem::path& key) {
                           std::filesystem::create_directories(key);
                           std::filesystem::create_symlink("/dev/zero", key / "clockPW");
                       },
                       "not a regular file"},
        BrokenStoreRow{
            "HugeIterationCount",
            [](const std::filesystem::path& key) { StoreText(key, RecordWithCount("2147483647")); },
            "the stored record is damaged"},
        BrokenStoreRow{
            "CountJustAboveTheCeiling",
            [](const std::filesystem::path& key) { StoreText(key, RecordWithCount("10000001")); },
            "the stored record is damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetIDTest, RecordDamagedWhileTheInputPanelIsUpIsNeverChecked) {
    storePassword(password::MakeRecord("abc", 1000));
    whileShown([&](TSetID& d) {
        // The entry found a good record and showed the input panel; the click reads the store
        // again and finds this one.
        StoreText(storeRoot().toStdString() + "/SOFTWARE/Tallyvane/SETWORD",
                  RecordWithCount("2147483647"));
        type(d.Edit7, QStringLiteral("abc"));
        QTest::mouseClick(d.OKinputpassword, Qt::LeftButton);
        EXPECT_EQ(visiblePanels(), std::vector<QFrame*>{d.InputpasswordPanel});
        EXPECT_TRUE(d.isEnabled());
    });
    form()->SetID2->trigger();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages()[0].contains(QStringLiteral("clockPW: the stored record is damaged")))
        << messages()[0].toStdString();
}

// --- set and update -----------------------------------------------------------------------

TEST_F(SetIDTest, SetStoresARecordAndSwitchesTheMenu) {
    // The first click fails on the retype and keeps the dialog and the first field; correcting
    // Edit3 alone is enough for the second.
    whileShown([&](TSetID& d) {
        type(d.Edit2, QStringLiteral("Ab1"));
        type(d.Edit3, QStringLiteral("Ab2"));
        QTest::mouseClick(d.OKsetpassword, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.Edit2->text(), QStringLiteral("Ab1"));
        type(d.Edit3, QStringLiteral("Ab1"));
        // The record takes a good part of a second to make: the event loop keeps running,
        // with the dialog taking no input meanwhile.
        QTimer beat;
        int beatsWhileDisabled = 0;
        // Counts the ticks that arrive while the dialog is disabled. Any at all prove two things:
        // events were handled during the click, and input was shut out.
        QObject::connect(&beat, &QTimer::timeout, &d, [&] {
            if (!d.isEnabled())
                ++beatsWhileDisabled;
        });
        beat.start(10);
        QTest::mouseClick(d.OKsetpassword, Qt::LeftButton);
        beat.stop();
        EXPECT_GT(beatsWhileDisabled, 0);
        EXPECT_FALSE(d.isVisible());
    });
    form()->SetPasswordforSetID1->trigger();
    EXPECT_EQ(messages(),
              (std::vector<QString>{QStringLiteral("--- Two Passwords are different! ---"),
                                    QStringLiteral("   Password Set OK   ")}));
    const auto value = stored();
    ASSERT_EQ(value.status, MachineStore::ReadStatus::Ok);
    // rfind at position 0 tests for a prefix: the record names its method and the count of 600000.
    EXPECT_EQ(value.value.rfind("$pbkdf2-sha256$600000$", 0), 0u) << value.value;
    EXPECT_TRUE(password::Matches("Ab1", value.value));
    EXPECT_FALSE(form()->SetPasswordforSetID1->isVisible());
    EXPECT_TRUE(form()->UpdatePassword1->isVisible());
    EXPECT_TRUE(setId()->isEnabled());
}

TEST_F(SetIDTest, EmptySetClearsThePasswordAndTheGateOpens) {
    storePassword("old");
    // Both fields are empty, so they match and an empty value is stored, which counts as no
    // password.
    whileShown([&](TSetID& d) { QTest::mouseClick(d.OKsetpassword, Qt::LeftButton); });
    form()->SetPasswordforSetID1->trigger();
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("   Password Set OK   ")});
    EXPECT_EQ(stored().value, "");
    // Otherwise the handler above would click OK again at the next showing.
    dialogs.onModal = nullptr;
    form()->SetID2->trigger();
    // The caption with blanks is the direct opening's; with the gate shut it would read "Input
    // Password".
    EXPECT_EQ(dialogs.shown.back().text, QStringLiteral(" Set ID "));
}

TEST_F(SetIDTest, FailedWriteIsReportedAndLeavesTheMenuAlone) {
    // The store's root is a file: nothing can be created under it.
    QFile file(storeRoot());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    whileShown([&](TSetID& d) {
        type(d.Edit2, QStringLiteral("pw"));
        type(d.Edit3, QStringLiteral("pw"));
        QTest::mouseClick(d.OKsetpassword, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
    });
    form()->SetPasswordforSetID1->trigger();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages()[0].startsWith(QStringLiteral("The password was NOT stored")));
    EXPECT_FALSE(messages()[0].contains(QStringLiteral("pw)")));
    EXPECT_FALSE(form()->UpdatePassword1->isVisible());
}

TEST_F(SetIDTest, UpdateChecksTheOldPasswordAndTheRetype) {
    storePassword(password::MakeRecord("old", 1000));
    // Three tries: "Old" fails on its case, then "new1" and "new2" differ, then everything fits.
    // Fields that are not retyped keep their text, so Edit5 is filled once and serves all three.
    whileShown([&](TSetID& d) {
        type(d.Edit4, QStringLiteral("Old"));
        type(d.Edit5, QStringLiteral("new1"));
        type(d.Edit6, QStringLiteral("new1"));
        QTest::mouseClick(d.OKupdatepassword, Qt::LeftButton);
        type(d.Edit4, QStringLiteral("old"));
        type(d.Edit6, QStringLiteral("new2"));
        QTest::mouseClick(d.OKupdatepassword, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        type(d.Edit6, QStringLiteral("new1"));
        QTest::mouseClick(d.OKupdatepassword, Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
    });
    form()->UpdatePassword1->trigger();
    EXPECT_EQ(messages(),
              (std::vector<QString>{QStringLiteral("     Old Password Error    "),
                                    QStringLiteral(" Error: New Passwords Are Not Identical! "),
                                    QStringLiteral(" -- Old Password has updated -- ")}));
    EXPECT_TRUE(password::Matches("new1", stored().value));
    // The new record has the full count although the old one had 1000.
    EXPECT_EQ(stored().value.rfind("$pbkdf2-sha256$600000$", 0), 0u);
    EXPECT_FALSE(form()->UpdatePassword1->isVisible()); // an update switches nothing
}

TEST_F(SetIDTest, UpdateWithoutStoredPasswordTakesAnEmptyOldOne) {
    // Edit4 is left empty, which matches a store without a password.
    whileShown([&](TSetID& d) {
        type(d.Edit5, QStringLiteral("x"));
        type(d.Edit6, QStringLiteral("x"));
        QTest::mouseClick(d.OKupdatepassword, Qt::LeftButton);
    });
    form()->UpdatePassword1->trigger();
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral(" -- Old Password has updated -- ")});
    EXPECT_TRUE(password::Matches("x", stored().value));
}

// --- wireless module ----------------------------------------------------------------------

struct ModuleRow {
    const char* name;
    bool power;
    std::function<void(TSetID&)> choose;
    const char* reply;
    const char* written;
    const char* message;
};

class SetIDModuleTest : public SetIDTest, public ::testing::WithParamInterface<ModuleRow> {};

TEST_P(SetIDModuleTest, SendsTheCommandWithTheButtonDisabled) {
    const ModuleRow& row = GetParam();
    device.respond = [&row](int, const std::string&) { return std::string(row.reply); };
    std::vector<bool> enabledDuringWaits;
    // Filled in at the showing. The wait handler reads it through the reference, and the waits
    // come only after the button has been clicked.
    QPushButton* set = nullptr;
    clock.onWait = [&](int) { enabledDuringWaits.push_back(set->isEnabled()); };
    whileShown([&](TSetID& d) {
        set = row.power ? d.Button1 : d.Button3;
        row.choose(d);
        QTest::mouseClick(set, Qt::LeftButton);
        EXPECT_TRUE(set->isEnabled());
        EXPECT_TRUE(d.isVisible());
    });
    (row.power ? form()->SetWirelessModulePower1 : form()->SetWirelessModuleFrequency1)->trigger();
    EXPECT_EQ(device.written, row.written);
    EXPECT_EQ(messages(), std::vector<QString>{QString::fromLatin1(row.message)});
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(clock.waits, (std::vector<int>{200, 1050, 1050}));
    // Each wait of the command falls within the click, so each has to find the button disabled:
    // three waits, three times false.
    EXPECT_EQ(enabledDuringWaits, (std::vector<bool>{false, false, false}));
}

// The slider value goes out as two digits, so 0 gives P00 and 9 gives P09; untouched it gives P05.
// An answer is good when O and K stand side by side, with line ends allowed round them, so "OxK"
// is refused. Index 2 of the frequency list goes out as F15, and a typed text that is no item goes
// out as F13.
INSTANTIATE_TEST_SUITE_P(
    Commands, SetIDModuleTest,
    ::testing::Values(ModuleRow{"PowerAtFormPosition", true, [](TSetID&) {}, "OK\r\n", "+++P05\r",
                                "   Setting Power OK   "},
                      ModuleRow{"PowerNoAnswer", true, [](TSetID& d) { d.TrackBar2->setValue(0); },
                                "", "+++P00\r", "Set Power Error"},
                      ModuleRow{"PowerOAndKApart", true,
                                [](TSetID& d) { d.TrackBar2->setValue(9); }, "OxK\r\n", "+++P09\r",
                                "Set Power Error"},
                      ModuleRow{"Frequency917", false,
                                [](TSetID& d) { d.ComboBox11->setCurrentIndex(2); }, "\r\nOK\r\n",
                                "+++F15\r", "   Setting OK   "},
                      ModuleRow{"FrequencyTypedNoItem", false,
                                [](TSetID& d) { d.ComboBox11->setEditText(QStringLiteral("920")); },
                                "", "+++F13\r", "Set Frequence Error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetIDTest, ModuleCommandWithoutPort) {
    device.failOpen = true;
    whileShown([&](TSetID& d) {
        QTest::mouseClick(d.Button3, Qt::LeftButton);
        EXPECT_TRUE(d.Button3->isEnabled());
    });
    form()->SetWirelessModuleFrequency1->trigger();
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("Open Com Error")});
    EXPECT_TRUE(dialogs.lastDetail.endsWith(QStringLiteral(": no such device")));
    EXPECT_TRUE(device.written.empty());
    // The first wait comes after the opening of the port, so a failed opening leaves none.
    EXPECT_TRUE(clock.waits.empty());
}

// Pictures of every panel for a person to look at; runs only when CD_SCREENSHOT_DIR is set.
TEST_F(SetIDTest, Screenshots) {
    const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "CD_SCREENSHOT_DIR not set";
    QApplication::setFont(ui::FormFont());
    struct Shot {
        // Plain pointers do here, unlike in the parameter rows, because the form already exists
        // when the table is built.
        QAction* entry;
        const char* file;
    };
    // An empty value counts as no password, so the wireless entries show their own panels.
    storePassword("");
    for (const Shot& shot :
         {Shot{form()->SetID1, "setid-id.png"}, Shot{form()->SetClock1, "setid-clock.png"},
          Shot{form()->SetPasswordforSetID1, "setid-setpassword.png"},
          Shot{form()->UpdatePassword1, "setid-updatepassword.png"},
          Shot{form()->SetWirelessModuleFrequency1, "setid-frequency.png"},
          Shot{form()->SetWirelessModulePower1, "setid-power.png"}}) {
        whileShown([&](TSetID& d) {
            // Fills only the fields on the panel in view; isVisibleTo() skips those of the hidden
            // panels. Edit7 has its own picture below.
            for (QLineEdit* field : {d.Edit2, d.Edit3, d.Edit4, d.Edit5, d.Edit6})
                if (field->isVisibleTo(&d))
                    type(field, QStringLiteral("abc"));
            d.grab().save(QDir(out).filePath(QString::fromLatin1(shot.file)));
        });
        shot.entry->trigger();
    }
    storePassword("abc");
    whileShown([&](TSetID& d) {
        type(d.Edit7, QStringLiteral("abc"));
        d.grab().save(QDir(out).filePath(QStringLiteral("setid-inputpassword.png")));
    });
    form()->SetID2->trigger();
}

} // namespace
} // namespace cd::test
