// The bus console: the boards on the bus with the site's names, a command to the selected rows
// with an account of each board, a status refresh and the boards saved as a site, against
// simulated boards on a pty.
#include "app/BoardCommander.h"
#include "app/BusScanView.h"
#include "core/port/SerialDevicePosix.h"
#include "tests/support/Keys.h"
#include "tests/support/ToolOnSimulator.h"
#include "ui/FormLayout.h"

#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace cd {
namespace {

// The site's boards for one test.
class SiteBoards {
public:
    // Names every board the site knows, keyed by bus ID, under the bus name line1. 1B is listed
    // but not simulated, so it must turn up as missing. 2F has an empty name, which still counts
    // as being in the site, unlike 40, which is not listed at all.
    SiteBoards() {
        ui::SetBoardNames({{0x03, QStringLiteral("Line 3 output")},
                           {0x1A, QStringLiteral("Hall clock")},
                           {0x1B, QStringLiteral("Gate clock")},
                           {0x2F, QString()}},
                          QStringLiteral("line1"));
    }
    // The names are set through a free function and outlast this object, so an empty list replaces
    // them before the next test.
    ~SiteBoards() { ui::SetBoardNames({}); }
};

// COM3 on a line with 03, 1A, 2F and 40 (not in the site); the site's 1B is missing.
class BusConsoleGuiTest : public test::ToolOnSimulator {
protected:
    // Leaves each test with a finished scan of four rows and an empty simulator log. The base
    // SetUp comes before the first use of folder and forms, and COM3 is mapped to the pty before
    // the scan opens it.
    void SetUp() override {
        // A failed ASSERT here makes gtest skip the test body, so no test goes on to use the null
        // pointers below.
        ASSERT_FALSE(line.tty().empty());
        ToolOnSimulator::SetUp();
        ProfileFile(folder.filePath(QStringLiteral("counter-display.INI")).toStdString())
            .WriteString("Ports", "COM3", line.tty());
        forms.SetCom->ComPortNumber = 3;
        forms.Form1->BoardsOnTheBus1->trigger();
        view = forms.Form1->BusScanWindow;
        commander = forms.Form1->BusCommander;
        ASSERT_NE(view, nullptr);
        ASSERT_NE(commander, nullptr);
        test::Activate(view);
        // The IDs are hexadecimal: 00-4F is 80 IDs, enough to reach board 40, which 00-3F would
        // miss.
        view->IdsEdit->setText("00-4F");
        // The click returns after the scan has ended, so the rows can be counted at once without
        // waiting.
        QTest::mouseClick(view->StartButton, Qt::LeftButton);
        ASSERT_EQ(view->Table->rowCount(), 4);
        // Throws away what the scan logged, so that a later drain returns just the lines a test
        // caused.
        line.drain();
    }

    // Takes zero-based table rows, not bus IDs: 0 is 03, 1 is 1A, 2 is 2F and 3 is 40. Select adds
    // to the selection, so the old one must be cleared first.
    void selectRows(const std::vector<int>& rows) {
        view->Table->clearSelection();
        for (const int row : rows)
            view->Table->selectionModel()->select(view->Table->model()->index(row, 0),
                                                  QItemSelectionModel::Select |
                                                      QItemSelectionModel::Rows);
    }

    // Built with the fixture, before SetUp runs, so the names are in place when the window opens
    // and the scan fills its rows.
    const SiteBoards site;
    test::Simulator line{BOARDSIM_PATH, {"--ids", "03,1A,2F,40"}};
    // Both pointers are borrowed from Form1 in SetUp; the fixture does not delete them.
    BusScanView* view = nullptr;
    BoardCommander* commander = nullptr;
};

TEST_F(BusConsoleGuiTest, SaysThePortShowsNamesAndMarksMissingAndNewBoards) {
    EXPECT_EQ(view->PortLabel->text(), QStringLiteral("Scans COM3 (") +
                                           QString::fromStdString(line.tty()) +
                                           QStringLiteral(")"));
    // In row order. 2F is known but has an empty name and 40 is unknown, so their placeholders
    // differ.
    const QString names[] = {"Line 3 output", "Hall clock", "(no name yet)",
                             "(new: not in the site)"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(view->Table->item(row, 4)->text(), names[row]) << row;
    EXPECT_TRUE(
        view->Summary->text().endsWith("\nMissing (in the site, did not answer): 1B Gate clock"))
        << view->Summary->text().toStdString();

    // Beside the main window, not over it, where the screen has room for both; with room for
    // 16 rows.
    const QRect area = view->screen()->availableGeometry();
    // On a screen narrower than the two frames together an overlap cannot be avoided, so the check
    // is left out there.
    if (view->frameGeometry().width() + forms.Form1->frameGeometry().width() <= area.width()) {
        EXPECT_FALSE(view->frameGeometry().intersects(forms.Form1->frameGeometry()))
            << "console at " << view->frameGeometry().x() << "," << view->frameGeometry().y() << " "
            << view->frameGeometry().width() << "x" << view->frameGeometry().height()
            << ", main at " << forms.Form1->frameGeometry().x() << ","
            << forms.Form1->frameGeometry().y() << " " << forms.Form1->frameGeometry().width()
            << "x" << forms.Form1->frameGeometry().height() << ", screen "
            << view->screen()->availableGeometry().width() << "x"
            << view->screen()->availableGeometry().height();
    }
    // The viewport leaves out the header row, so this height is for board rows alone: at 24 pixels
    // a row it must be at least 384.
    EXPECT_GE(view->Table->viewport()->height(),
              16 * view->Table->verticalHeader()->defaultSectionSize());
}

TEST_F(BusConsoleGuiTest, NumberGoesToTheThreeSelectedRowsAndEachIsAccountedFor) {
    // Boards 03, 1A and 40. Leaving out 2F in the middle shows that the command follows the
    // selection and not a range.
    selectRows({0, 1, 3});
    commander->CommandList->setCurrentIndex(0); // Number
    commander->NumberEdit->setValue(42);
    QTest::mouseClick(commander->SendButton, Qt::LeftButton);
    const auto log = line.drain();
    std::vector<std::string> frames;
    // Keeps lines that begin with a two-character ID and a space, such as "03 DA"; the size check
    // comes first so that l[2] exists.
    for (const auto& l : log)
        if (l.size() > 3 && l[2] == ' ')
            frames.push_back(l);
    // Comparing the whole list also proves that 2F got nothing, that no frame was repeated and
    // that the boards were served in row order.
    EXPECT_EQ(frames, (std::vector<std::string>{"03 DA  count 0042", "1A DA  count 0042",
                                                "40 DA  count 0042"}));
    // Board 40 has no name in the site, so its line has no parentheses.
    EXPECT_EQ(view->Summary->text().toStdString(), "Sent to 3 of 3 boards\n"
                                                   "board 03 (Line 3 output): sent\n"
                                                   "board 1A (Hall clock): sent\n"
                                                   "board 40: sent");
    ASSERT_EQ(commander->Results().size(), 3u);
}

TEST_F(BusConsoleGuiTest, StatusRefreshUpdatesTheRowsAndSaveAsSiteWritesTheBoards) {
    selectRows({0, 2});
    commander->CommandList->setCurrentIndex(1); // Inc on 03 and 2F
    QTest::mouseClick(commander->SendButton, Qt::LeftButton);
    // Status refresh is the last entry, so it is found from the count. The rows chosen above stay
    // selected for it.
    commander->CommandList->setCurrentIndex(commander->CommandList->count() - 1);
    EXPECT_EQ(commander->CommandList->currentText(), QStringLiteral("Status refresh"));
    EXPECT_FALSE(commander->NumberEdit->isEnabled());
    QTest::mouseClick(commander->SendButton, Qt::LeftButton);
    // One Inc takes a board from 0.00 to 0.01, and the table shows it once the refresh has read
    // the board.
    EXPECT_EQ(view->Table->item(0, 1)->text(), QStringLiteral("0.01"));
    EXPECT_EQ(view->Table->item(2, 1)->text(), QStringLiteral("0.01"));
    // 1A was not sent the Inc, so its count stays as scanned.
    EXPECT_EQ(view->Table->item(1, 1)->text(), QStringLiteral("0.00"));

    const QString path = folder.filePath(QStringLiteral("site.csv"));
    // Answers the question for a path directly, so no file dialog opens and blocks the click.
    view->AskSitePath = [&](QWidget*) { return path; };
    QTest::mouseClick(view->SaveSiteButton, Qt::LeftButton);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The port the scan really opened; the site's 1B, silent today, kept.
    EXPECT_EQ(file.readAll().toStdString(), "bus,port,id,name,kind,place,group\n"
                                            "line1," +
                                                line.tty() +
                                                ",03,Line 3 output,up-counter,,\n"
                                                "line1,,1A,Hall clock,up-counter,,\n"
                                                "line1,,1B,Gate clock,up-counter,,\n"
                                                "line1,,2F,,up-counter,,\n"
                                                "line1,,40,,up-counter,,\n");
}

} // namespace
} // namespace cd
