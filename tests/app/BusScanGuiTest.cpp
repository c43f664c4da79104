#include "app/BusScanView.h"
#include "app/StatusText.h"
#include "app/TrafficView.h"
#include "core/port/SerialDevicePosix.h"
#include "tests/support/Keys.h"
#include "tests/support/ToolOnSimulator.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace cd {
namespace {

using test::Press;
namespace keys = test::keys;

// The whole tool with its COM3 on a 9600-baud simulated line with a few boards on it.
class BusScanGuiTest : public test::ToolOnSimulator {
protected:
    void SetUp() override {
        ASSERT_FALSE(line.tty().empty());
        ToolOnSimulator::SetUp();
        ProfileFile(folder.filePath(QStringLiteral("counter-display.INI")).toStdString())
            .WriteString("Ports", "COM3", line.tty());
        forms.Form1->BoardsOnTheBus1->trigger();
        view = forms.Form1->BusScanWindow;
        ASSERT_NE(view, nullptr);
        test::Activate(view);
    }

    std::vector<QString> column0() const {
        std::vector<QString> ids;
        for (int row = 0; row < view->Table->rowCount(); ++row)
            ids.push_back(view->Table->item(row, 0)->text());
        return ids;
    }

    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // visualRect gives viewport coordinates, so the click below must go to the viewport and
        // not to the table, whose origin includes the headers.
        const QRect cell = view->Table->visualRect(view->Table->model()->index(row, 1));
        QTest::mouseClick(view->Table->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

    test::Simulator line{BOARDSIM_PATH,
                         {"--baud", "9600", "--ids", "03,1A,2F", "--turnaround", "5"}};
    BusScanView* view = nullptr;
};

TEST_F(BusScanGuiTest, KeysStartTheScanAndChooseTheBoardInThePanel) {
    ASSERT_EQ(QApplication::focusWidget(), view->IdsEdit);
    EXPECT_FALSE(view->Progress->isTextVisible()) << "a count before any scan";
    Press(keys::CtrlA);
    Press({test::Char('0'), test::Char('0'), test::Char('-'), test::Char('3'), test::Char('f')});
    Press(keys::Enter); // runs the scan; the window stays alive meanwhile
    EXPECT_TRUE(view->Progress->isTextVisible());
    EXPECT_EQ(view->Progress->text(), QStringLiteral("64 of 64 IDs"));

    EXPECT_EQ(column0(), (std::vector<QString>{"03", "1A", "2F"}));
    EXPECT_TRUE(view->Summary->text().startsWith("3 boards answered of 64 IDs in "))
        << view->Summary->text().toStdString();
    EXPECT_EQ(view->Progress->value(), 64);
    EXPECT_EQ(forms.Form1->StatusMessage->FullText(),
              "SCAN 3 boards answered of 64 IDs on " + QString::fromStdString(line.tty()));
    EXPECT_TRUE(dialogs.shown.empty());

    // The table has the keyboard: Down to the second board, Enter chooses it.
    ASSERT_EQ(QApplication::focusWidget(), view->Table);
    QComboBox* list = forms.Form1->GroupBox4->ComboBox5;
    Press(keys::Down);
    Press(keys::Enter);
    EXPECT_EQ(list->currentText(), "1A");
    EXPECT_TRUE(view->isVisible());

    const QRect third = view->Table->visualRect(view->Table->model()->index(2, 0));
    // A double-click as the window system delivers it: a click, then the double-click event.
    QTest::mouseClick(view->Table->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    QTest::mouseDClick(view->Table->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    EXPECT_EQ(list->currentText(), "2F");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(BusScanGuiTest, CopyAndSaveTakeTheSelectedBoardsOrAll) {
    view->IdsEdit->setText("00-2F");
    QTest::mouseClick(view->StartButton, Qt::LeftButton);
    ASSERT_EQ(view->Table->rowCount(), 3);

    // Nothing selected: every board.
    view->Table->clearSelection();
    QTest::mouseClick(view->CopyButton, Qt::LeftButton);
    const QString all = QApplication::clipboard()->text();
    EXPECT_TRUE(all.startsWith("id,count,brightness,reply_ms,attempts\n03,0.00,100%,"))
        << all.toStdString();
    EXPECT_EQ(all.count('\n'), 4);

    // Click and Shift-click select a run of rows; Ctrl+C copies them.
    clickRow(1);
    clickRow(2, Qt::ShiftModifier);
    EXPECT_EQ(view->SelectedIds(), (std::vector<int>{0x1A, 0x2F}));
    view->Table->setFocus();
    Press(keys::CtrlC);
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(
        "id,count,brightness,reply_ms,attempts\n1A,0.00,100%,"));
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 3);

    Press(keys::CtrlA);
    EXPECT_EQ(view->SelectedIds().size(), 3u);
    clickRow(0);
    const QString path = folder.filePath("boards.csv");
    view->AskSavePath = [&](QWidget*) { return path; };
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.startsWith("id,count,brightness,reply_ms,attempts\n03,0.00,100%,"))
        << text.toStdString();
    EXPECT_EQ(text.count('\n'), 2);

    // A place that cannot be written: a message, and nothing lost.
    view->AskSavePath = [&](QWidget*) { return folder.filePath("no-such-folder/boards.csv"); };
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(view->Table->rowCount(), 3);
}

TEST_F(BusScanGuiTest, BadIdListIsRefusedAndSendsNothing) {
    view->IdsEdit->setText("00-1G");
    QTest::mouseClick(view->StartButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(view->Table->rowCount(), 0);
    EXPECT_EQ(view->IdsEdit->text(), "00-1G");
    // Not even the valid 00 at the start of the range was sent: the list is checked as a whole
    // before the first frame.
    EXPECT_EQ(line.drain(300), std::vector<std::string>{});
}

TEST_F(BusScanGuiTest, CancelMidScanFreesThePortAtOnce) {
    // If the timer never gets as far as reading the bar, this stays -1 and the ASSERT_GT below
    // fails.
    int doneAtCancel = -1;
    bool portFree = false;
    // A whole bus takes seconds; the click comes while it runs, as a user's would.
    QTimer::singleShot(600, view, [&] {
        // A failed ASSERT leaves only this lambda, not the test.
        ASSERT_TRUE(view->Scanning());
        EXPECT_FALSE(view->StartButton->isEnabled());
        doneAtCancel = view->Progress->value();
        QTest::mouseClick(view->CancelButton, Qt::LeftButton);
    });
    // The timer above is armed first because its lambda has to run inside this call.
    QTest::mouseClick(view->StartButton, Qt::LeftButton);
    // The click has returned: the port must be closed now, not later.
    PosixSerialDevice other;
    std::string error;
    portFree = other.open(line.tty(), 9600, error) >= 0;
    other.close();
    EXPECT_TRUE(portFree) << error;

    EXPECT_FALSE(view->Scanning());
    ASSERT_GT(doneAtCancel, 0);
    // The ID being asked at the moment of the click may still be counted: a cancel at 12 may end
    // at 12 or 13.
    EXPECT_LE(view->Progress->value(), doneAtCancel + 1);
    EXPECT_TRUE(view->Summary->text().startsWith("Cancelled after "))
        << view->Summary->text().toStdString();
    EXPECT_TRUE(view->StartButton->isEnabled());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(BusScanGuiTest, EscapeDuringTheScanStopsItAndThenCloses) {
    // One key press must do both, stop the scan and close the window, with no second Escape.
    QTimer::singleShot(400, view, [&] { Press(keys::Escape); });
    QTest::mouseClick(view->StartButton, Qt::LeftButton);
    EXPECT_FALSE(view->Scanning());
    EXPECT_FALSE(view->isVisible());
    PosixSerialDevice other;
    std::string error;
    EXPECT_GE(other.open(line.tty(), 9600, error), 0) << error;
}

// Escape in the middle: the status bar and the traffic view say the scan was cancelled, however
// many boards answered before it.
TEST_F(BusScanGuiTest, EscapeIsReportedAsCancelledEverywhere) {
    forms.Form1->Traffic1->trigger();
    TrafficView* traffic = forms.Form1->TrafficWindow;
    ASSERT_NE(traffic, nullptr);
    test::Activate(view);
    // After board 03 has answered: the run must not read as acknowledged.
    QTimer::singleShot(600, view, [&] {
        EXPECT_GT(view->Progress->value(), 3);
        Press(keys::Escape);
    });
    Press(keys::Enter);
    ASSERT_FALSE(view->Scanning());
    const QString summary = view->Summary->text();
    ASSERT_TRUE(summary.startsWith("Cancelled after ")) << summary.toStdString();
    const QString howFar = summary.section(QLatin1Char(':'), 0, 0).mid(10); // "after 67 of 256 IDs"

    const QString status = forms.Form1->StatusMessage->FullText();
    EXPECT_EQ(status, "SCAN cancelled " + howFar + " on " + QString::fromStdString(line.tty()));
    EXPECT_TRUE(traffic->Text().endsWith("  outcome: cancelled " + howFar + "\n"))
        << traffic->Text().right(200).toStdString();
    EXPECT_FALSE(traffic->Text().contains("acknowledged"));
}

// Boards that answer 60 ms after each query, beyond the default window of 30 ms.
class BusScanLateGuiTest : public test::ToolOnSimulator {
protected:
    void SetUp() override {
        ASSERT_FALSE(line.tty().empty());
        ToolOnSimulator::SetUp();
        ProfileFile(folder.filePath(QStringLiteral("counter-display.INI")).toStdString())
            .WriteString("Ports", "COM3", line.tty());
        forms.Form1->BoardsOnTheBus1->trigger();
        view = forms.Form1->BusScanWindow;
        ASSERT_NE(view, nullptr);
        test::Activate(view);
    }

    test::Simulator line{BOARDSIM_PATH,
                         {"--baud", "9600", "--ids", "03,04,05", "--turnaround", "60"}};
    BusScanView* view = nullptr;
};

// The first late reply widens the window; the summary says so, with the window the scan ended on.
TEST_F(BusScanLateGuiTest, LateRepliesWidenTheWindowAndTheSummarySaysSo) {
    view->IdsEdit->setText("02-06");
    QTest::mouseClick(view->StartButton, Qt::LeftButton);
    ASSERT_EQ(view->Table->rowCount(), 3);
    const QString summary = view->Summary->text();
    const QString widened = QStringLiteral("\nReplies came late: the window was widened to ");
    EXPECT_TRUE(summary.startsWith("3 boards answered of 5 IDs in ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(widened)) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(" ms.")) << summary.toStdString();
    EXPECT_EQ(view->WindowEdit->value(), 30) << "the user's setting is left as it was";
    EXPECT_TRUE(dialogs.shown.empty());
    // The two lines of the summary fit the window once its layout has caught up.
    QCoreApplication::processEvents();
    EXPECT_GE(view->Summary->height(), 2 * view->Summary->fontMetrics().lineSpacing());
    if (const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR"); !out.isEmpty())
        view->grab().save(out + QStringLiteral("/bus-scan-widened.png"));
}

} // namespace
} // namespace cd
