// The main window, the model selection and the COM-port dialog driven with the keyboard only:
// every key goes to the focused control of the active window, with the text X11 gives it.
#include "AppFixture.h"
#include "board_settings/uSetID.h"
#include "tests/support/Keys.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QRadioButton>
#include <QWindow>

#include <functional>
#include <vector>

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;
using namespace keys;

class KeyboardTest : public AppFixture {
protected:
    // The up/down counter panel, the window active and the keyboard in `control`.
    void startOnUpDown(QWidget* (*control)(UpDownCounterPanel&)) {
        // selectitem=1 brings up the up/down panel, and showwindow=0 keeps the selection dialog
        // from taking the keyboard at start.
        writeIni("[SELECT]\nselectitem=1\nshowwindow=0\n");
        start();
        Activate(form());
        // `control` is a function because the panel does not exist before start(). A failed ASSERT
        // below leaves this helper but not the calling test.
        control(*upDown())->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), control(*upDown()));
    }

    TfunctionSelectfrm* selection() { return forms.functionSelectfrm.get(); }
};

// A named function, so that startOnUpDown and the focusAfter column of the rows can share it.
QWidget* PresetField(UpDownCounterPanel& panel) {
    return panel.Edit1;
}

QWidget* UpDownList(UpDownCounterPanel& panel) {
    return panel.ComboBox6;
}

// --- the preset field's key filter ----------------------------------------------------------

struct PresetKeyRow {
    const char* name;
    std::vector<Key> keys; // after "12" was typed
    const char* clipboard; // before the keys; nullptr: none
    const char* textAfter;
    QWidget* (*focusAfter)(UpDownCounterPanel&);
    const char* clipboardAfter = nullptr; // nullptr: not looked at
};

class PresetKeyTest : public KeyboardTest, public ::testing::WithParamInterface<PresetKeyRow> {};

TEST_P(PresetKeyTest, FilterDropsTypedNonDigitsOnly) {
    const PresetKeyRow& row = GetParam();
    // Set for each row, to empty text when none is given, because the clipboard outlives a single
    // test and could bring in text from an earlier one.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(row.clipboard ? row.clipboard : ""));
    startOnUpDown(PresetField);
    Press({Char('1'), Char('2')});
    for (const Key& key : row.keys)
        Press(key);
    EXPECT_EQ(upDown()->Edit1->text(), QString::fromUtf8(row.textAfter));
    EXPECT_EQ(QApplication::focusWidget(), row.focusAfter(*upDown()));
    if (row.clipboardAfter) {
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(row.clipboardAfter));
    }
    // Tab and Enter may move the focus onto Set Number, but no key in these rows may press it, so
    // nothing is sent and no message appears.
    EXPECT_TRUE(device.written.empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

QWidget* SetNumberButton(UpDownCounterPanel& panel) {
    return panel.BitBtn3;
}

// Each row starts from 12 with the caret at the end. ArrowsMoveTheCaret goes left twice and right
// once, so 5 lands between the digits: 152. HomeAndEnd puts 3 in front and 4 behind: 3124. The
// field holds four characters, so pasting 5678 adds just 56: 1256. The filter lets a typed full
// stop through along with the digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, PresetKeyTest,
    ::testing::Values(
        PresetKeyRow{"TabGoesOnToSetNumber", {Tab}, nullptr, "12", SetNumberButton},
        PresetKeyRow{"ShiftTabGoesBackToTheList", {Backtab}, nullptr, "12", UpDownList},
        PresetKeyRow{"EnterGoesOnAndTypesNothing", {Enter}, nullptr, "12", SetNumberButton},
        PresetKeyRow{"DeleteRemovesAfterTheCaret", {Home, Delete}, nullptr, "2", PresetField},
        PresetKeyRow{"BackspaceRemovesBeforeTheCaret", {Backspace}, nullptr, "1", PresetField},
        PresetKeyRow{
            "ArrowsMoveTheCaret", {Left, Left, Right, Char('5')}, nullptr, "152", PresetField},
        PresetKeyRow{"HomeAndEnd", {Home, Char('3'), End, Char('4')}, nullptr, "3124", PresetField},
        PresetKeyRow{
            "CtrlASelectsAllForTheNextDigit", {CtrlA, Char('7')}, nullptr, "7", PresetField},
        PresetKeyRow{"CtrlCCopies", {CtrlA, CtrlC}, "old", "12", PresetField, "12"},
        PresetKeyRow{"CtrlXCuts", {CtrlA, CtrlX}, "old", "", PresetField, "12"},
        PresetKeyRow{"CtrlZUndoes", {Backspace, CtrlZ}, nullptr, "12", PresetField},
        PresetKeyRow{"CtrlVPastes", {CtrlV}, "34", "1234", PresetField},
        PresetKeyRow{"ShiftInsertPastes", {ShiftInsert}, "9", "129", PresetField},
        PresetKeyRow{"PasteKeepsTheLengthLimit", {CtrlV}, "5678", "1256", PresetField},
        PresetKeyRow{"LettersBlanksSignsDropped",
                     {Char('a'), Char(' '), Char('-'), Char('+')},
                     nullptr,
                     "12",
                     PresetField},
        PresetKeyRow{"FullStopPasses", {Char('.')}, nullptr, "12.", PresetField},
        PresetKeyRow{"EscapeTypesNothing", {Escape}, nullptr, "12", PresetField}),
    [](const auto& info) { return std::string(info.param.name); });

// A paste does not go through the key filter, so 4x gets into the field and is refused when Enter
// presses Set Number. The port is opened and closed once all the same, with nothing written in
// between.
TEST_F(KeyboardTest, PastedNonNumberIsRefusedBySetNumber) {
    QGuiApplication::clipboard()->setText(QStringLiteral("4x"));
    startOnUpDown(PresetField);
    Press({CtrlV, Tab, Enter});
    EXPECT_EQ(upDown()->Edit1->text(), QStringLiteral("4x"));
    EXPECT_TRUE(device.written.empty());
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(dialogs.texts(Kind::Exception),
              std::vector<QString>{QStringLiteral("'4x' is not a valid integer value.")});
}

// --- buttons take Enter and Space -----------------------------------------------------------

struct PanelButtonRow {
    const char* name;
    int selectitem;
    int tabs; // from the panel's board-ID list
    QPushButton* (*button)(TForm1&);
    const char* frame;
};

class PanelButtonKeyTest : public KeyboardTest,
                           public ::testing::WithParamInterface<std::tuple<PanelButtonRow, Key>> {};

// Walks to the button by Tab from the board-ID list, so the row's count also pins the tab order.
// What was written is compared as a whole, so a key that sent a second command would fail too.
TEST_P(PanelButtonKeyTest, TabbedToButtonIsPressedByTheKey) {
    const auto& [row, key] = GetParam();
    writeIni("[SELECT]\nselectitem=" + QByteArray::number(row.selectitem) + "\nshowwindow=0\n");
    start();
    Activate(form());
    // Matters to the Set Number row, where the number goes out padded to four digits: 42 becomes
    // DA0042.
    upDown()->Edit1->setText(QStringLiteral("42"));
    (row.selectitem == 0 ? up()->ComboBox5 : upDown()->ComboBox6)->setFocus();
    for (int i = 0; i < row.tabs; ++i)
        Press(Tab);
    // With a wrong tab count the key would press another button, so the test stops here before
    // anything is sent.
    ASSERT_EQ(QApplication::focusWidget(), row.button(*form()));

    Press(key);

    EXPECT_EQ(device.written, row.frame);
    EXPECT_EQ(QApplication::focusWidget(), row.button(*form())) << "the focus stays on the button";
    EXPECT_TRUE(dialogs.shown.empty());
}

// Eight buttons times three keys make 24 tests. In the up/down panel the preset field takes the
// first Tab, so its buttons need two to seven; in the up-counter panel the first Tab already
// reaches a button.
INSTANTIATE_TEST_SUITE_P(
    Buttons, PanelButtonKeyTest,
    ::testing::Combine(
        ::testing::Values(
            PanelButtonRow{"UpCounterInc", 0, 1, [](TForm1& f) { return f.GroupBox4->BitBtn1; },
                           "<STX><00><IN><ETX>"},
            PanelButtonRow{"UpCounterReset", 0, 2, [](TForm1& f) { return f.GroupBox4->BitBtn2; },
                           "<STX><00><RE><ETX>"},
            PanelButtonRow{"SetNumber", 1, 2, [](TForm1& f) { return f.GroupBox5->BitBtn3; },
                           "<STX><00><DA0042><ETX>"},
            PanelButtonRow{"UpDownInc", 1, 3, [](TForm1& f) { return f.GroupBox5->BitBtn4; },
                           "<STX><00><IN><ETX>"},
            PanelButtonRow{"UpDownDec", 1, 4, [](TForm1& f) { return f.GroupBox5->BitBtn5; },
                           "<STX><00><DE><ETX>"},
            PanelButtonRow{"CountUp", 1, 5, [](TForm1& f) { return f.GroupBox5->BitBtn6; },
                           "<STX><00><UP><ETX>"},
            PanelButtonRow{"CountDown", 1, 6, [](TForm1& f) { return f.GroupBox5->BitBtn7; },
                           "<STX><00><DN><ETX>"},
            PanelButtonRow{"UpDownReset", 1, 7, [](TForm1& f) { return f.GroupBox5->BitBtn8; },
                           "<STX><00><RE><ETX>"}),
        ::testing::Values(Enter, KeypadEnter, Space)),
    [](const auto& info) {
        const Key& key = std::get<1>(info.param);
        // GoogleTest needs a distinct name for each test, so the main Enter and the keypad's get
        // different endings.
        const char* keyName = key.code == Qt::Key_Space    ? "Space"
                              : key.code == Qt::Key_Return ? "Enter"
                                                           : "KeypadEnter";
        return std::string(std::get<0>(info.param).name) + keyName;
    });

// What Enter does depends on the focus: in the list and the field it moves on like Tab, on a
// button it presses. The first takes the keyboard to the field, the second to Set Number, and the
// third sends 7 as 0007.
TEST_F(KeyboardTest, EnterInTheListAndTheFieldMovesOnAndStartsNothing) {
    startOnUpDown(UpDownList);
    Press(Enter);
    EXPECT_EQ(QApplication::focusWidget(), upDown()->Edit1);
    Press({Char('7'), Enter});
    EXPECT_EQ(QApplication::focusWidget(), upDown()->BitBtn3);
    EXPECT_TRUE(device.written.empty());
    Press(Enter);
    EXPECT_EQ(device.written, "<STX><00><DA0007><ETX>");
}

TEST_F(KeyboardTest, HeldEnterPressesTheButtonOnce) {
    startOnUpDown(UpDownList);
    Press({Tab, Tab, Tab});
    ASSERT_EQ(QApplication::focusWidget(), upDown()->BitBtn4);
    // Press and release are sent apart, so that the repeats below arrive while the key is held.
    QTest::sendKeyEvent(QTest::Press, upDown()->BitBtn4, Qt::Key_Return, QStringLiteral("\r"),
                        Qt::NoModifier);
    // The last argument marks these events as auto-repeat. The button gets four presses in all,
    // and a single frame is expected.
    for (int repeat = 0; repeat < 3; ++repeat)
        QTest::simulateEvent(upDown()->BitBtn4, true, Qt::Key_Return, Qt::NoModifier,
                             QStringLiteral("\r"), true);
    QTest::sendKeyEvent(QTest::Release, upDown()->BitBtn4, Qt::Key_Return, QStringLiteral("\r"),
                        Qt::NoModifier);
    EXPECT_EQ(device.written, "<STX><00><IN><ETX>");
}

// --- model selection and COM port: OK is no default button ----------------------------------

struct DialogKeyRow {
    const char* name;
    bool setCom; // else the model selection at start-up
    QWidget* (*focus)(Forms&);
    Key key;
    bool closes;
    // Whether the INI text differs afterwards. The choice made before the key is a new one, so a
    // save must change it.
    bool saves;
};

class DialogKeyTest : public KeyboardTest, public ::testing::WithParamInterface<DialogKeyRow> {};

// The COM-port dialog gets its key within the menu action, through onModal; the selection dialog
// is already open after start() and gets it directly. In both a choice is changed first, so a key
// that wrongly worked as OK would show up in the file.
TEST_P(DialogKeyTest, EnterPressesOnlyTheFocusedButton) {
    const DialogKeyRow& row = GetParam();
    // Stays true if `play` stops at its ASSERT, which leaves the lambda but not the test.
    bool shownAfter = true;
    QByteArray iniBefore;
    const auto play = [&](QDialog& dialog) {
        Activate(&dialog);
        row.focus(forms)->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), row.focus(forms));
        Press(row.key);
        // Read here because the callback hides the dialog afterwards, which would look as if the
        // key had closed it.
        shownAfter = dialog.isVisible();
    };
    if (row.setCom) {
        writeIni("[SELECT]\nshowwindow=0\n");
        start();
        iniBefore = readIni();
        forms.SetCom->ComboBox1->setCurrentIndex(2);
        dialogs.onModal = [&](QDialog& dialog) {
            play(dialog);
            dialog.hide();
            return dialog.result();
        };
        form()->SetCom2->trigger();
    } else {
        start();
        iniBefore = readIni();
        selection()->RadioItem1->setChecked(true);
        play(*selection());
        // The main window waits, disabled, for the start-up dialog, so it must come back exactly
        // when the key closes the dialog.
        EXPECT_EQ(form()->isEnabled(), row.closes);
    }
    EXPECT_EQ(shownAfter, !row.closes);
    EXPECT_EQ(readIni() != iniBefore, row.saves) << readIni().toStdString();
    EXPECT_TRUE(device.written.empty());
}

// Enter on a radio button, the check box or the port list must do nothing; a default OK button
// would make it close and save. Escape closes from a radio button or the list without saving, and
// so does Enter on Cancel.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(
        DialogKeyRow{"SelectionEnterOnOk", false,
                     [](Forms& f) -> QWidget* { return f.functionSelectfrm->selectOK; }, Enter,
                     true, true},
        DialogKeyRow{"SelectionSpaceOnOk", false,
                     [](Forms& f) -> QWidget* { return f.functionSelectfrm->selectOK; }, Space,
                     true, true},
        DialogKeyRow{"SelectionEnterOnCancel", false,
                     [](Forms& f) -> QWidget* { return f.functionSelectfrm->selectCancel; }, Enter,
                     true, false},
        DialogKeyRow{"SelectionEnterOnAModel", false,
                     [](Forms& f) -> QWidget* { return f.functionSelectfrm->RadioItem1; }, Enter,
                     false, false},
        DialogKeyRow{"SelectionEnterOnTheCheckBox", false,
                     [](Forms& f) -> QWidget* { return f.functionSelectfrm->CheckBox1; }, Enter,
                     false, false},
        DialogKeyRow{"SelectionEscapeOnAModel", false,
                     [](Forms& f) -> QWidget* { return f.functionSelectfrm->RadioItem1; }, Escape,
                     true, false},
        DialogKeyRow{"SetComEnterOnOk", true, [](Forms& f) -> QWidget* { return f.SetCom->OK; },
                     Enter, true, true},
        DialogKeyRow{"SetComEnterOnTheList", true,
                     [](Forms& f) -> QWidget* { return f.SetCom->ComboBox1; }, Enter, false, false},
        DialogKeyRow{"SetComEscapeOnTheList", true,
                     [](Forms& f) -> QWidget* { return f.SetCom->ComboBox1; }, Escape, true,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the model selection at the first start -------------------------------------------------

struct CloseRow {
    const char* name;
    std::function<void(TForm1&)> close;
};

class StartSelectionTest : public KeyboardTest, public ::testing::WithParamInterface<CloseRow> {};

// The same close request is made twice: it is refused while the selection is open and accepted
// once OK has enabled the main window again.
TEST_P(StartSelectionTest, DialogHasTheKeyboardAndTheWindowWaitsForIt) {
    const CloseRow& row = GetParam();
    start();
    // The window system activates a window some time after it is shown, so this waits instead of
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == selection(); }));
    EXPECT_EQ(QApplication::focusWidget(), selection()->selectOK);

    row.close(*form()); // refused while the choice is open
    // Lets a request that is still queued arrive; without this the checks below could pass before
    // the window had a chance to close.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form()->isVisible());
    EXPECT_TRUE(selection()->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), selection());

    Press(Enter);
    EXPECT_FALSE(selection()->isVisible());
    EXPECT_TRUE(form()->isEnabled());
    // OK without any change writes the defaults out: model 0 and the box ticked.
    EXPECT_EQ(readIni(), "[SELECT]\nselectitem=0\nshowwindow=1\n");

    row.close(*form());
    EXPECT_FALSE(form()->isVisible());
}

// CloseBox goes through the native window and CloseCall through the widget, so both ways in must
// meet the same refusal.
INSTANTIATE_TEST_SUITE_P(CloseRequests, StartSelectionTest,
                         ::testing::Values(CloseRow{"CloseBox",
                                                    [](TForm1& f) { f.windowHandle()->close(); }},
                                           CloseRow{"CloseCall", [](TForm1& f) { f.close(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, ClickOnTheWaitingWindowGivesTheKeyboardBackToTheDialog) {
    start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == selection(); }));
    form()->activateWindow(); // the window manager's answer to a click on the window
    QCoreApplication::processEvents();
    // Waits again because the activation has to travel back to the dialog. Escape then shows that
    // keys really reach it and, since leaving this way saves nothing, readIni() still reports no
    // file.
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == selection(); }));
    Press(Escape);
    EXPECT_FALSE(selection()->isVisible());
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_EQ(readIni(), "<missing>");
}

// --- names read out for the fields ----------------------------------------------------------

struct NameRow {
    const char* name;
    QWidget* (*field)(Forms&);
    const char* spoken;
};

class AccessibleNameTest : public KeyboardTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(AccessibleNameTest, FieldIsAnnouncedWithItsOwnLabel) {
    const NameRow& row = GetParam();
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    // The query gives null for a widget without an accessible interface, so the pointer is
    // asserted before use.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(row.field(forms));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), QString::fromUtf8(row.spoken));
}

// The three time fields sit in different places, and each must be announced as Time by itself.
// Fields are found through functions because the forms do not exist yet when the rows are built.
INSTANTIATE_TEST_SUITE_P(
    Fields, AccessibleNameTest,
    ::testing::Values(
        NameRow{"PresetField", [](Forms& f) -> QWidget* { return f.Form1->GroupBox5->Edit1; },
                "Preset Number"},
        NameRow{"DatePicker", [](Forms& f) -> QWidget* { return f.SetID->DateTimePicker1; },
                "Date"},
        NameRow{"SettingsTimeField", [](Forms& f) -> QWidget* { return f.SetID->MaskEdit1; },
                "Time"},
        NameRow{"ClockTimeField",
                [](Forms& f) -> QWidget* { return f.Form1->GroupBox1->MaskEdit1; }, "Time"},
        NameRow{"TimerTimeField",
                [](Forms& f) -> QWidget* { return f.Form1->GroupBox3->MaskEdit2; }, "Time"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd::test
