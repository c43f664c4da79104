// "Set Date and Time on the Selected Boards" in the boards-on-the-bus window, driven by keys and
// clicks against simulated boards on a pty.
#include "app/BoardClockSetter.h"
#include "app/BusScanView.h"
#include "core/port/SerialDevicePosix.h"
#include "tests/support/Keys.h"
#include "tests/support/ToolOnSimulator.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace cd {
namespace {

using test::Press;
namespace keys = test::keys;

const test::Key AltD{Qt::Key_D, Qt::AltModifier, QString(), "Alt+D"};

// The scan finds 03, 1A and 2F on one line; then COM3 is moved to a second line where 1A
// answers with another board's ID and 2F has gone silent, as after a board was swapped.
class BoardClockGuiTest : public test::ToolOnSimulator {
protected:
    void SetUp() override {
        ASSERT_FALSE(line.tty().empty());
        ASSERT_FALSE(changed.tty().empty());
        ToolOnSimulator::SetUp();
        mapCom3(line.tty());
        forms.Form1->BoardsOnTheBus1->trigger();
        view = forms.Form1->BusScanWindow;
        setter = forms.Form1->BusClockSetter;
        ASSERT_NE(view, nullptr);
        ASSERT_NE(setter, nullptr);
        test::Activate(view);
        // Summer time starts at 02:00 this night: each frame built one second after the last.
        setter->WallClock = [this] {
            const int s = 1 * 3600 + 59 * 60 + 58 + frames++;
            return LocalTime{2026, 3, 29, s / 3600, s / 60 % 60, s % 60};
        };
        view->IdsEdit->setText("00-2F");
        QTest::mouseClick(view->StartButton, Qt::LeftButton);
        ASSERT_EQ(view->Table->rowCount(), 3);
        mapCom3(changed.tty());
    }

    void mapCom3(const std::string& tty) {
        ProfileFile(folder.filePath(QStringLiteral("counter-display.INI")).toStdString())
            .WriteString("Ports", "COM3", tty);
    }

    // The date and time frames the second line received, as its log tells them.
    std::vector<std::string> clockFrames() {
        std::vector<std::string> lines;
        for (const std::string& l : changed.drain(300))
            if (l.find(" SC ") != std::string::npos)
                lines.push_back(l);
        return lines;
    }

    bool portFree() {
        PosixSerialDevice other;
        std::string error;
        const bool free = other.open(changed.tty(), 9600, error) >= 0;
        other.close();
        return free;
    }

    test::Simulator line{BOARDSIM_PATH, {"--ids", "03,1A,2F"}};
    test::Simulator changed{BOARDSIM_PATH,
                            {"--ids", "03,1A,2F", "--wrong-echo", "1A", "--silent", "2F"}};
    BusScanView* view = nullptr;
    BoardClockSetter* setter = nullptr;
    int frames = 0;
};

TEST_F(BoardClockGuiTest, ClickAndShiftClickSetTheChosenBoardsAndNameTheOneThatFailed) {
    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        const QRect cell = view->Table->visualRect(view->Table->model()->index(row, 1));
        QTest::mouseClick(view->Table->viewport(), Qt::LeftButton, modifiers, cell.center());
    };
    clickRow(0, Qt::NoModifier);
    clickRow(1, Qt::ShiftModifier);
    QTest::mouseClick(setter->SetClockButton, Qt::LeftButton);

    EXPECT_EQ(clockFrames(),
              (std::vector<std::string>{
                  "03 SC  date 2026-03-29 (day 01) time 01:59:58 -> ACK03",
                  "1A SC  date 2026-03-29 (day 01) time 01:59:59 -> ACK1B (wrong echo)",
                  "1A SC  date 2026-03-29 (day 01) time 02:00:00 -> ACK1B (wrong echo)",
                  "1A SC  date 2026-03-29 (day 01) time 02:00:01 -> ACK1B (wrong echo)",
                  "1A SC  date 2026-03-29 (day 01) time 02:00:02 -> ACK1B (wrong echo)",
                  "1A SC  date 2026-03-29 (day 01) time 02:00:03 -> ACK1B (wrong echo)",
              }));
    EXPECT_EQ(view->Summary->text().toStdString(),
              "Set the date and time on 1 of 2 boards; not acknowledged: 1A\n"
              "board 1A: Response is Error (the last reply was \"ACK1B\", not \"ACK1A\", in 5 "
              "attempts)");
    // The bar shows the scan's count again.
    EXPECT_EQ(view->Progress->text(), "48 of 48 IDs");
    EXPECT_TRUE(portFree());
    EXPECT_TRUE(view->StartButton->isEnabled());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Ctrl+A and Alt+D from the keyboard; Cancel while the silent board waits ends its attempts
// at the next one instead of after all five, and the port is free.
TEST_F(BoardClockGuiTest, KeysSetAllAndCancelStopsAtTheSilentBoard) {
    ASSERT_EQ(QApplication::focusWidget(), view->Table);
    Press(keys::CtrlA);
    EXPECT_EQ(view->SelectedIds(), (std::vector<int>{0x03, 0x1A, 0x2F}));
    bool cancelled = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, view, [&] {
        if (!cancelled && view->ProgressText->text().startsWith("Board 2F")) {
            cancelled = true;
            EXPECT_FALSE(view->StartButton->isEnabled());
            EXPECT_FALSE(setter->SetClockButton->isEnabled());
            QTest::mouseClick(view->CancelButton, Qt::LeftButton);
        }
    });
    poll.start();
    Press(AltD); // a mnemonic clicks its button a moment later, as on screen
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancelled && !setter->Running(); }, 30'000));
    poll.stop();
    EXPECT_TRUE(portFree());
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(setter->Running());
    const std::vector<std::string> sent = clockFrames();
    ASSERT_GE(sent.size(), 7u);
    EXPECT_LE(sent.size(), 8u); // at most one more frame to 2F after the click
    EXPECT_EQ(sent[6].substr(0, 6), "2F SC ");
    EXPECT_TRUE(view->Summary->text().startsWith(
        "Cancelled after 2 of 3 boards.\n"
        "Set the date and time on 1 of 3 boards; not acknowledged: 1A; cancelled: 2F\n"
        "board 1A: Response is Error (the last reply was \"ACK1B\", not \"ACK1A\", in 5 "
        "attempts)\n"
        "board 2F: cancelled"))
        << view->Summary->text().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), view->Table);
}

// The adapter is pulled out (the second line's boardsim killed) while 1A is set: 1A lost the
// port, 2F finds none and says why, the summary counts all three, and the window is usable.
TEST_F(BoardClockGuiTest, APulledAdapterIsAccountedForBoardByBoard) {
    Press(keys::CtrlA);
    bool pulled = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, view, [&] {
        if (!pulled && view->ProgressText->text().startsWith("Board 1A")) {
            pulled = true;
            changed.stop(SIGKILL);
        }
    });
    poll.start();
    QTest::mouseClick(setter->SetClockButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pulled && !setter->Running(); }, 30'000));
    poll.stop();
    ASSERT_TRUE(pulled);
    const QStringList lines = view->Summary->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << view->Summary->text().toStdString();
    EXPECT_EQ(lines[0].toStdString(),
              "Set the date and time on 1 of 3 boards; port lost: 1A; not sent: 2F");
    EXPECT_EQ(lines[1].toStdString(), "board 1A: port lost");
    EXPECT_TRUE(lines[2].startsWith("board 2F: not sent: ")) << lines[2].toStdString();
    EXPECT_TRUE(view->StartButton->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), view->Table);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(BoardClockGuiTest, NothingSelectedSendsNothingAndSaysHowToSelect) {
    view->Table->clearSelection();
    QTest::mouseClick(setter->SetClockButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(clockFrames().empty());
}

} // namespace
} // namespace cd
