// The bus console with the site the tool started with: the site's bus picked by its port or by
// the user, a bad site said in the window, and Save as Site keeping the whole site.
#include "app/BusScanView.h"
#include "core/site/Site.h"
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
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace cd {
namespace {

// Two buses; line1 on COM3, where the simulated boards are. 1B is missing today, 40 is new.
constexpr const char* kTwoBuses = "bus,port,id,name,kind,place,group\n"
                                  "line1,COM3,03,Line 3 output,up-down-counter,Hall B,outputs\n"
                                  "line1,,1A,Hall clock,clock,Hall A,clocks\n"
                                  "line1,,1B,Gate clock,clock,Gate,clocks\n"
                                  "line1,,2F,Press timer,timer,Hall B,\n"
                                  "yard,COM5,05,Yard clock,clock,Yard,clocks\n";

class SiteConsoleGuiTest : public test::ToolOnSimulator {
protected:
    void TearDown() override {
        SetDesktopSite({});
        ui::SetBoardNames({});
    }

    // The console opened on COM3 with `site` (or a file that could not be read), scanned.
    void open(DesktopSite site) {
        ASSERT_FALSE(line.tty().empty());
        SetDesktopSite(std::move(site));
        ProfileFile(folder.filePath(QStringLiteral("counter-display.INI")).toStdString())
            .WriteString("Ports", "COM3", line.tty());
        forms.SetCom->ComPortNumber = 3;
        forms.Form1->BoardsOnTheBus1->trigger();
        view = forms.Form1->BusScanWindow;
        ASSERT_NE(view, nullptr);
        test::Activate(view);
        view->IdsEdit->setText("00-4F");
        QTest::mouseClick(view->StartButton, Qt::LeftButton);
        ASSERT_EQ(view->Table->rowCount(), 4);
    }

    DesktopSite siteOf(const std::string& text) {
        const std::string file = folder.filePath(QStringLiteral("site.csv")).toStdString();
        QFile out(QString::fromStdString(file));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text.data(), static_cast<qint64>(text.size()));
        out.close();
        return DesktopSite{site::ReadSiteFile(file), file, {}};
    }

    std::string saved(const std::string& path) {
        QFile in(QString::fromStdString(path));
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        return in.readAll().toStdString();
    }

    std::vector<QString> names() {
        std::vector<QString> out;
        for (int row = 0; row < view->Table->rowCount(); ++row)
            out.push_back(view->Table->item(row, 4)->text());
        return out;
    }

    test::Simulator line{BOARDSIM_PATH, {"--ids", "03,1A,2F,40"}};
    BusScanView* view = nullptr;
};

TEST_F(SiteConsoleGuiTest, SaveAsSiteKeepsKindsPlacesGroupsAndTheMissingBoard) {
    open(siteOf(kTwoBuses));
    // The bus on this port is the one chosen; the other is offered.
    EXPECT_TRUE(view->BusList->isVisible());
    EXPECT_EQ(view->BusList->count(), 2);
    EXPECT_EQ(view->BusList->currentIndex(), 0);
    EXPECT_FALSE(view->SiteLabel->isVisible()) << view->SiteLabel->text().toStdString();
    EXPECT_EQ(names(), (std::vector<QString>{"Line 3 output", "Hall clock", "Press timer",
                                             "(new: not in the site)"}));

    const std::string file = TheDesktopSite().file;
    view->AskSitePath = [&](QWidget*) { return QString::fromStdString(file); };
    QTest::mouseClick(view->SaveSiteButton, Qt::LeftButton);
    EXPECT_EQ(saved(file), "bus,port,id,name,kind,place,group\n"
                           "line1,COM3,03,Line 3 output,up-down-counter,Hall B,outputs\n"
                           "line1,,1A,Hall clock,clock,Hall A,clocks\n"
                           "line1,,1B,Gate clock,clock,Gate,clocks\n"
                           "line1,,2F,Press timer,timer,Hall B,\n"
                           "line1,,40,,up-counter,,\n"
                           "yard,COM5,05,Yard clock,clock,Yard,clocks\n");
    EXPECT_EQ(view->Summary->text().toStdString(),
              "Site saved to " + file +
                  " (6 boards)\n"
                  "added 1 board new on bus 'line1', to be named: 40\n"
                  "kept 1 board that did not answer: 1B");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(SiteConsoleGuiTest, ASiteOfSeveralBusesNoneOnThisPortOffersTheBuses) {
    open(siteOf("bus,port,id,name,kind,place,group\n"
                "hall,COM7,03,Line 3 output,up-counter,,\n"
                "hall,,1A,Hall clock,clock,,\n"
                "yard,COM8,1A,Yard clock,clock,,\n"));
    EXPECT_TRUE(view->SiteLabel->isVisible());
    EXPECT_EQ(view->SiteLabel->text(), QStringLiteral("The site has 2 buses and none is on this "
                                                      "port: choose the one under Site bus."));
    EXPECT_EQ(view->BusList->currentIndex(), -1);
    // Saving would not know which bus the boards are on.
    QTest::mouseClick(view->SaveSiteButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.texts(ui::RecordingDialogs::Kind::Message).size(), 1u);
    EXPECT_TRUE(dialogs.texts(ui::RecordingDialogs::Kind::Message)[0].startsWith(
        QStringLiteral("The site has several buses")));

    // By keyboard: the access key, then the first bus.
    test::Activate(view);
    test::Press(test::AltKey('u'));
    ASSERT_EQ(QApplication::focusWidget(), view->BusList);
    test::Press(test::keys::Down);
    EXPECT_EQ(view->BusList->currentIndex(), 0);
    EXPECT_FALSE(view->SiteLabel->isVisible());
    EXPECT_EQ(names(), (std::vector<QString>{"Line 3 output", "Hall clock",
                                             "(new: not in the site)", "(new: not in the site)"}));
    test::Press(test::keys::Down);
    EXPECT_EQ(names()[1], QStringLiteral("Yard clock"));
}

TEST_F(SiteConsoleGuiTest, ABadSiteIsSaidInTheWindowAndNeverOverwritten) {
    const std::string file = folder.filePath(QStringLiteral("site.csv")).toStdString();
    {
        QFile out(QString::fromStdString(file));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("bus,port,id,name,kind\nhall,COM3,100,A,clock\n");
    }
    std::string problem;
    try {
        site::ReadSiteFile(file);
    } catch (const site::SiteError& e) {
        problem = e.what();
    }
    ASSERT_FALSE(problem.empty());
    open(DesktopSite{std::nullopt, file, problem});
    EXPECT_TRUE(view->SiteLabel->isVisible());
    EXPECT_EQ(view->SiteLabel->text().toStdString(),
              "The site file could not be used, so no board shows a name: " + file +
                  ":2: board ID '100' is above FF");
    view->AskSitePath = [&](QWidget*) { return QString::fromStdString(file); };
    QTest::mouseClick(view->SaveSiteButton, Qt::LeftButton);
    EXPECT_EQ(saved(file), "bus,port,id,name,kind\nhall,COM3,100,A,clock\n");
    ASSERT_EQ(dialogs.texts(ui::RecordingDialogs::Kind::Message).size(), 1u);
    EXPECT_TRUE(dialogs.texts(ui::RecordingDialogs::Kind::Message)[0].startsWith(
        QStringLiteral("The site file could not be read, so it is not overwritten")));
}

// A 1280x720 screen holds the main window and the console beside it, every button of the
// console on the screen, with room left for a desktop's panel; the console keeps a useful number
// of rows in view.
TEST_F(SiteConsoleGuiTest, FitsA1280x720ScreenBesideTheMainWindow) {
    open(siteOf(kTwoBuses));
    const int frame = 40; // a title bar and borders, beyond what the window itself asks
    const QSize console = view->minimumSizeHint().expandedTo(view->minimumSize());
    EXPECT_LE(console.height() + frame, 720 - 32) << console.height();
    EXPECT_LE(console.width() + forms.Form1->frameGeometry().width() + 2 * frame, 1280)
        << console.width() << " + " << forms.Form1->frameGeometry().width();
    EXPECT_GE(view->Table->minimumHeight(),
              8 * view->Table->verticalHeader()->defaultSectionSize());
    if (const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR"); !out.isEmpty()) {
        QTest::qWait(300);
        view->screen()->grabWindow(0).save(out + QStringLiteral("/console-1280x720.png"));
    }
}

} // namespace
} // namespace cd
