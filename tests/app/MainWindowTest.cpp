/*
 * Drives the main window through its buttons, fields, lists and menus, then checks the frames that
 * reach a recording device and the dialogs that a recorder collects. A test writes its INI text
 * with writeIni, calls start() to bring up the forms, acts on them, and then reads device, dialogs
 * or openedFiles from the fixture. The INI text must be in place before start(), since it decides
 * the panel, the selection dialog and the device path. Table-driven suites cover the button
 * frames, the preset field and the start-up values; the other tests cover one behaviour each.
 */
#include "AppFixture.h"
#include "board_settings/uSetID.h"
#include "tests/support/DefaultDevicesQt.h"
#include "tests/support/Keys.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <functional>

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

// --- the counter buttons ------------------------------------------------------------------

struct FrameRow {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    int selectitem; // which panel the INI file shows
    // A function and not a pointer, because the rows are built before a test has started and made
    // its form.
    std::function<QPushButton*(TForm1&)> button;
    // The whole frame in readable form, with control bytes and the board ID in angle brackets.
    const char* expected;
};

class CounterButtonTest : public AppFixture, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(CounterButtonTest, SendsItsFrameWithItsOwnPanelsBoardId) {
    const FrameRow& row = GetParam();
    writeIni("[SELECT]\nselectitem=" + QByteArray::number(row.selectitem) + "\nshowwindow=0\n");
    start();
    // The two panels get different IDs, so a frame built from the wrong panel's list shows up as
    // 05 in place of 1A or the reverse.
    up()->ComboBox5->setCurrentIndex(0x05);
    upDown()->ComboBox6->setCurrentIndex(0x1A);
    // Set for each row, though only the set-number frame carries it. In the other rows it shows
    // that the preset does not leak into their frames.
    upDown()->Edit1->setText(QStringLiteral("42"));

    click(row.button(*form()));

    // Compared whole, so a second frame or a stray byte fails as well as a wrong one.
    EXPECT_EQ(device.written, row.expected);
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    // The INI text has no [Ports] section, so the default device path is expected here.
    EXPECT_EQ(device.openedPaths,
              std::vector<std::string>{WithDefaultDevices(std::string("/dev/ttyS0"))});
    EXPECT_TRUE(dialogs.shown.empty());
}

// UpDownSetNumber traced: index 0x1A gives <1A>, and the text 42 is padded to four digits, giving
// <DA0042>. The other frames have a two-letter command and no number.
INSTANTIATE_TEST_SUITE_P(
    Frames, CounterButtonTest,
    ::testing::Values(FrameRow{"UpCounterInc", 0, [](TForm1& f) { return f.GroupBox4->BitBtn1; },
                               "<STX><05><IN><ETX>"},
                      FrameRow{"UpCounterReset", 0, [](TForm1& f) { return f.GroupBox4->BitBtn2; },
                               "<STX><05><RE><ETX>"},
                      FrameRow{"UpDownSetNumber", 1, [](TForm1& f) { return f.GroupBox5->BitBtn3; },
                               "<STX><1A><DA0042><ETX>"},
                      FrameRow{"UpDownInc", 1, [](TForm1& f) { return f.GroupBox5->BitBtn4; },
                               "<STX><1A><IN><ETX>"},
                      FrameRow{"UpDownDec", 1, [](TForm1& f) { return f.GroupBox5->BitBtn5; },
                               "<STX><1A><DE><ETX>"},
                      FrameRow{"UpDownCountUp", 1, [](TForm1& f) { return f.GroupBox5->BitBtn6; },
                               "<STX><1A><UP><ETX>"},
                      FrameRow{"UpDownCountDown", 1, [](TForm1& f) { return f.GroupBox5->BitBtn7; },
                               "<STX><1A><DN><ETX>"},
                      FrameRow{"UpDownReset", 1, [](TForm1& f) { return f.GroupBox5->BitBtn8; },
                               "<STX><1A><RE><ETX>"}),
    [](const auto& info) { return std::string(info.param.name); });

class MainWindowTest : public AppFixture {};

TEST_F(MainWindowTest, BoardIdListsHoldAllIdsAndStartAtZero) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    for (QComboBox* list : {up()->ComboBox5, upDown()->ComboBox6}) {
        // One item for each value of a byte, in order, so that an item's index is itself the board
        // ID. Code that adds, drops or sorts items would break the frames.
        ASSERT_EQ(list->count(), 256);
        EXPECT_EQ(list->itemText(0), QStringLiteral("00"));
        EXPECT_EQ(list->itemText(0x5A), QStringLiteral("5A"));
        EXPECT_EQ(list->itemText(255), QStringLiteral("FF"));
        EXPECT_EQ(list->currentIndex(), 0);
    }
    // The top of the range: index 255 must go out as the single ID FF.
    up()->ComboBox5->setCurrentIndex(255);
    click(up()->BitBtn1);
    EXPECT_EQ(device.written, "<STX><FF><IN><ETX>");
}

// The site's names for the lists, for one test: the lists are made with whatever is set.
class BoardNames {
public:
    // The names are shared by the whole process, so an object of this class must be made before
    // start() fills the lists.
    explicit BoardNames(const std::map<int, QString>& names) { ui::SetBoardNames(names); }
    // Clears the names however the test ends, including the early return of a failed ASSERT;
    // otherwise the next test's lists would still carry them.
    ~BoardNames() { ui::SetBoardNames({}); }
};

TEST_F(MainWindowTest, BoardIdListsShowTheSitesNamesAndTheIndexStaysTheId) {
    const BoardNames names({{0x03, QStringLiteral("Line 3 output")},
                            {0x1A, QStringLiteral("Hall clock")},
                            {0x1B, QString()}});
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    for (QComboBox* list : {up()->ComboBox5, upDown()->ComboBox6, forms.SetID->ComboBox1,
                            forms.SetID->ComboBox2, forms.Deletefrm->ComboBox4}) {
        // The checks are the same for five lists, so the trace tells which one failed.
        SCOPED_TRACE(list->objectName().toStdString());
        ASSERT_EQ(list->count(), 256);
        // An item is the two hex digits, two blanks, then the name. An empty name, as for 1B,
        // leaves the digits alone with no trailing blanks.
        EXPECT_EQ(list->itemText(0x1A), QStringLiteral("1A  Hall clock"));
        EXPECT_EQ(list->itemText(0x03), QStringLiteral("03  Line 3 output"));
        EXPECT_EQ(list->itemText(0x1B), QStringLiteral("1B")); // not named yet
        EXPECT_EQ(list->itemText(0xFF), QStringLiteral("FF"));
    }
    // The name is for display only: index 0x1A still sends <1A>.
    up()->ComboBox5->setCurrentIndex(0x1A);
    click(up()->BitBtn1);
    EXPECT_EQ(device.written, "<STX><1A><IN><ETX>");

    // Typed text names a board by its ID, its item or its name.
    const struct {
        const char* typed;
        // -1 means that the text names no board. Case and outer blanks do not matter, but an ID
        // followed by a name that is not its own is refused: "1A  Gate clock" gives -1 although 1A
        // exists. "100" is past FF.
        int id;
    } cases[] = {{"1a", 0x1A},
                 {"1A  Hall clock", 0x1A},
                 {" hall CLOCK ", 0x1A},
                 {"1B", 0x1B},
                 {"1A  Gate clock", -1},
                 {"Gate clock", -1},
                 {"", -1},
                 {"100", -1},
                 {"line 3 output", 0x03}};
    for (const auto& c : cases)
        EXPECT_EQ(ui::BoardIdOfText(QString::fromUtf8(c.typed)), c.id) << c.typed;
}

// Opened with the keyboard, a board ID list drops down as a list of about 16 rows below it, not
// a menu the height of the screen.
TEST_F(MainWindowTest, BoardIdListsOpenAsAListOfAboutSixteenRows) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    forms.SetID->IDPanel->show();
    for (QComboBox* list : {up()->ComboBox5, upDown()->ComboBox6, forms.SetID->ComboBox1}) {
        // The panels share the main window, so the others are hidden before the one that holds
        // this list is shown.
        form()->HideModelPanels();
        list->parentWidget()->show();
        QWidget* window = list->window();
        // Key presses go to the focused widget of the active window, so the window is activated
        // first and the list focused after it.
        Activate(window);
        list->setFocus();
        Press(keys::Alt_Down);
        QAbstractItemView* rows = list->view();
        // The list may appear some time after the key press; measuring it earlier could give the
        // height of a view not yet laid out.
        ASSERT_TRUE(QTest::qWaitFor([rows] { return rows->isVisible(); }, 5000));
        // Integer division counts whole rows only: a 330 pixel viewport with 20 pixel rows gives
        // 16. The limits of 14 and 17 leave room for the style's margins.
        const int shown = rows->viewport()->height() / rows->sizeHintForRow(0);
        EXPECT_GE(shown, 14);
        EXPECT_LE(shown, 17);
        // Below the box, not over it.
        EXPECT_GE(rows->mapToGlobal(QPoint(0, 0)).y(), list->mapToGlobal(QPoint(0, 0)).y());
        // An open list keeps the keyboard to itself, so it must be gone before the next round
        // sends its keys.
        Press(keys::Escape);
        EXPECT_TRUE(QTest::qWaitFor([rows] { return !rows->isVisible(); }, 5000));
        // The main window is needed again in later rounds; another window is put away so that it
        // does not stay in front.
        if (window != form())
            window->hide();
    }
}

TEST_F(MainWindowTest, OpenFailureShowsTheErrorDialogAndWritesNothing) {
    writeIni("[SELECT]\nselectitem=1\nshowwindow=0\n");
    start();
    device.failOpen = true;
    // A valid preset, so that the set-number press can fail for no other reason than the open.
    upDown()->Edit1->setText(QStringLiteral("7"));
    const std::vector<QPushButton*> buttons{upDown()->BitBtn3, upDown()->BitBtn4,
                                            upDown()->BitBtn5, upDown()->BitBtn6,
                                            upDown()->BitBtn7, upDown()->BitBtn8};
    for (QPushButton* button : buttons)
        click(button);
    // The INI text brought up the up/down panel, so the panels are switched before the up
    // counter's two buttons are pressed.
    form()->HideModelPanels();
    up()->show();
    click(up()->BitBtn1);
    click(up()->BitBtn2);

    // Six presses on one panel and two on the other, with one dialog for each press.
    ASSERT_EQ(dialogs.shown.size(), 8u);
    for (const auto& shown : dialogs.shown) {
        EXPECT_EQ(shown.kind, Kind::ErrorYes);
        EXPECT_EQ(shown.text, QStringLiteral(" Open Com Error "));
    }
    EXPECT_EQ(dialogs.lastDetail,
              WithDefaultDevices(QStringLiteral("/dev/ttyS0: no such device"))); // why, below
    EXPECT_EQ(device.openedPaths.size(), 8u); // every press tries again from the start
    EXPECT_TRUE(device.written.empty());
    // An open that failed leaves nothing to close.
    EXPECT_EQ(device.closes, 0);
}

// --- the preset -----------------------------------------------------------------------------

struct PresetRow {
    const char* name;
    const char* text;
    bool typed; // typed through the key filter, else pasted as it stands
    // Shows what the key filter let through; for pasted text it equals the input, as nothing is
    // filtered.
    const char* fieldAfter;
    // When null, the test expects an exception dialog that quotes the field's text, and no bytes
    // on the device.
    const char* expectedFrame; // nullptr: refused
};

class PresetTest : public AppFixture, public ::testing::WithParamInterface<PresetRow> {};

TEST_P(PresetTest, SetNumber) {
    const PresetRow& row = GetParam();
    writeIni("[SELECT]\nselectitem=1\nshowwindow=0\n");
    start();
    upDown()->ComboBox6->setCurrentIndex(3);
    if (row.typed)
        QTest::keyClicks(upDown()->Edit1, QString::fromUtf8(row.text));
    else
        upDown()->Edit1->setText(QString::fromUtf8(row.text));
    // Starts as true so that a report that never comes also fails the check below. The hook
    // samples the port at the moment the dialog is shown, which can't be told afterwards.
    bool openAtReport = true;
    dialogs.onShow = [&] { openAtReport = device.isOpen; };

    click(upDown()->BitBtn3);

    EXPECT_EQ(upDown()->Edit1->text(), QString::fromUtf8(row.fieldAfter));
    // Holds for refused presets too: the port is opened before the text is converted, and must be
    // closed again on the error path.
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    if (row.expectedFrame) {
        EXPECT_EQ(device.written, row.expectedFrame);
        EXPECT_TRUE(dialogs.shown.empty());
    } else {
        EXPECT_TRUE(device.written.empty());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].kind, Kind::Exception);
        EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("'%1' is not a valid integer value.")
                                             .arg(QString::fromUtf8(row.fieldAfter)));
        EXPECT_FALSE(openAtReport) << "the port must be closed before the report";
    }
}

// The filter and the conversion are tested apart. Typing "4a -x2" loses the letters, the blank and
// the minus and leaves 42, and a fifth digit is not taken, so 12345 sends 1234. A full stop passes
// the filter, so "1.5" is refused only at conversion. Pasted " 42" keeps its blank and is refused,
// not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetTest,
    ::testing::Values(
        PresetRow{"FortyTwo", "42", true, "42", "<STX><03><DA0042><ETX>"},
        PresetRow{"Zero", "0", true, "0", "<STX><03><DA0000><ETX>"},
        PresetRow{"FourDigits", "1234", true, "1234", "<STX><03><DA1234><ETX>"},
        PresetRow{"LeadingZeros", "0042", true, "0042", "<STX><03><DA0042><ETX>"},
        PresetRow{"FifthDigitRefused", "12345", true, "1234", "<STX><03><DA1234><ETX>"},
        PresetRow{"LettersBlanksSignsDropped", "4a -x2", true, "42", "<STX><03><DA0042><ETX>"},
        PresetRow{"Empty", "", true, "", nullptr},
        PresetRow{"Fraction", "1.5", true, "1.5", nullptr},
        PresetRow{"LoneFullStop", ".", true, ".", nullptr},
        PresetRow{"PastedBlanks", " 42", false, " 42", nullptr},
        PresetRow{"PastedLetters", "4x", false, "4x", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A negative preset gets past the key filter only by a paste; a board's count cannot be
// negative, so it is refused like a text that is not a number, and nothing goes out.
class NegativePresetTest : public AppFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(NegativePresetTest, PastedIsRefusedWithTheAllowedRange) {
    const QString pasted = QString::fromUtf8(GetParam());
    writeIni("[SELECT]\nselectitem=1\nshowwindow=0\n");
    start();
    QApplication::setActiveWindow(form());
    // Without an active window the field may not get the focus and the key press for the paste.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    QApplication::clipboard()->setText(pasted);
    upDown()->Edit1->setFocus();
    // Shift+Insert pastes through the widget's own key handling, the way a user would get a minus
    // sign into the field.
    QTest::keyClick(upDown()->Edit1, Qt::Key_Insert, Qt::ShiftModifier);
    // Stops here if the paste was changed or lost, since the later checks would then be about some
    // other text.
    ASSERT_EQ(upDown()->Edit1->text(), pasted);
    bool openAtReport = true;
    dialogs.onShow = [&] { openAtReport = device.isOpen; };

    click(upDown()->BitBtn3);

    EXPECT_TRUE(device.written.empty());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Exception);
    // A different message from the one for text that is not a number: this one states the allowed
    // range.
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("'%1' is not allowed: the preset number is a whole number from 0 to "
                             "9999.")
                  .arg(pasted));
    EXPECT_FALSE(openAtReport) << "the port must be closed before the report";
    EXPECT_EQ(device.opens, 1); // the preset is looked at after the open, as for any bad preset
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(upDown()->Edit1->text(), pasted);
}

// "-0" is in the list because its value is 0, which is within range; it must be refused for its
// sign, so a check of the converted number alone would let it through. For the test names,
// info.param + 1 steps over the minus, which GoogleTest does not accept in a name: "-5" becomes
// Minus5.
INSTANTIATE_TEST_SUITE_P(Pasted, NegativePresetTest, ::testing::Values("-5", "-0", "-999"),
                         [](const auto& info) { return std::string("Minus") + (info.param + 1); });

TEST_F(MainWindowTest, EnterInThePresetFieldMovesToTheNextControl) {
    writeIni("[SELECT]\nselectitem=1\nshowwindow=0\n");
    start();
    QApplication::setActiveWindow(form());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    upDown()->Edit1->setFocus();
    QTest::keyClicks(upDown()->Edit1, QStringLiteral("12"));
    QTest::keyClick(upDown()->Edit1, Qt::Key_Return);
    // Enter only moves the focus to the set-number button; the empty device below shows that it
    // does not press it as well.
    EXPECT_EQ(QApplication::focusWidget(), upDown()->BitBtn3);
    EXPECT_EQ(upDown()->Edit1->text(), QStringLiteral("12"));
    EXPECT_TRUE(device.written.empty());
}

// --- start-up -------------------------------------------------------------------------------

TEST_F(MainWindowTest, FirstStartWithoutIniShowsUpCounterAndSelectionOnTop) {
    // No writeIni before this call, so what follows are the defaults for a missing INI file.
    start();
    EXPECT_TRUE(up()->isVisible());
    EXPECT_FALSE(upDown()->isVisible());
    auto* selection = forms.functionSelectfrm.get();
    EXPECT_TRUE(selection->isVisible());
    // The dialog is not modal; the main window is blocked by being disabled, as checked below.
    // Code that closes the dialog has to enable the window again.
    EXPECT_FALSE(selection->isModal());
    EXPECT_TRUE(selection->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(selection->ItemIndex(), 0);
    EXPECT_TRUE(selection->CheckBox1->isChecked());
    EXPECT_FALSE(form()->isEnabled());
    // Qt ignores click() on a button whose window is disabled, so no frame may appear.
    up()->BitBtn1->click(); // the window does not react
    EXPECT_TRUE(device.written.empty());
    EXPECT_EQ(forms.SetCom->ComPortNumber, 1);
    EXPECT_EQ(forms.SetCom->ComboBox1->currentText(), QStringLiteral("COM1"));
    EXPECT_FALSE(form()->Timer1->isActive());
}

struct StartRow {
    const char* name;
    // The file's full text, so that a row can also leave out a key or vary the spelling of names.
    const char* ini;
    bool upDownShown;
    bool dialogShown;
};

class StartUpTest : public AppFixture, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartUpTest, IniValuesPickPanelAndDialog) {
    const StartRow& row = GetParam();
    writeIni(row.ini);
    start();
    EXPECT_EQ(upDown()->isVisible(), row.upDownShown);
    EXPECT_EQ(up()->isVisible(), !row.upDownShown);
    // These three panels stay hidden whatever the INI file says.
    for (QGroupBox* box :
         std::initializer_list<QGroupBox*>{form()->GroupBox1, form()->GroupBox2, form()->GroupBox3})
        EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(forms.functionSelectfrm->isVisible(), row.dialogShown);
    // The main window is enabled exactly when the selection dialog is not shown.
    EXPECT_EQ(form()->isEnabled(), !row.dialogShown);
}

// Zero picks the up counter and any other number tried, 7 and -1 included, the up/down counter.
// Text that is not a number counts as 0, as does a missing key. For showwindow only the value 1
// opens the dialog; 2 does not. $1 is hexadecimal for 1, and section and key names match in any
// case.
INSTANTIATE_TEST_SUITE_P(
    Values, StartUpTest,
    ::testing::Values(
        StartRow{"SelectZero", "[SELECT]\nselectitem=0\nshowwindow=0\n", false, false},
        StartRow{"SelectOne", "[SELECT]\nselectitem=1\nshowwindow=0\n", true, false},
        StartRow{"SelectSeven", "[SELECT]\nselectitem=7\nshowwindow=0\n", true, false},
        StartRow{"SelectMinusOne", "[SELECT]\nselectitem=-1\nshowwindow=0\n", true, false},
        StartRow{"SelectText", "[SELECT]\nselectitem=two\nshowwindow=0\n", false, false},
        StartRow{"ShowWindowOne", "[SELECT]\nselectitem=1\nshowwindow=1\n", true, true},
        StartRow{"ShowWindowHexOne", "[select]\nSHOWWINDOW=$1\n", false, true},
        StartRow{"ShowWindowTwo", "[SELECT]\nshowwindow=2\n", false, false},
        StartRow{"ShowWindowZero", "[SELECT]\nshowwindow=0\n", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the menu -------------------------------------------------------------------------------

// What the user sees when the menu opens: entries and separators that take room.
QStringList VisibleEntries(QMenu* menu) {
    // The menu has to be really shown, as its entries get their places only when it is laid out.
    menu->popup(QPoint(0, 0));
    QStringList seen;
    for (QAction* action : menu->actions()) {
        // actions() also returns hidden entries and separators folded away at the edges of a menu;
        // these have an empty rectangle.
        if (menu->actionGeometry(action).isEmpty())
            continue;
        seen << (action->isSeparator() ? QStringLiteral("-")
                                       : QString(action->text()).remove(QLatin1Char('&')));
    }
    menu->hide();
    return seen;
}

TEST_F(MainWindowTest, MenusShowOnlyTheirVisibleEntries) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    EXPECT_EQ(VisibleEntries(form()->FunctionsMenu),
              (QStringList{"Advanced Setting...", "-", "Show Function Selection..."}));
    EXPECT_EQ(VisibleEntries(form()->AdvancedSetMenu), QStringList{"Set Display Board ID..."});
    EXPECT_EQ(VisibleEntries(form()->FileMenu), QStringList{"Exit"});
    EXPECT_EQ(VisibleEntries(form()->SetComMenu), QStringList{"Set COM..."});
    EXPECT_EQ(VisibleEntries(form()->HelpMenu), (QStringList{"Read Me", "About..."}));
    QStringList titles;
    // Read without stripping the ampersands, so the access keys are checked too: File has F, which
    // is why Functions uses U.
    for (QAction* action : form()->MainMenu1->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Set Com", "F&unctions", "&View", "&Help"}));
    EXPECT_EQ(VisibleEntries(form()->ViewMenu),
              (QStringList{"Traffic...", "Boards on the Bus..."}));
    // Hidden entries exist and work.
    EXPECT_FALSE(form()->ShowStatus1->isVisible());
    form()->ShowStatus1->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral(" Show Status "));
}

TEST_F(MainWindowTest, ReadMeOpensTheManualBesideTheExecutableBlanksIncluded) {
    EXPECT_EQ(AppPaths::BesideExecutable().readMePath,
              QCoreApplication::applicationDirPath() + QStringLiteral("/TallyvaneManual.txt"));
    EXPECT_TRUE(AppPaths::BesideExecutable().iniPath.endsWith(QStringLiteral("/app_tests.INI")));
    writeIni("[SELECT]\nshowwindow=0\n");
    // The blank in the folder's name shows that the path reaches the opener in one piece, neither
    // split nor escaped.
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("my docs")));
    QFile manual(folder.filePath(QStringLiteral("my docs/TallyvaneManual.txt")));
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.write("Counter Display - User's Guide\n");
    manual.close();
    start();
    form()->ReadMe1->trigger();
    ASSERT_EQ(openedFiles.size(), 1u);
    EXPECT_EQ(openedFiles[0], folder.filePath(QStringLiteral("my docs/TallyvaneManual.txt")));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, AboutBoxShowsVersionAndIconAndEnterClosesIt) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    // Neither Accepted nor Rejected, so the test fails if the hook below never runs.
    int result = -1;
    // Called with the box when it would run modally; the value returned stands for the box's
    // result. It captures locals by reference, so it must not be called after this test's body
    // ends.
    dialogs.onModal = [&](QDialog& box) {
        EXPECT_EQ(box.size(), QSize(231, 151));
        auto* about = dynamic_cast<TAboutBox*>(&box);
        // EXPECT and a plain return, because ASSERT macros return void and can't be used in a
        // lambda that returns a value.
        EXPECT_NE(about, nullptr);
        if (!about)
            return 0;
        EXPECT_EQ(about->Version->text(), QStringLiteral("Version: 1.0"));
        EXPECT_FALSE(about->ProgramIcon->pixmap().isNull());
        box.show();
        QApplication::setActiveWindow(&box);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        // Sent to the box and not to a button, so it also shows that Enter finds the default
        // button.
        QTest::keyClick(&box, Qt::Key_Return);
        EXPECT_FALSE(box.isVisible());
        result = box.result();
        return result;
    };
    form()->About1->trigger();
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("About"));
}

TEST_F(MainWindowTest, PortsSectionSendsComOneToTheMappedDevice) {
    writeIni("[SELECT]\nshowwindow=0\n[Ports]\nCOM1=/dev/my adapter\n");
    start();
    click(up()->BitBtn1);
    // The value is taken up to the end of the line, so the blank inside the device path is kept.
    EXPECT_EQ(device.openedPaths, std::vector<std::string>{"/dev/my adapter"});
}

// Notepad saves "UTF-8 with BOM": the mark must not hide the first section.
TEST_F(MainWindowTest, ByteOrderMarkBeforeTheFirstSectionChangesNothing) {
    // [Ports] comes first on purpose: if the mark stuck to its name, the section would be missed
    // and the default device opened instead. The lines end in CR LF, so a CR left on the value
    // would fail the path check too.
    writeIni("\xEF\xBB\xBF[Ports]\r\nCOM1=/dev/my adapter\r\n[SELECT]\r\nshowwindow=0\r\n");
    start();
    click(up()->BitBtn1);
    EXPECT_EQ(device.openedPaths, std::vector<std::string>{"/dev/my adapter"});
}

} // namespace
} // namespace cd::test
