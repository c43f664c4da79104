/*
 * Starts commands through the real buttons against a scripted device and a fake clock, then
 * compares the status bar and the traffic view with literal text. A test picks the board and value
 * in the combo boxes, sets the device's replies or failure, and clicks. The callbacks on the
 * device, clock and dialogs let it look at the window in the middle of a command, and the final
 * state is read once the click has returned. The tests of Save As either replace the view's path
 * question or drive the real file dialog from a timer.
 */
#include "StatusRfFixture.h"
#include "tests/support/DefaultDevicesQt.h"

#include "app/StatusText.h"
#include "app/TrafficView.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <functional>

namespace cd::test {
namespace {

// The status bar and the traffic view after commands started with the real buttons.
class TrafficGuiTest : public StatusRfFixture {
protected:
    // The base SetUp comes first because it starts the tool, and form() is needed to reach the
    // traffic log. The wall clock then stands still at one moment, so the time pane and the
    // heading of a record can be compared literally; the millisecond offsets inside a record still
    // advance.
    void SetUp() override {
        StatusRfFixture::SetUp();
        form()->Traffic().setWallClock([] { return LocalTime{2026, 12, 16, 4, 35, 12, 345}; });
    }

    // The texts come in panel order: time, port, board, for example "04:35:12", "COM1", "ID 1A".
    QStringList panes() const {
        QStringList texts;
        for (QLabel* pane : forms.Form1->StatusPanels)
            texts << pane->text();
        return texts;
    }
    // Reads the full message, not the label's text(), which may be shortened to fit the window.
    QString message() const { return forms.Form1->StatusMessage->FullText(); }

    // Clicks Save As with the real dialog and plays the user's part in it once it is up; a
    // dialog still open after 20 s is closed, so the test cannot hang. Whether the user acted.
    static bool saveWithRealDialog(TrafficView* view,
                                   const std::function<void(QFileDialog&)>& user) {
        // Stays false if no file dialog came up, which is how a caller tells that its part was not
        // played.
        bool answered = false;
        QTimer poll;
        // The click below blocks in the dialog's own event loop, so the user's part has to run
        // from a timer that fires inside that loop. Ticks before the dialog is the active modal
        // widget do nothing.
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || answered)
                return;
            // Set before the user's part runs, because simulated keys can process events and let
            // this timer fire again; the part must be played only once.
            answered = true;
            user(*dialog);
        });
        poll.start(20);
        QTimer safety;
        safety.setSingleShot(true);
        // Closes whatever modal widget is active, not just a file dialog, so an unexpected message
        // box cannot block the test either. The result does not change: it still says whether the
        // user's part was started.
        QObject::connect(&safety, &QTimer::timeout, &safety, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        safety.start(20000);
        // Returns only after the dialog has closed, so both timers must be running by now. The
        // lambdas hold references to locals of this function, which outlive the click.
        QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
        return answered;
    }
};

TEST_F(TrafficGuiTest, StatusBarIsEmptyUntilACommandRuns) {
    // The three panes exist from the start and are blank, so a missing pane fails here as well as
    // a filled one.
    EXPECT_EQ(panes(), (QStringList{"", "", ""}));
    EXPECT_EQ(message(), QString());
}

TEST_F(TrafficGuiTest, StatusBarSaysASentFrameWentOut) {
    // The index is the board number: 0x1A appears as two hex digits in both the frame and the ID
    // pane.
    up()->ComboBox5->setCurrentIndex(0x1A);
    click(up()->BitBtn1);
    EXPECT_EQ(device.written, "<STX><1A><IN><ETX>");
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 1A"}));
    // The pane keeps the port name COM1, while the message names the device that the port stands
    // for.
    EXPECT_EQ(message(), WithDefaultDevices(QStringLiteral("INC sent on /dev/ttyS0")));
    EXPECT_TRUE(dialogs.shown.empty()); // a plain frame still shows nothing else
}

TEST_F(TrafficGuiTest, StatusBarSaysAnAcknowledgementOnTheThirdAttempt) {
    dlg()->ComboBox5->setCurrentIndex(5);
    dlg()->ComboBox6->setCurrentIndex(1);
    // Answers go by frame index: frames 0 and 1 get silence and frame 2 gets the acknowledgement
    // of board 05. That makes three frames, and the message counts the same three attempts.
    replies({"", "", "ACK05"});
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    EXPECT_EQ(device.frames.size(), 3u);
    // The padding spaces are part of the box's text and are compared too.
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("     Set Frequency OK     ")});
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 05"}));
    EXPECT_EQ(message(), WithDefaultDevices(QStringLiteral(
                             "RF FREQUENCY acknowledged after 3 attempts on /dev/ttyS0")));
}

TEST_F(TrafficGuiTest, StatusBarSaysASilentBoardGaveNoReplyByTheTimeTheMessageShows) {
    dlg()->ComboBox4->setCurrentIndex(0x0B);
    QString atMessage;
    // Takes the message at the moment the box is shown. Reading it only after press() would also
    // pass if the status bar were updated after the user had dismissed the box.
    dialogs.onShow = [this, &atMessage] { atMessage = message(); };
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("      Fail to Get Status      ")});
    EXPECT_EQ(atMessage,
              WithDefaultDevices(QStringLiteral("STATUS no reply after 5 attempts on /dev/ttyS0")));
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 0B"}));
}

TEST_F(TrafficGuiTest, StatusBarSaysWhyThePortDidNotOpen) {
    device.failOpen = true;
    click(up()->BitBtn2);
    // Stops the test here if no box was shown, since the next line reads the first element.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral(" Open Com Error "));
    // No board was chosen in this test, so the pane shows the initial board, 00. The panes are
    // filled even though no frame could go out.
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 00"}));
    EXPECT_EQ(message(), WithDefaultDevices(
                             QStringLiteral("RESET: Open Com Error: /dev/ttyS0: no such device")));
}

// From the press on, before the port is even open: what goes out and where, and a busy cursor
// until the command has ended.
TEST_F(TrafficGuiTest, StatusBarSaysACommandIsGoingOutAtOnceWithABusyCursor) {
    up()->ComboBox5->setCurrentIndex(0x1A);
    QString atOpen;
    QStringList panesAtOpen;
    bool busyAtOpen = false;
    // Runs while the port is being opened, so it sees what the user sees before any byte is
    // written.
    device.onOpen = [&] {
        atOpen = message();
        panesAtOpen = panes();
        // overrideCursor() is null when no override is set, so it is tested before its shape is
        // read.
        busyAtOpen = QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::BusyCursor;
    };
    click(up()->BitBtn1);
    // Until the port is open the message names the port; the device name appears only in the final
    // message.
    EXPECT_EQ(atOpen, QStringLiteral("INC: sending on COM1..."));
    EXPECT_EQ(panesAtOpen, (QStringList{"04:35:12", "COM1", "ID 1A"}));
    EXPECT_TRUE(busyAtOpen);
    EXPECT_EQ(message(), WithDefaultDevices(QStringLiteral("INC sent on /dev/ttyS0")));
    // Qt keeps override cursors on a stack, so null proves that each one set by the command was
    // also taken off.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // A command that waits keeps the busy cursor and the message while it waits.
    dlg()->ComboBox4->setCurrentIndex(0x0B);
    QString whileWaiting;
    bool busyWhileWaiting = false;
    // Called for each wait of the command. Only the first is recorded, so later waits cannot
    // overwrite what was seen while the command was still at its start.
    clock.onWait = [&](int) {
        if (!whileWaiting.isEmpty())
            return;
        whileWaiting = message();
        busyWhileWaiting = QApplication::overrideCursor() &&
                           QApplication::overrideCursor()->shape() == Qt::BusyCursor;
    };
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    EXPECT_EQ(whileWaiting, QStringLiteral("STATUS: sending on COM1..."));
    EXPECT_TRUE(busyWhileWaiting);
    EXPECT_EQ(message(),
              WithDefaultDevices(QStringLiteral("STATUS no reply after 5 attempts on /dev/ttyS0")));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A long device path gives way in the middle; the reason the port did not open stays whole.
TEST_F(TrafficGuiTest, StatusBarShortensTheDeviceAndKeepsTheReason) {
    const QByteArray path = "/home/technician/boards/hall-two/serial/by-id/"
                            "usb-Example_Serial_Adapter_A1B2C3D4E5-if00-port0";
    // Written after the tool has started, yet the message below must name this path: the new port
    // setting has to take effect without a restart.
    writeIni("[SELECT]\nshowwindow=0\n[Ports]\nCOM1=" + path + "\n");
    device.failOpen = true;
    click(up()->BitBtn2);
    // The full text keeps the whole path; only the label's visible text is shortened.
    EXPECT_EQ(message(), QStringLiteral("RESET: Open Com Error: ") + QString::fromUtf8(path) +
                             QStringLiteral(": no such device"));
    const QString shown = form()->StatusMessage->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("RESET: Open Com Error: /")))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(": no such device"))) << shown.toStdString();
    // U+2026 is the ellipsis that stands for the part cut out of the path. With the checks on both
    // ends it shows that the cut lies in the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Measured with the label's own font, so the limit holds whatever font the platform supplies.
    EXPECT_LE(form()->StatusMessage->fontMetrics().horizontalAdvance(shown),
              form()->StatusMessage->contentsRect().width());
}

// An open view shows a command's lines as they happen, not only when it has ended.
TEST_F(TrafficGuiTest, TrafficViewShowsTheLinesWhileTheCommandWaits) {
    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    dlg()->ComboBox4->setCurrentIndex(0x0B);
    QString atOpen;
    // The heading is logged before the port is opened and the "open" line only afterwards, so at
    // this point the view holds the heading alone.
    device.onOpen = [&] { atOpen = view->Text(); };
    QString atFirstPause;
    // The first wait seen here comes after the first read has timed out, so the text already ends
    // with the 2000 ms line. Later waits are ignored.
    clock.onWait = [&](int) {
        if (atFirstPause.isEmpty())
            atFirstPause = view->Text();
    };
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    EXPECT_EQ(atOpen, QStringLiteral("2026-12-16 04:35:12.345  COM1  STATUS board 0B\n"));
    EXPECT_EQ(atFirstPause,
              WithDefaultDevices(QStringLiteral("2026-12-16 04:35:12.345  COM1  STATUS board 0B\n"
                                                "       0 ms  open /dev/ttyS0\n"
                                                "       0 ms  attempt 1\n"
                                                "       0 ms  write \"<ID0B><QA>12<E>\"\n"
                                                "    2000 ms  read  nothing (timed out)\n")));
    // A silent attempt takes 2000 ms of reading and a 450 ms pause, 2450 ms together. The fifth
    // write is therefore at 4 x 2450 = 9800 ms, its read ends at 11800 ms, and the pause after it
    // puts the close at 12250 ms.
    EXPECT_TRUE(view->Text().endsWith(QStringLiteral("    9800 ms  write \"<ID0B><QA>12<E>\"\n"
                                                     "   11800 ms  read  nothing (timed out)\n"
                                                     "   12250 ms  close\n"
                                                     "  outcome: no reply after 5 attempts\n")))
        << view->Text().toStdString();
    // Shown() counts commands, not lines or attempts: five attempts of one command are one entry.
    EXPECT_EQ(view->Shown(), 1u);
}

// Open or opened again, the view holds the last 1,000 commands, as the log does.
TEST_F(TrafficGuiTest, TrafficViewHoldsTheSameCommandsOpenAsReopened) {
    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    // 150 more than the log holds, so commands 0 to 149 must drop out of the open view as well as
    // out of the log.
    const int commands = static_cast<int>(TrafficLog::kCapacity) + 150;
    for (int i = 0; i < commands; ++i) {
        // The board list has entries 0 to 255, so the index wraps. Command 150 goes to index 150,
        // which is 96 in hex, the board expected in the first heading.
        up()->ComboBox5->setCurrentIndex(i % 256);
        up()->BitBtn1->click();
    }
    EXPECT_EQ(view->Shown(), TrafficLog::kCapacity);
    const QString open = view->Text();
    // The oldest left is command 150, to board 96.
    EXPECT_TRUE(open.startsWith(QStringLiteral("2026-12-16 04:35:12.345  COM1  INC board 96\n")))
        << open.left(200).toStdString();
    // One outcome line for each command kept: dropping old commands must remove whole records and
    // leave no stray lines behind.
    EXPECT_EQ(open.count(QStringLiteral("outcome: sent")), static_cast<int>(TrafficLog::kCapacity));
    view->close();
    form()->Traffic1->trigger();
    // While open, the view grew line by line and dropped old commands itself; reopened, it must
    // show exactly the same text.
    EXPECT_EQ(view->Text(), open);
}

// With no traffic yet the view says what it will show, and there is nothing to save.
TEST_F(TrafficGuiTest, TrafficViewWithoutTrafficSaysSoAndSavesNothing) {
    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Memo->placeholderText(),
              QStringLiteral("No traffic yet. Every command sent from now on shows here as it "
                             "goes over the line: its frames, the reply bytes and the outcome."));
    EXPECT_FALSE(view->SaveAsButton->isEnabled());
    bool asked = false;
    // Stands in for the file dialog and notes whether it was asked for. The empty path it returns
    // means a cancel.
    view->AskSavePath = [&asked](QWidget*) {
        asked = true;
        return QString();
    };
    view->SaveAsClick(); // as Alt+S would, were the button not disabled
    EXPECT_FALSE(asked);
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("There is no traffic to save yet.")});
    // The settings file is the only one in the test's folder, so nothing was saved.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"counter-display.INI"});

    // The view is still open: the first command has to enable the button without a reopening.
    click(up()->BitBtn1);
    EXPECT_TRUE(view->SaveAsButton->isEnabled());
}

// One case of the save dialog: what is typed, which filter is chosen, and the exact file name
// expected on disk. `name` becomes the last part of the test's name.
struct SuffixRow {
    const char* name;
    const char* typed;
    bool allFiles; // the "All files" filter chosen
    const char* saved;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of SuffixRow; without
// it a failure would print the raw bytes of the row.
void PrintTo(const SuffixRow& row, std::ostream* os) {
    *os << row.name;
}

class TrafficSaveSuffixTest : public TrafficGuiTest,
                              public ::testing::WithParamInterface<SuffixRow> {};

// The real save dialog, typed into: a name without an extension gets the text filter's ".txt".
TEST_P(TrafficSaveSuffixTest, TypedNameGetsTheFiltersExtension) {
    const SuffixRow& row = GetParam();
    click(up()->BitBtn1);
    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    // An ASSERT in this lambda leaves only the lambda. The dialog then stays up until the 20 s
    // timer closes it, and the test goes on after the call.
    const bool answered = saveWithRealDialog(view, [&](QFileDialog& dialog) {
        if (row.allFiles) {
            // "fileTypeCombo" and "fileNameEdit" are object names inside Qt's own widget file
            // dialog. A native system dialog has no such children, and the lookup would return
            // null.
            auto* filters = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(filters, nullptr);
            filters->setFocus();
            // A key press makes the combo box emit its activated signal, which setCurrentIndex()
            // does not, so the dialog reacts as it does to a real choice.
            QTest::keyClick(filters, Qt::Key_Down); // as the user picks it
            ASSERT_EQ(filters->currentText(), QStringLiteral("All files (*)"));
        }
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // A full path, so the file lands in the test's folder wherever the dialog opened.
        name->setText(folder.filePath(QString::fromUtf8(row.typed)));
        QTest::keyClick(name, Qt::Key_Return);
    });
    ASSERT_TRUE(answered);
    // Opened by its exact expected name: "hall-two" with the text filter must exist as
    // "hall-two.txt", but with "All files" as plain "hall-two".
    QFile saved(folder.filePath(QString::fromUtf8(row.saved)));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << row.saved;
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), view->Text());
    EXPECT_TRUE(messages().empty());
}

// The save dialog opens in the user's Documents, not in the folder the tool was started from
// (the install folder, from the Start menu); without Documents, in the home folder.
TEST_F(TrafficGuiTest, SaveDialogOpensInDocuments) {
#ifdef _WIN32
    // The user's own Documents folder, as the shell names it (Wine makes one in its prefix).
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir(documents).exists()) << documents.toStdString();
    // If Documents were the current folder, the test could not tell the two apart.
    ASSERT_NE(QDir(documents), QDir::current());
#else
    // A home of the test's own, first without a Documents folder.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // Qt takes the home folder from HOME, and the place of Documents from a user-dirs file under
    // XDG_CONFIG_HOME. Both are redirected, so the settings of whoever runs the test have no
    // influence.
    qputenv("HOME", folder.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    EXPECT_EQ(QDir(TrafficView::SaveFolder()), QDir(folder.path()));
    // Created only after the check above, so the fall-back to home and the normal case are tested
    // in one run.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Documents")));
    const QString documents = folder.filePath(QStringLiteral("Documents"));
#endif
    // Save As is disabled while there is no traffic, so a command must run before the dialog can
    // be opened.
    click(up()->BitBtn1);
    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    QString opened;
    saveWithRealDialog(view, [&](QFileDialog& dialog) {
        // Read before anything is typed or chosen, so it is the folder the dialog started in.
        opened = dialog.directory().absolutePath();
        dialog.reject();
    });
#ifndef _WIN32
    qputenv("HOME", home);
    // qgetenv() gives a null array for a variable that was not set. Putting that back as an empty
    // string would leave it set, so it is removed instead.
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
#endif
    EXPECT_EQ(QDir(opened), QDir(documents)) << opened.toStdString();
    EXPECT_TRUE(messages().empty());
}

// The rows cover a bare name, a name with its own extension, which must stay as typed, and a bare
// name under "All files", which gets no extension.
INSTANTIATE_TEST_SUITE_P(
    Table, TrafficSaveSuffixTest,
    ::testing::Values(SuffixRow{"NoExtension", "hall-two", false, "hall-two.txt"},
                      SuffixRow{"OwnExtension", "hall-two.log", false, "hall-two.log"},
                      SuffixRow{"AllFilesAddsNone", "hall-two", true, "hall-two"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrafficGuiTest, TrafficViewListsEveryFrameAndReplyByteAndSavesThemAsText) {
    EXPECT_TRUE(form()->TrafficWindow.isNull()); // off until asked for
    dlg()->ComboBox5->setCurrentIndex(0x1A);
    dlg()->ComboBox6->setCurrentIndex(1);
    // Each reply byte takes 3 ms. Attempt 2 writes at 2450 ms, and its read line carries the time
    // of the first byte, 2453. Five bytes end at 2465, and the 450 ms pause puts attempt 3 at
    // 2915. The accepted reply has no pause after it: 2915 + 15 gives the close at 2930.
    device.replyByteDelayMs = 3;
    // Silence, then an acknowledgement from board 1B, then one from board 1A. The second does not
    // count because the command went to 1A, yet its bytes must still be listed.
    replies({"", "ACK1B", "ACK1A"});
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    up()->ComboBox5->setCurrentIndex(0x1A);
    click(up()->BitBtn1);
    // Nothing reached the disk meanwhile.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"counter-display.INI"});

    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible());
    // Both records were made before the view existed, so it has to fill itself from the log.
    // Offsets start again at 0 for each command, and the headings are equal because the wall clock
    // stands still.
    const QString expected =
        WithDefaultDevices(QStringLiteral("2026-12-16 04:35:12.345  COM1  RF FREQUENCY board 1A\n"
                                          "       0 ms  open /dev/ttyS0\n"
                                          "       0 ms  attempt 1\n"
                                          "       0 ms  write \"<ID1A><F1>75<E>\"\n"
                                          "    2000 ms  read  nothing (timed out)\n"
                                          "    2450 ms  attempt 2\n"
                                          "    2450 ms  write \"<ID1A><F1>75<E>\"\n"
                                          "    2453 ms  read  \"ACK1B\"  (5 bytes)\n"
                                          "    2915 ms  attempt 3\n"
                                          "    2915 ms  write \"<ID1A><F1>75<E>\"\n"
                                          "    2918 ms  read  \"ACK1A\"  (5 bytes)\n"
                                          "    2930 ms  close\n"
                                          "  outcome: acknowledged after 3 attempts\n"
                                          "2026-12-16 04:35:12.345  COM1  INC board 1A\n"
                                          "       0 ms  open /dev/ttyS0\n"
                                          "       0 ms  write \"<STX><1A><IN><ETX>\"\n"
                                          "       0 ms  close\n"
                                          "  outcome: sent\n"));
    EXPECT_EQ(view->Text(), expected);

    // A command while the view is open joins it.
    click(up()->BitBtn2);
    EXPECT_TRUE(view->Text().endsWith(QStringLiteral("write \"<STX><1A><RE><ETX>\"\n"
                                                     "       0 ms  close\n"
                                                     "  outcome: sent\n")));

    const QString path = folder.filePath(QStringLiteral("traffic.txt"));
    // Answers the path question directly, so no dialog opens and the click returns once the file
    // is written.
    view->AskSavePath = [&path](QWidget*) { return path; };
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), view->Text());
    EXPECT_EQ(messages().size(), 1u); // the RF box only: the save said nothing

    // The text area has the focus, so this checks that Escape still reaches the window and closes
    // it.
    view->Memo->setFocus();
    QTest::keyClick(view->Memo, Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());

    // Commands while it is closed are there when it opens again.
    click(up()->BitBtn1);
    form()->Traffic1->trigger();
    // RF FREQUENCY, INC, RESET and the INC sent while the view was closed make four. The same
    // pointer is used throughout, so closing must hide the view and not delete it.
    EXPECT_EQ(view->Shown(), 4u);
    EXPECT_TRUE(view->Text().endsWith(QStringLiteral("write \"<STX><1A><IN><ETX>\"\n"
                                                     "       0 ms  close\n"
                                                     "  outcome: sent\n")));
}

TEST_F(TrafficGuiTest, SaveAsThatFailsSaysWhyAndACancelWritesNothing) {
    click(up()->BitBtn1);
    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    // An empty path means cancel: no box and no file may follow.
    view->AskSavePath = [](QWidget*) { return QString(); }; // the user cancelled
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"counter-display.INI"});

    // The parent folder does not exist, so the file cannot be opened for writing. The box must
    // give the plain message, and its detail must start with the full path.
    const QString path = folder.filePath(QStringLiteral("no such folder/traffic.txt"));
    view->AskSavePath = [&path](QWidget*) { return path; };
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    ASSERT_EQ(messages(), std::vector<QString>{QStringLiteral("The traffic could not be saved.")});
    EXPECT_TRUE(dialogs.lastDetail.startsWith(path + QStringLiteral(": ")))
        << dialogs.lastDetail.toStdString();
}

// Pictures of the status bar after commands and of the traffic view, for a person to look at;
// runs only when CD_SCREENSHOT_DIR names a folder.
TEST_F(TrafficGuiTest, Screenshots) {
    const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "CD_SCREENSHOT_DIR not set";
    QApplication::setFont(ui::FormFont());
    const auto save = [&](QWidget* widget, const char* name) {
        widget->grab().save(QDir(out).filePath(QString::fromLatin1(name)));
    };
    dlg()->ComboBox5->setCurrentIndex(0x1A);
    dlg()->ComboBox6->setCurrentIndex(1);
    device.replyByteDelayMs = 3;
    replies({"", "ACK1B", "ACK1A"});
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    save(form(), "status-bar-acknowledged.png");
    up()->ComboBox5->setCurrentIndex(0x1A);
    click(up()->BitBtn1);
    save(form(), "status-bar-sent.png");
    // A stable device name is long: the message keeps its lead and shortens the name.
    writeIni("[SELECT]\nshowwindow=0\n[Ports]\n"
             "COM1=/dev/serial/by-id/usb-Example_Serial_Adapter_A1B2C3-if00-port0\n");
    click(up()->BitBtn1);
    save(form(), "status-bar-long-device.png");
    device.failOpen = true;
    click(up()->BitBtn2);
    save(form(), "status-bar-open-failed.png");
    device.failOpen = false;
    // An adapter that hands back what it sends: the echo as echo, once whole and once spoilt.
    device.echo = ScriptedDevice::Echo::Same;
    // Answers every frame alike, whatever its index, with the acknowledgement of the board chosen
    // above.
    device.respond = [](int, const std::string&) { return std::string("ACK1A"); };
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    device.echo = ScriptedDevice::Echo::Damaged;
    // Five silent answers, one for each attempt, so the damaged echo is all that comes back and
    // the command runs to its end.
    replies({"", "", "", "", ""});
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    device.echo = ScriptedDevice::Echo::None;
    // Opened last, so the picture holds the records of all the commands above: the retries, the
    // failed opening and both kinds of echo.
    form()->Traffic1->trigger();
    ASSERT_NE(form()->TrafficWindow, nullptr);
    save(form()->TrafficWindow, "traffic-view.png");
}

} // namespace
} // namespace cd::test
