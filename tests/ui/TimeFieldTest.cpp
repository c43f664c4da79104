/*
 * Checks a masked time entry field at two levels. The table tests drive EditMask alone: text goes
 * in, and the index of the first missing required digit comes out. The fixture then puts a
 * TimeField between two combo boxes in an active window and sends it key and mouse events, so
 * edits and focus changes run through Qt. Refusals land in a RecordingDialogs list that the tests
 * read, so no modal box blocks them.
 */
#include "ui/TimeField.h"
#include "ui/RecordingDialogs.h"

#include <QComboBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cd::ui {
namespace {

using Kind = RecordingDialogs::Kind;

// The expected value is a zero-based character index that counts the colons too: in "12: 5:07" the
// blank minute digit is at 3. Nothing means that the text may stand.
struct MaskRow {
    // Becomes the end of the test's name, so it must be unique in the table and hold no spaces or
    // punctuation.
    const char* name;
    const char* mask;
    const char* text;
    std::optional<int> missing;
};

class EditMaskTest : public ::testing::TestWithParam<MaskRow> {};

TEST_P(EditMaskTest, FirstUnfilledRequiredDigit) {
    const MaskRow& row = GetParam();
    EXPECT_EQ(EditMask::Parse(row.mask).FirstMissingDigit(row.text), row.missing);
}

// The first place of each mask, written 9, may stay blank; the places written 0 may not. That is
// why an empty clock reports 1 and not 0, and why " 9:05:07" passes while "9 :05:07" fails at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, EditMaskTest,
    ::testing::Values(MaskRow{"ClockComplete", "!90:00:00;1; ", "12:34:56", std::nullopt},
                      MaskRow{"ClockHourDigitLeftOut", "!90:00:00;1; ", " 9:05:07", std::nullopt},
                      MaskRow{"ClockSecondHourDigitBlank", "!90:00:00;1; ", "9 :05:07", 1},
                      MaskRow{"ClockEmpty", "!90:00:00;1; ", "  :  :  ", 1},
                      MaskRow{"ClockOnlyHourDigitsLeftOut", "!90:00:00;1; ", "  :05:07", 1},
                      MaskRow{"ClockMinuteBlank", "!90:00:00;1; ", "12: 5:07", 3},
                      MaskRow{"ClockLastSecondBlank", "!90:00:00;1; ", "12:05:0 ", 7},
                      MaskRow{"TimerComplete", "!90:00;1; ", "08:15", std::nullopt},
                      MaskRow{"TimerHourDigitLeftOut", "!90:00;1; ", " 8:15", std::nullopt},
                      MaskRow{"TimerLastMinuteBlank", "!90:00;1; ", "08:1 ", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the suite name, because the table's tests are registered as
// Table/EditMaskTest.
TEST(EditMaskTest, EmptyTextKeepsTheColons) {
    EXPECT_EQ(EditMask::Parse("!90:00:00;1; ").EmptyText(), "  :  :  ");
    EXPECT_EQ(EditMask::Parse("!90:00;1; ").EmptyText(), "  :  ");
}

// A clock field between two other controls of one window, as on the clock panel.
class TimeFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 100);
        // The order of creation sets the tab order, so Tab in the field goes on to `after`.
        before = new QComboBox(&window);
        field = new TimeField("!90:00:00;1; ", dialogs, &window);
        field->setGeometry(10, 40, 105, 24);
        after = new QComboBox(&window);
        after->move(10, 70);
        window.show();
        window.activateWindow();
        // hasFocus() is true only in the active window. When this fails, the test body is not run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    RecordingDialogs dialogs;
    // The window is the parent of all three controls and deletes them.
    QComboBox* before = nullptr;
    TimeField* field = nullptr;
    QComboBox* after = nullptr;
};

TEST_F(TimeFieldTest, TextKeepsEveryBlankInPlace) {
    EXPECT_EQ(field->EditText(), QStringLiteral("  :  :  "));
    field->SetEditText(QStringLiteral(" 9:05:07"));
    EXPECT_EQ(field->EditText(), QStringLiteral(" 9:05:07"));
    field->setFocus();
    field->setCursorPosition(0);
    // The caret passes the colons by itself, so six digits fill the six places.
    QTest::keyClicks(field, QStringLiteral("12a3456"));
    EXPECT_EQ(field->EditText(), QStringLiteral("12:34:56")); // the letter goes nowhere
}

TEST_F(TimeFieldTest, LeavingAnEditedFieldWithoutARequiredDigitIsRefused) {
    field->SetEditText(QStringLiteral("12:34:56"));
    field->setFocus();
    field->setCursorPosition(3);
    // Delete blanks the digit at 3 and does not pull the rest to the left.
    QTest::keyClick(field, Qt::Key_Delete);
    ASSERT_EQ(field->EditText(), QStringLiteral("12: 4:56"));
    // Moves the caret away from the gap, so that finding it at 3 later proves that the refusal put
    // it there.
    field->setCursorPosition(7);

    QTest::keyClick(field, Qt::Key_Tab);

    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Exception);
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 3);

    // Escape gives back the text the field had before the edit; then it may be left.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->EditText(), QStringLiteral("12:34:56"));
    // The text counts as unedited again, so this Tab is let through and the list stays at one
    // report.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(TimeFieldTest, OnlyAnEditedIncompleteFieldIsRefused) {
    // Untouched, even though empty: leaving is fine.
    field->setFocus();
    // The empty text does lack a required digit, at 1, so it is the missing edit that lets the
    // focus go.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());

    // Edited but complete, the first hour digit left out: fine too.
    field->setFocus();
    field->setCursorPosition(0);
    // The typed space takes the first hour place and the digits fill the other five.
    QTest::keyClicks(field, QStringLiteral(" 90507"));
    ASSERT_EQ(field->EditText(), QStringLiteral(" 9:05:07"));
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(TimeFieldTest, MouseHandlersRunAfterTheFieldMovedItsCaret) {
    field->SetEditText(QStringLiteral("12:34:56"));
    // No caret position is -1, so a handler that never runs fails the test as well.
    int caretAtDown = -1;
    int caretAtUp = -1;
    field->OnMouseDown = [&] { caretAtDown = field->SelStart(); };
    field->OnMouseUp = [&] { caretAtUp = field->SelStart(); };
    // The click lands 4 pixels inside the right edge, past the end of the text, so the caret goes
    // to 8, the length of "12:34:56".
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
    EXPECT_EQ(caretAtDown, 8);
    EXPECT_EQ(caretAtUp, 8);
}

TEST_F(TimeFieldTest, KeyUpRunsAfterTheKeyTookEffect) {
    field->SetEditText(QStringLiteral(" 9:05:07"));
    field->setFocus();
    field->setCursorPosition(0);
    std::vector<QString> seen;
    field->OnKeyUp = [&] { seen.push_back(field->EditText()); };
    // A digit goes over the blank of a left-out first hour digit; a key that types nothing is
    // released too.
    QTest::keyClick(field, Qt::Key_1);
    // Right changes no text but still calls the handler. It takes the caret from 1 over the colon
    // to 3.
    QTest::keyClick(field, Qt::Key_Right);
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("19:05:07"), QStringLiteral("19:05:07")}));
    EXPECT_EQ(field->cursorPosition(), 3);
}

TEST_F(TimeFieldTest, CorrectionDuringAnEditKeepsCaretAndWayBack) {
    field->SetEditText(QStringLiteral("13:00:00"));
    field->setFocus();
    field->setCursorPosition(0);
    // Typing overwrites the digit at the caret and moves on to 1, which leaves an hour of 33 to
    // correct.
    QTest::keyClick(field, Qt::Key_3);
    ASSERT_EQ(field->EditText(), QStringLiteral("33:00:00"));

    // QLineEdit::setText would clear the modified flag and send the caret to the end. A correction
    // must do neither, or the checks on leaving would take the field as unedited.
    field->CorrectEditText(QStringLiteral("23:00:00"));
    EXPECT_EQ(field->EditText(), QStringLiteral("23:00:00"));
    EXPECT_EQ(field->cursorPosition(), 1);
    EXPECT_TRUE(field->isModified());
    field->setSelection(3, 2);
    // The correction may itself blank a required digit, here the one at 3, and the selection still
    // stays.
    field->CorrectEditText(QStringLiteral("23: 0:00"));
    EXPECT_EQ(field->SelStart(), 3);
    EXPECT_EQ(field->SelLength(), 2);

    // Still an edit: leaving it incomplete is refused, and Escape goes back to before the edit.
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    // The way back leads to the text from before the typing, not to either of the corrections.
    EXPECT_EQ(field->EditText(), QStringLiteral("13:00:00"));
}

} // namespace
} // namespace cd::ui
