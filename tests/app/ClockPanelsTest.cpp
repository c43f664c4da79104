/*
 * Exercises the clock, up timer and up/down timer panels of the main form: the frames their
 * buttons send, the ticking of the shown time, the caret and selection kept across ticks, and the
 * refusal of an incomplete time. Each test begins with startWith, which starts the form, shows one
 * panel and lets StartPanelTimer decide whether Timer1 runs. Clicks end in a device that records
 * bytes, opens and closes, and messages are recorded in `dialogs`. Most ticks are direct calls of
 * Timer1Timer, so that a minute passes without waiting.
 */
#include "AppFixture.h"

#include "ui/FancyButton.h"
#include "ui/TimeField.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

// The tool with one of the clock and timer panels shown, the way the main window shows a model.
class ClockPanelsFixture : public AppFixture {
protected:
    // The panel is passed as a function because the form, and with it the panel, exists only after
    // start(). The order matters: the other panels are hidden first, and StartPanelTimer comes
    // last because it goes by the panel that is shown.
    void startWith(QWidget* (*panel)(TForm1&)) {
        writeIni("[SELECT]\nselectitem=0\nshowwindow=0\n");
        start();
        form()->HideModelPanels();
        panel(*form())->show();
        form()->StartPanelTimer();
    }

    ClockPanel* clock() { return form()->GroupBox1; }
    UpTimerPanel* upTimer() { return form()->GroupBox2; }
    UpDownTimerPanel* upDownTimer() { return form()->GroupBox3; }

    // Calls the timer's handler directly, so the number of ticks is exact and no real time is
    // needed.
    void ticks(int count) {
        for (int i = 0; i < count; ++i)
            form()->Timer1Timer();
    }
};

// These three only return a panel; showing it is left to startWith. As plain functions they fit
// the pointer in FrameRow and can be compared, as the frame test does with ShowUpTimer.
QWidget* ShowClock(TForm1& f) {
    return f.GroupBox1;
}
QWidget* ShowUpTimer(TForm1& f) {
    return f.GroupBox2;
}
QWidget* ShowUpDownTimer(TForm1& f) {
    return f.GroupBox3;
}

// --- frames ---------------------------------------------------------------------------------

struct FrameRow {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    QWidget* (*panel)(TForm1&);
    // Runs after the common values are set and may overwrite them; null where those are enough.
    std::function<void(TForm1&)> prepare;
    // Looked up while the test runs, since no form exists yet when the rows are built.
    std::function<ui::FancyButton*(TForm1&)> button;
    // The whole frame as the device records it, with the control bytes spelled out: board ID
    // first, then the command.
    const char* expected;
};

class ClockFrameTest : public ClockPanelsFixture, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(ClockFrameTest, SendsItsFrameWithItsOwnPanelsBoardId) {
    const FrameRow& row = GetParam();
    startWith(row.panel);
    // Three different IDs, so a button that read another panel's list would show up in the frame.
    // The index is the ID itself: 0x2B selects "2B".
    clock()->ComboBox1->setCurrentIndex(0x00);
    upTimer()->ComboBox3->setCurrentIndex(0x05);
    upDownTimer()->ComboBox4->setCurrentIndex(0x2B);
    // Set after startWith, because StartPanelTimer has just put the PC's time into the field.
    clock()->MaskEdit1->SetEditText(QStringLiteral("13:45:30"));
    upDownTimer()->MaskEdit2->SetEditText(QStringLiteral("08:15"));
    if (row.prepare)
        row.prepare(*form());

    click(row.button(*form()));

    EXPECT_EQ(device.written, row.expected);
    // The port is opened for the one command and closed again, not held between clicks.
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_TRUE(dialogs.shown.empty());
    // Sending must not stop the ticking. The up timer panel is excepted because Timer1 does not
    // run while it is shown.
    EXPECT_TRUE(form()->Timer1->isActive() || row.panel == ShowUpTimer);
}

// Index 1 is "12 Hour", which turns the last digit of the CL frame from 0 into 1.
void TwelveHour(TForm1& f) {
    f.GroupBox1->ComboBox2->setCurrentIndex(1);
}

// The clock's frame is the field without its colons plus the format digit: "13:45:30" in 24-hour
// mode gives 134530 and 0. Blanks are sent as spaces, so " 9:05:07" gives " 90507" and 0, and an
// empty field gives six spaces and 0. The up/down timer's DA frame has just the four places of
// hours and minutes, with no format digit.
INSTANTIATE_TEST_SUITE_P(
    Frames, ClockFrameTest,
    ::testing::Values(
        FrameRow{"ClockSend24Hour", ShowClock, nullptr,
                 [](TForm1& f) { return f.GroupBox1->DsFancyButton1; },
                 "<STX><00><CL1345300><ETX>"},
        FrameRow{"ClockSend12Hour", ShowClock, TwelveHour,
                 [](TForm1& f) { return f.GroupBox1->DsFancyButton1; },
                 "<STX><00><CL1345301><ETX>"},
        FrameRow{"ClockSend12HourKeepsTheFieldsHour", ShowClock,
                 [](TForm1& f) {
                     // The mode does not convert the hour: 15:04:09 stays 150409, followed by 1,
                     // and is not turned into 03.
                     TwelveHour(f);
                     f.GroupBox1->MaskEdit1->SetEditText(QStringLiteral("15:04:09"));
                 },
                 [](TForm1& f) { return f.GroupBox1->DsFancyButton1; },
                 "<STX><00><CL1504091><ETX>"},
        FrameRow{"ClockSendBlankHourDigit", ShowClock,
                 [](TForm1& f) { f.GroupBox1->MaskEdit1->SetEditText(QStringLiteral(" 9:05:07")); },
                 [](TForm1& f) { return f.GroupBox1->DsFancyButton1; },
                 "<STX><00><CL 905070><ETX>"},
        FrameRow{"ClockSendEmptyFieldAsItStands", ShowClock,
                 [](TForm1& f) { f.GroupBox1->MaskEdit1->SetEditText(QString()); },
                 [](TForm1& f) { return f.GroupBox1->DsFancyButton1; },
                 "<STX><00><CL      0><ETX>"},
        FrameRow{"ClockSendLastBoard", ShowClock,
                 [](TForm1& f) { f.GroupBox1->ComboBox1->setCurrentIndex(255); },
                 [](TForm1& f) { return f.GroupBox1->DsFancyButton1; },
                 "<STX><FF><CL1345300><ETX>"},
        FrameRow{"UpTimerStart", ShowUpTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox2->DsFancyButton2; }, "<STX><05><SG1><ETX>"},
        FrameRow{"UpTimerStop", ShowUpTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox2->DsFancyButton3; }, "<STX><05><SG0><ETX>"},
        FrameRow{"UpTimerReset", ShowUpTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox2->DsFancyButton4; }, "<STX><05><RE><ETX>"},
        FrameRow{"UpDownTimerSetTimer", ShowUpDownTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox3->DsFancyButton10; }, "<STX><2B><DA0815><ETX>"},
        FrameRow{"UpDownTimerSetTimerBlankHourDigit", ShowUpDownTimer,
                 [](TForm1& f) { f.GroupBox3->MaskEdit2->SetEditText(QStringLiteral(" 8:15")); },
                 [](TForm1& f) { return f.GroupBox3->DsFancyButton10; }, "<STX><2B><DA 815><ETX>"},
        FrameRow{"UpDownTimerStart", ShowUpDownTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox3->DsFancyButton5; }, "<STX><2B><SG1><ETX>"},
        FrameRow{"UpDownTimerStop", ShowUpDownTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox3->DsFancyButton6; }, "<STX><2B><SG0><ETX>"},
        FrameRow{"UpDownTimerUpTime", ShowUpDownTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox3->DsFancyButton7; }, "<STX><2B><UP><ETX>"},
        FrameRow{"UpDownTimerDownTime", ShowUpDownTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox3->DsFancyButton9; }, "<STX><2B><DN><ETX>"},
        FrameRow{"UpDownTimerReset", ShowUpDownTimer, nullptr,
                 [](TForm1& f) { return f.GroupBox3->DsFancyButton8; }, "<STX><2B><RE><ETX>"}),
    [](const auto& info) { return std::string(info.param.name); });

class ClockPanelsTest : public ClockPanelsFixture {};

TEST_F(ClockPanelsTest, OpenFailureShowsTheErrorDialogAndWritesNothing) {
    startWith(ShowUpDownTimer);
    // Set after the start, so that only the clicks below meet the failure.
    device.failOpen = true;
    for (ui::FancyButton* button : {upDownTimer()->DsFancyButton10, upDownTimer()->DsFancyButton5,
                                    upDownTimer()->DsFancyButton6, upDownTimer()->DsFancyButton7,
                                    upDownTimer()->DsFancyButton9, upDownTimer()->DsFancyButton8})
        click(button);
    // The clock's button is clicked on its own shown panel, as a user would. StartPanelTimer is
    // not called again, so Timer1 is still the one started for the up/down timer.
    form()->HideModelPanels();
    clock()->show();
    click(clock()->DsFancyButton1);

    // One message for each click: six on the up/down timer and one on the clock.
    ASSERT_EQ(dialogs.shown.size(), 7u);
    for (const auto& shown : dialogs.shown) {
        EXPECT_EQ(shown.kind, Kind::ErrorYes);
        EXPECT_EQ(shown.text, QStringLiteral(" Open Com Error "));
    }
    EXPECT_TRUE(device.written.empty());
    // A port that did not open must not be closed either.
    EXPECT_EQ(device.closes, 0);
    EXPECT_TRUE(form()->Timer1->isActive()); // ticks go on meanwhile
}

TEST_F(ClockPanelsTest, ControlsListsAndTabOrder) {
    startWith(ShowClock);
    // Index and board ID are the same number, 0 to 255, which the frame tests rely on. The lists
    // are not editable, so no ID outside them can be typed.
    for (QComboBox* list : {clock()->ComboBox1, upTimer()->ComboBox3, upDownTimer()->ComboBox4}) {
        ASSERT_EQ(list->count(), 256);
        EXPECT_EQ(list->itemText(255), QStringLiteral("FF"));
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_FALSE(list->isEditable());
    }
    EXPECT_EQ(clock()->ComboBox2->count(), 2);
    EXPECT_EQ(clock()->ComboBox2->currentText(), QStringLiteral("24 Hour"));
    EXPECT_EQ(clock()->ComboBox2->itemText(1), QStringLiteral("12 Hour"));
    // QRect takes x, y, width and height, in pixels relative to the parent.
    EXPECT_EQ(clock()->geometry(), QRect(8, 9, 472, 272));
    EXPECT_EQ(clock()->MaskEdit1->geometry(), QRect(184, 96, 105, 24));
    EXPECT_EQ(upDownTimer()->DsFancyButton6->geometry(), QRect(120, 191, 89, 40));
    EXPECT_EQ(upDownTimer()->DsFancyButton5->shape(), ui::FancyButton::Shape::Capsule);
    EXPECT_EQ(upTimer()->DsFancyButton2->shape(), ui::FancyButton::Shape::Oval);

    // QApplication::focusWidget() is null while no window of the program is active, so the Tab
    // checks have to wait for the activation.
    QApplication::setActiveWindow(form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    clock()->ComboBox1->setFocus();
    QTest::keyClick(clock()->ComboBox1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), clock()->MaskEdit1);
    QTest::keyClick(clock()->MaskEdit1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), clock()->ComboBox2);
}

// --- the timer ------------------------------------------------------------------------------

TEST_F(ClockPanelsTest, ShowingAPanelStartsOrStopsTheTimerFromThePcsTime) {
    startWith(ShowClock);
    EXPECT_TRUE(form()->Timer1->isActive());
    EXPECT_EQ(form()->Timer1->interval(), 1000);
    // Seconds between the shown time and the PC's, measured the short way round midnight: 23:59:59
    // shown at 00:00:01 is 86398 apart by secsTo, and 86400 - 86398 = 2. A text that is no time
    // gives 86400, which fails the limits below.
    const auto secondsFromNow = [](const QString& shown, const QString& format) {
        const QTime time = QTime::fromString(shown, format);
        if (!time.isValid())
            return 86400;
        const int apart = std::abs(time.secsTo(QTime::currentTime()));
        return std::min(apart, 86400 - apart);
    };
    EXPECT_LE(secondsFromNow(clock()->MaskEdit1->EditText(), QStringLiteral("hh:mm:ss")), 2)
        << clock()->MaskEdit1->EditText().toStdString();

    // A count other than 0, so the check below proves that StartPanelTimer starts a full minute
    // for the newly shown panel.
    form()->TimerTickCount = 17;
    form()->HideModelPanels();
    upDownTimer()->show();
    form()->StartPanelTimer();
    EXPECT_TRUE(form()->Timer1->isActive());
    EXPECT_EQ(form()->TimerTickCount, 0);
    // The field has no seconds, so it lags by up to 59: "08:15" at 08:15:59 reads as 08:15:00. The
    // rest is slack for the test's own time.
    EXPECT_LE(secondsFromNow(upDownTimer()->MaskEdit2->EditText(), QStringLiteral("hh:mm")), 62)
        << upDownTimer()->MaskEdit2->EditText().toStdString();

    // Neither of these panels has a field that ticks, so showing one must stop Timer1.
    for (QWidget* other : {static_cast<QWidget*>(upTimer()), static_cast<QWidget*>(up())}) {
        form()->HideModelPanels();
        other->show();
        form()->StartPanelTimer();
        EXPECT_FALSE(form()->Timer1->isActive());
    }
}

TEST_F(ClockPanelsTest, TheRunningTimerTicksTheShownField) {
    startWith(ShowClock);
    clock()->MaskEdit1->SetEditText(QStringLiteral("23:59:59"));
    form()->Timer1->setInterval(1); // only to see the wiring without waiting a second
    // Waits for a change and not for a given text, because at 1 ms several ticks may pass between
    // two looks.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return clock()->MaskEdit1->EditText() != QStringLiteral("23:59:59"); }, 5000));
    // Stopped first, so that the text holds still for the check. The prefix allows 00:00:00 to
    // 00:00:09, that is, up to ten ticks.
    form()->Timer1->stop();
    EXPECT_TRUE(clock()->MaskEdit1->EditText().startsWith(QStringLiteral("00:00:0")))
        << clock()->MaskEdit1->EditText().toStdString();
}

// A text in the clock's field and the text that one tick must make of it.
struct ClockTickRow {
    const char* name;
    const char* before;
    const char* after;
};

class ClockTickGuiTest : public ClockPanelsFixture,
                         public ::testing::WithParamInterface<ClockTickRow> {};

TEST_P(ClockTickGuiTest, OneTick) {
    startWith(ShowClock);
    clock()->MaskEdit1->SetEditText(QString::fromLatin1(GetParam().before));
    ticks(1);
    EXPECT_EQ(clock()->MaskEdit1->EditText(), QString::fromLatin1(GetParam().after));
    EXPECT_TRUE(dialogs.shown.empty());
}

// A full second carries into the minute, the hour and over midnight. A blank first hour digit
// counts as 0 and stays blank while the hour stands: " 9:05:07" becomes " 9:05:08", but " 9:59:59"
// becomes "10:00:00". An empty text shows the mask's bare colons. Hour 25 and minute 60 are left
// as they are, neither wrapped nor corrected.
INSTANTIATE_TEST_SUITE_P(
    RollOvers, ClockTickGuiTest,
    ::testing::Values(ClockTickRow{"Midnight", "23:59:59", "00:00:00"},
                      ClockTickRow{"Hour", "12:59:59", "13:00:00"},
                      ClockTickRow{"Minute", "09:05:59", "09:06:00"},
                      ClockTickRow{"BlankHourKept", " 9:05:07", " 9:05:08"},
                      ClockTickRow{"BlankHourRollsOver", " 9:59:59", "10:00:00"},
                      ClockTickRow{"EmptyUnchanged", "", "  :  :  "},
                      ClockTickRow{"HourTooBigUnchanged", "25:00:00", "25:00:00"},
                      ClockTickRow{"MinuteTooBigUnchanged", "12:60:00", "12:60:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockPanelsTest, StoppedClockRunsOnOnceCompleted) {
    startWith(ShowClock);
    clock()->MaskEdit1->SetEditText(QStringLiteral("12:60:00"));
    ticks(3);
    EXPECT_EQ(clock()->MaskEdit1->EditText(), QStringLiteral("12:60:00"));
    // Sending does not judge the time: 12:60:00 goes out as 126000 and the format digit 0.
    click(clock()->DsFancyButton1);
    EXPECT_EQ(device.written, "<STX><00><CL1260000><ETX>");
    clock()->MaskEdit1->SetEditText(QStringLiteral("12:59:58"));
    // The first tick gives 12:59:59 and the second carries into the hour. The three ticks spent on
    // the bad time are not made up for.
    ticks(2);
    EXPECT_EQ(clock()->MaskEdit1->EditText(), QStringLiteral("13:00:00"));
}

TEST_F(ClockPanelsTest, UpDownTimerMovesOnAMinuteAtTheSixtiethTick) {
    startWith(ShowUpDownTimer);
    ui::TimeField* field = upDownTimer()->MaskEdit2;
    field->SetEditText(QStringLiteral("23:59"));
    ASSERT_EQ(form()->TimerTickCount, 0);
    // The field shows no seconds, so they exist only in TimerTickCount: 59 ticks change the count
    // alone, and the 60th moves the minute and sets the count back to 0.
    ticks(59);
    EXPECT_EQ(field->EditText(), QStringLiteral("23:59"));
    EXPECT_EQ(form()->TimerTickCount, 59);
    ticks(1);
    EXPECT_EQ(field->EditText(), QStringLiteral("00:00"));
    EXPECT_EQ(form()->TimerTickCount, 0);

    // Unreadable ticks still count; once readable again, the next tick steps at once.
    field->SetEditText(QStringLiteral("24:00"));
    // 24:00 is no time of day, so no step is made and the count runs past 60. The tick after the
    // repair is the 71st and must still step, which a comparison with exactly 60 would miss.
    ticks(70);
    EXPECT_EQ(field->EditText(), QStringLiteral("24:00"));
    EXPECT_EQ(form()->TimerTickCount, 70);
    field->SetEditText(QStringLiteral(" 9:59"));
    ticks(1);
    EXPECT_EQ(field->EditText(), QStringLiteral("10:00"));
    EXPECT_EQ(form()->TimerTickCount, 0);
}

// --- caret and selection ------------------------------------------------------------------

int CaretX(ui::TimeField* field, int position) {
    // The caret is really moved to be measured and then put back. A selection does not survive
    // this, so measure before selecting.
    const int keep = field->cursorPosition();
    field->setCursorPosition(position);
    // The rectangle is in the field's own coordinates, the ones QTest::mouseClick takes.
    const int x = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    field->setCursorPosition(keep);
    return x;
}

// A point in the left part of the character at `position` (before the end: in the last
// character's right part), which a click turns into that caret position.
QPoint PlaceOf(ui::TimeField* field, int position) {
    // A click puts the caret at the nearer edge of the character, so a third of the way in is
    // clearly on the left: with carets at x 30 and 39 the point is 33. The end has no next
    // character to measure, so one pixel before the last caret is used.
    const int length = static_cast<int>(field->EditText().size());
    const int x =
        position < length
            ? CaretX(field, position) + (CaretX(field, position + 1) - CaretX(field, position)) / 3
            : CaretX(field, length) - 1;
    return {x, field->height() / 2};
}

// A selection made with the mouse: a click at `from`, then a shift-click at the end of the text.
void SelectToEnd(ui::TimeField* field, int from) {
    QTest::mouseClick(field, Qt::LeftButton, {}, PlaceOf(field, from));
    QTest::mouseClick(field, Qt::LeftButton, Qt::ShiftModifier,
                      QPoint(field->width() - 4, field->height() / 2));
}

TEST_F(ClockPanelsTest, TickPutsBackTheCaretTheMouseLeft) {
    startWith(ShowClock);
    QApplication::setActiveWindow(form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    ui::TimeField* field = clock()->MaskEdit1;
    field->SetEditText(QStringLiteral("10:20:30"));

    // Before any mouse press: caret at the start, nothing selected.
    ticks(1);
    EXPECT_EQ(field->SelStart(), 0);
    EXPECT_EQ(field->SelLength(), 0);

    // Position 3 is the first digit of the minutes. The press saves it in the form, where the tick
    // finds it again.
    QTest::mouseClick(field, Qt::LeftButton, {}, PlaceOf(field, 3));
    ASSERT_EQ(form()->ClockSelStart, 3);
    QTest::keyClick(field, Qt::Key_Right);
    QTest::keyClick(field, Qt::Key_Right);
    // Had the keys not moved the caret, the check after the tick would pass without anything being
    // put back.
    ASSERT_NE(field->SelStart(), 3);
    ticks(1);
    // Two ticks since 10:20:30, one before the click and one after it.
    EXPECT_EQ(field->EditText(), QStringLiteral("10:20:32"));
    EXPECT_EQ(field->SelStart(), 3);
    EXPECT_EQ(field->SelLength(), 0);
}

TEST_F(ClockPanelsTest, TickPutsBackTheSelectionTheMouseMade) {
    startWith(ShowUpDownTimer);
    QApplication::setActiveWindow(form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    ui::TimeField* field = upDownTimer()->MaskEdit2;
    field->SetEditText(QStringLiteral("08:15"));

    // From position 3 of "08:15" to its end at 5, so two characters, "15", are selected.
    SelectToEnd(field, 3);
    ASSERT_EQ(form()->TimerSelStart, 3);
    ASSERT_EQ(form()->TimerSelLength, 2);
    // Drops the selection, so the one found after the tick can only have been put back by it.
    field->setCursorPosition(0);
    // The first tick of a minute leaves the text alone, yet the selection must be put back all the
    // same.
    ticks(1);
    EXPECT_EQ(field->SelStart(), 3);
    EXPECT_EQ(field->SelLength(), 2);
    EXPECT_EQ(field->selectedText(), QStringLiteral("15"));
    EXPECT_EQ(form()->ClockSelStart, 0); // the other field's saved place is its own
}

// --- the mask -------------------------------------------------------------------------------

TEST_F(ClockPanelsTest, LeavingAnIncompleteTimeIsRefusedAndSendStillSendsIt) {
    startWith(ShowClock);
    QApplication::setActiveWindow(form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    ui::TimeField* field = clock()->MaskEdit1;
    field->SetEditText(QStringLiteral("12:34:56"));
    QTest::mouseClick(field, Qt::LeftButton, {}, PlaceOf(field, 6));
    // Delete blanks the digit and does not pull the next one in: "56" becomes " 6", and the text
    // keeps its length.
    QTest::keyClick(field, Qt::Key_Delete);
    ASSERT_EQ(field->EditText(), QStringLiteral("12:34: 6"));

    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Exception);
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
    EXPECT_EQ(QApplication::focusWidget(), field);
    // The caret stands on the blank place, ready for the missing digit.
    EXPECT_EQ(field->cursorPosition(), 6);

    // The clock stands still on it, and the button (which takes no focus) sends it as it is.
    ticks(1);
    EXPECT_EQ(field->EditText(), QStringLiteral("12:34: 6"));
    click(clock()->DsFancyButton1);
    // The blank goes out as a space, "1234 6", followed by the format digit 0.
    EXPECT_EQ(device.written, "<STX><00><CL1234 60><ETX>");
    EXPECT_EQ(QApplication::focusWidget(), field);
    // Still only the message from the Tab key: neither the tick nor the send adds one.
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

} // namespace
} // namespace cd::test
