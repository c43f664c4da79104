/*
 * Drives the panel-selection dialog and the COM-port dialog of the desktop tool through their real
 * widgets, on top of a fixture that supplies the windows, a settings file, recorded message boxes
 * and a recording device. A test writes the settings file, calls start(), acts on a dialog, then
 * compares the file text, the visible panel and the device path opened by the next command.
 * Dialogs opened from the menu run through dialogs.onModal, so that handler has to be set before
 * the menu action is triggered. The dialog shown at start does not pass through it and is clicked
 * directly. Failure cases cover a missing folder and a settings path that is not a regular file.
 */
#include "AppFixture.h"
#include "tests/support/DefaultDevicesQt.h"

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>

#include <climits>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

// The report of a save into a folder that is not there. Linux's reason is checked word for word;
// Windows words it in the user's language.
bool IsWriteFailure(const QString& text, const QString& path) {
#ifdef _WIN32
    // The fixed parts around the path are 19 + 2 + 1 = 22 characters, so a size above path.size()
    // + 22 means at least one character of reason stands between the brackets.
    return text.startsWith(QStringLiteral("Unable to write to ") + path + QStringLiteral(" (")) &&
           text.endsWith(QLatin1Char(')')) && text.size() > path.size() + 22;
#else
    return text == QStringLiteral("Unable to write to ") + path +
                       QStringLiteral(" (No such file or directory)");
#endif
}

class SelectionDialogTest : public AppFixture {
protected:
    TfunctionSelectfrm* selection() { return forms.functionSelectfrm.get(); }
};

// The check box starts out ticked, so one click clears it and OK writes showwindow=0. That value
// is what keeps the dialog away at the second start, while selectitem=1 brings back the up/down
// panel.
TEST_F(SelectionDialogTest, OkAtStartSwitchesPanelWritesChoiceAndNextStartShowsNoDialog) {
    start();
    ASSERT_TRUE(selection()->isVisible());
    QTest::mouseClick(selection()->RadioItem1, Qt::LeftButton);
    QTest::mouseClick(selection()->CheckBox1, Qt::LeftButton);
    QTest::mouseClick(selection()->selectOK, Qt::LeftButton);

    EXPECT_FALSE(selection()->isVisible());
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_TRUE(upDown()->isVisible());
    EXPECT_FALSE(up()->isVisible());
    EXPECT_EQ(readIni(), "[SELECT]\nselectitem=1\nshowwindow=0\n");

    // Dropping the forms before the second start makes the new windows take their state from the
    // file just written, not from widgets still in memory.
    forms = {};
    start();
    EXPECT_FALSE(selection()->isVisible());
    EXPECT_TRUE(form()->isEnabled());
    EXPECT_TRUE(upDown()->isVisible());
}

// The file selects item 1 and the user clicks item 0 before leaving, so a choice that leaked
// through would show as a changed panel. The comment line at the top of the file would reveal a
// rewrite that kept only the keys.
TEST_F(SelectionDialogTest, CancelAndCloseBoxAtStartKeepPanelAndFile) {
    for (const bool closeBox : {false, true}) {
        writeIni("; mine\n[SELECT]\nselectitem=1\nshowwindow=1\n");
        start();
        ASSERT_FALSE(form()->isEnabled());
        QTest::mouseClick(selection()->RadioItem0, Qt::LeftButton);
        if (closeBox)
            selection()->close();
        else
            QTest::mouseClick(selection()->selectCancel, Qt::LeftButton);
        EXPECT_FALSE(selection()->isVisible());
        EXPECT_TRUE(form()->isEnabled()) << closeBox;
        EXPECT_TRUE(upDown()->isVisible()) << closeBox;
        EXPECT_EQ(readIni(), "; mine\n[SELECT]\nselectitem=1\nshowwindow=1\n");
        forms = {};
    }
}

// One settings file traced through the dialog: what `ini` makes it show, then the file text and
// the panel after OK is pressed with nothing changed. A shownIndex of -1 means no radio item is
// selected.
struct MenuRow {
    const char* name;
    const char* ini;
    int shownIndex;
    bool shownChecked;
    const char* iniAfterOk;
    bool upDownAfterOk;
};

class SelectionFromMenuTest : public SelectionDialogTest,
                              public ::testing::WithParamInterface<MenuRow> {};

TEST_P(SelectionFromMenuTest, ShowsFileValuesAndOkWritesThem) {
    const MenuRow& row = GetParam();
    writeIni(row.ini);
    start();
    // A row with showwindow=1 brings the dialog up at start already. Cancel gets it out of the way
    // without touching the file, so the menu opening below starts from the row's own text.
    if (selection()->isVisible())
        QTest::mouseClick(selection()->selectCancel, Qt::LeftButton);
    // Plays the user's part while the menu action is being handled. The dialog is shown first so
    // that the click lands on a visible button, and its result is handed back as a real modal run
    // would do.
    dialogs.onModal = [&](QDialog& dialog) {
        EXPECT_EQ(&dialog, selection());
        EXPECT_EQ(selection()->ItemIndex(), row.shownIndex);
        EXPECT_EQ(selection()->CheckBox1->isChecked(), row.shownChecked);
        dialog.show();
        QTest::mouseClick(selection()->selectOK, Qt::LeftButton);
        return dialog.result();
    };
    form()->ShowFunctionSelection1->trigger();
    // Exactly one entry is expected even for the row whose dialog also came up at start, because
    // only the menu opening is recorded.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Modal);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Function Selection"));
    EXPECT_EQ(readIni(), row.iniAfterOk);
    EXPECT_EQ(upDown()->isVisible(), row.upDownAfterOk);
    EXPECT_TRUE(form()->isEnabled());
}

// Values out of range are normalised on the way through: 5 is shown as item 1 and saved as 1,
// while -3 becomes -1, which still brings up the up/down panel. Only showwindow=1 ticks the box,
// so 2 is shown unticked and saved as 0. In the last row the absent selectitem counts as 0 and is
// added at the end of its own section, leaving the [Sign] section as it was.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SelectionFromMenuTest,
    ::testing::Values(MenuRow{"SelectFive", "[SELECT]\nselectitem=5\nshowwindow=0\n", 1, false,
                              "[SELECT]\nselectitem=1\nshowwindow=0\n", true},
                      MenuRow{"SelectMinusThree", "[SELECT]\nselectitem=-3\nshowwindow=0\n", -1,
                              false, "[SELECT]\nselectitem=-1\nshowwindow=0\n", true},
                      MenuRow{"ShowWindowTwo", "[SELECT]\nselectitem=0\nshowwindow=2\n", 0, false,
                              "[SELECT]\nselectitem=0\nshowwindow=0\n", false},
                      MenuRow{"ShowWindowOneKept", "[Sign]\ncomport=2\n[SELECT]\nshowwindow=1\n", 0,
                              true, "[Sign]\ncomport=2\n[SELECT]\nshowwindow=1\nselectitem=0\n",
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

// The panel switches even though the save fails, and the failure leaves the dialog open with the
// main window still disabled. Cancel is then the way out that enables the window again.
TEST_F(SelectionDialogTest, UnwritableIniSwitchesPanelReportsAndStaysOpen) {
    const QString unwritable = folder.filePath(QStringLiteral("gone/counter-display.INI"));
    start(unwritable);
    QTest::mouseClick(selection()->RadioItem1, Qt::LeftButton);
    QTest::mouseClick(selection()->selectOK, Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Exception);
    EXPECT_TRUE(IsWriteFailure(dialogs.shown[0].text, unwritable))
        << dialogs.shown[0].text.toStdString();
    EXPECT_TRUE(upDown()->isVisible());
    EXPECT_TRUE(selection()->isVisible());
    EXPECT_FALSE(form()->isEnabled());
    QTest::mouseClick(selection()->selectCancel, Qt::LeftButton);
    EXPECT_TRUE(form()->isEnabled());
}

// --- the COM-port dialog --------------------------------------------------------------------

class SetComTest : public AppFixture {
protected:
    TSetCom* setCom() { return forms.SetCom.get(); }

    // "Set COM..." from the menu; the user picks `item` and leaves with OK or the close box.
    void chooseFromMenu(int item, bool ok) {
        // The handler stays stored in dialogs.onModal after this method returns, so `item` and
        // `ok` are captured by value; references to them would dangle if another dialog opened
        // later.
        dialogs.onModal = [=, this](QDialog& dialog) {
            EXPECT_EQ(&dialog, setCom());
            dialog.show();
            // `item` is a zero-based list position, so 2 picks COM3.
            setCom()->ComboBox1->setCurrentIndex(item);
            if (ok)
                QTest::mouseClick(setCom()->OK, Qt::LeftButton);
            else
                dialog.close();
            return dialog.result();
        };
        form()->SetCom2->trigger();
    }

    // Presses a command button and returns the last device path opened for it, or an empty string
    // if nothing was opened. Clearing the list first keeps paths from earlier commands out of the
    // answer.
    std::string sendAndGetPort() {
        device.openedPaths.clear();
        up()->BitBtn1->click();
        return device.openedPaths.empty() ? "" : device.openedPaths.back();
    }
};

// `shown` and `number` are separate because the stored number may have no entry in the list:
// comport=12 keeps 12 as the number while the list shows COM1.
struct ComRow {
    const char* name;
    const char* ini;
    const char* shown;
    int number;
    const char* device;
};

class SetComStartTest : public SetComTest, public ::testing::WithParamInterface<ComRow> {};

TEST_P(SetComStartTest, ReadsThePortAtStart) {
    const ComRow& row = GetParam();
    // showwindow=0 keeps the selection dialog from coming up at start, so the main window is free
    // to take the command sent below.
    writeIni(QByteArray(row.ini) + "[SELECT]\nshowwindow=0\n");
    start();
    EXPECT_EQ(setCom()->ComboBox1->count(), 8);
    EXPECT_EQ(setCom()->ComboBox1->itemText(7), QStringLiteral("COM8"));
    EXPECT_EQ(setCom()->ComboBox1->currentText(), QString::fromUtf8(row.shown));
    EXPECT_EQ(setCom()->ComPortNumber, row.number);
    EXPECT_EQ(sendAndGetPort(), WithDefaultDevices(std::string(row.device)));
}

// Within 1 to 8 the device index is one below the port number, so 5 gives COM5 and /dev/ttyS4.
// Numbers outside that range are kept as read but show COM1 and open its device. Text that is no
// number, such as COM3, falls back to port 1, and a leading $ marks hexadecimal.
INSTANTIATE_TEST_SUITE_P(
    Values, SetComStartTest,
    ::testing::Values(
        ComRow{"NoKey", "", "COM1", 1, "/dev/ttyS0"},
        ComRow{"Five", "[Sign]\ncomport=5\n", "COM5", 5, "/dev/ttyS4"},
        ComRow{"Twelve", "[Sign]\ncomport=12\n", "COM1", 12, "/dev/ttyS0"},
        ComRow{"Zero", "[Sign]\ncomport=0\n", "COM1", 0, "/dev/ttyS0"},
        ComRow{"Text", "[Sign]\ncomport=COM3\n", "COM1", 1, "/dev/ttyS0"},
        // The smallest int: the list position must not be computed by subtracting.
        ComRow{"SmallestInt", "[Sign]\ncomport=-2147483648\n", "COM1", INT_MIN, "/dev/ttyS0"},
        ComRow{"SmallestIntInHex", "[Sign]\ncomport=$80000000\n", "COM1", INT_MIN, "/dev/ttyS0"},
        ComRow{"LargestInt", "[Sign]\ncomport=2147483647\n", "COM1", INT_MAX, "/dev/ttyS0"}),
    [](const auto& info) { return std::string(info.param.name); });

// List position 2 is COM3, saved as comport=3 and opened as /dev/ttyS2. The [Sign] section did not
// exist, so it is added after the existing text.
TEST_F(SetComTest, OkSavesThePortAndTheNextCommandUsesIt) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    chooseFromMenu(2, true);
    EXPECT_EQ(setCom()->ComPortNumber, 3);
    EXPECT_FALSE(setCom()->isVisible());
    EXPECT_EQ(readIni(), "[SELECT]\nshowwindow=0\n[Sign]\ncomport=3\n");
    EXPECT_EQ(sendAndGetPort(), WithDefaultDevices(std::string("/dev/ttyS2")));
}

// The choice left with the close box is gone: the next opening shows the port in effect, so an
// OK there cannot switch the port unseen.
TEST_F(SetComTest, CloseBoxKeepsTheOldPortAndTheNextOpeningShowsIt) {
    writeIni("[Sign]\ncomport=2\n[SELECT]\nshowwindow=0\n");
    start();
    chooseFromMenu(3, false);
    EXPECT_EQ(setCom()->ComPortNumber, 2);
    EXPECT_EQ(readIni(), "[Sign]\ncomport=2\n[SELECT]\nshowwindow=0\n");
    EXPECT_EQ(sendAndGetPort(), WithDefaultDevices(std::string("/dev/ttyS1")));
    // Replaces the handler left by chooseFromMenu, which would pick COM4 again. This one touches
    // nothing before OK, so the port saved is the one the dialog itself displays.
    dialogs.onModal = [this](QDialog& dialog) {
        dialog.show();
        EXPECT_EQ(setCom()->ComboBox1->currentText(), QStringLiteral("COM2"));
        QTest::mouseClick(setCom()->OK, Qt::LeftButton);
        return dialog.result();
    };
    form()->SetCom2->trigger();
    EXPECT_EQ(setCom()->ComPortNumber, 2);
    EXPECT_EQ(sendAndGetPort(), WithDefaultDevices(std::string("/dev/ttyS1")));
}

// The field beside the COM1..COM8 menu takes a device as this platform writes one (on Windows a
// COM port above COM8, where USB adapters land) and maps COM1 to it; what is no device there is
// refused with that platform's words.
TEST_F(SetComTest, TypedDeviceIsMappedAsThePlatformWritesIt) {
    struct Row {
        const char* typed;
        const char* refusal; // empty: mapped
    };
#ifdef _WIN32
    const Row rows[] = {{"COM12", ""},
                        {"\\\\.\\COM40", ""},
                        {"/dev/ttyUSB0",
                         "Write a network port as tcp://HOST:PORT or rfc2217://HOST:PORT, a device "
                         "as its COM name (COM12, or \\\\.\\COM12)."}};
#else
    const Row rows[] = {{"/dev/ttyUSB5", ""},
                        {"COM12", "Write a network port as tcp://HOST:PORT or rfc2217://HOST:PORT, "
                                  "a device as its full path (/dev/...)."}};
#endif
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        dialogs.shown.clear();
        // Capturing by reference is fine here, since the handler runs inside the trigger() call of
        // the same pass and is replaced on the next one.
        dialogs.onModal = [&](QDialog& dialog) {
            dialog.show();
            // The field is made when the dialog is first opened, so it can only be reached from
            // inside the handler. It is cleared because the dialog is reused and may still hold
            // the previous row's text.
            setCom()->NetworkName->clear();
            setCom()->NetworkName->setFocus();
            QTest::keyClicks(setCom()->NetworkName, QString::fromUtf8(row.typed));
            QTest::keyClick(setCom()->NetworkName, Qt::Key_Return);
            // A refused name is left with the close box, which saves nothing.
            if (*row.refusal == '\0')
                QTest::mouseClick(setCom()->OK, Qt::LeftButton);
            else
                dialog.close();
            return dialog.result();
        };
        // Taken afresh for each row: by the second row the file already holds the first row's
        // mapping, and a refused name must leave that in place.
        const QByteArray before = readIni();
        form()->SetCom2->trigger();
        const auto messages = dialogs.texts(ui::RecordingDialogs::Kind::Message);
        if (*row.refusal == '\0') {
            EXPECT_TRUE(messages.empty());
            EXPECT_NE(readIni().indexOf(QByteArray("COM1=") + row.typed), -1)
                << readIni().constData();
            // The typed name is compared as it stands, because a mapped COM1 opens exactly that
            // device and not the platform's default one.
            EXPECT_EQ(sendAndGetPort(), row.typed);
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0],
                      QStringLiteral("Not a network port or device path: %1").arg(row.typed));
            EXPECT_EQ(dialogs.lastDetail, QString::fromUtf8(row.refusal));
            EXPECT_EQ(readIni(), before);
        }
    }
}

TEST_F(SetComTest, UnwritableIniKeepsTheNewPortAndTheDialogOpen) {
    const QString unwritable = folder.filePath(QStringLiteral("gone/counter-display.INI"));
    start(unwritable);
    // The start dialog keeps the main window disabled until it is closed, and with no readable
    // settings file it does come up.
    forms.functionSelectfrm->close();
    chooseFromMenu(5, true);
    // The first entry is the dialog's own opening and the second is the failed save. Position 5 is
    // COM6, which stays in effect in memory, so the command after closing opens /dev/ttyS5
    // although nothing was saved.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, Kind::Exception);
    EXPECT_TRUE(IsWriteFailure(dialogs.shown[1].text, unwritable))
        << dialogs.shown[1].text.toStdString();
    EXPECT_TRUE(setCom()->isVisible());
    EXPECT_EQ(setCom()->ComPortNumber, 6);
    setCom()->close();
    EXPECT_EQ(sendAndGetPort(), WithDefaultDevices(std::string("/dev/ttyS5")));
}

#ifndef _WIN32
// Something where the settings file should be that cannot be read: the start goes on with the
// defaults without waiting on it, but no command goes to a default device the file may map
// elsewhere: each fails its open with the reason. Saving is refused, leaving it in place.
TEST_F(SetComTest, FifoInPlaceOfTheIniNeitherHangsNorIsReplaced) {
    // A plain open of a FIFO for reading blocks until some process opens it for writing, and none
    // does here, so a start that tried it would never return.
    ASSERT_EQ(mkfifo(iniPath().toLocal8Bit().constData(), 0644), 0);
    start();
    forms.functionSelectfrm->close();
    EXPECT_EQ(setCom()->ComboBox1->currentText(), QStringLiteral("COM1"));
    const QString unreadable = QStringLiteral("the settings file '") + iniPath() +
                               QStringLiteral("' cannot be read (not a regular file)");
    // The empty string says that no device was opened at all; the command ends in one error box
    // with the reason as its detail, and no byte is written.
    EXPECT_EQ(sendAndGetPort(), "");
    EXPECT_EQ(dialogs.texts(Kind::ErrorYes).size(), 1u);
    EXPECT_EQ(dialogs.lastDetail, unreadable);
    EXPECT_EQ(device.written, "");
    chooseFromMenu(2, true);
    EXPECT_EQ(dialogs.texts(Kind::Exception),
              std::vector<QString>{QStringLiteral("Unable to write to ") + iniPath() +
                                   QStringLiteral(" (not a regular file)")});
    EXPECT_TRUE(setCom()->isVisible());
    setCom()->close();
    // Picking COM3 does not lift the block: as long as the file cannot be read, commands for the
    // newly chosen port fail with the same reason.
    EXPECT_EQ(sendAndGetPort(), "");
    EXPECT_EQ(dialogs.lastDetail, unreadable);
    struct stat info {};
    // lstat looks at the path itself without following a link, so a save that had put a regular
    // file or a link in the FIFO's place would be noticed.
    ASSERT_EQ(lstat(iniPath().toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}
#endif

} // namespace
} // namespace cd::test
