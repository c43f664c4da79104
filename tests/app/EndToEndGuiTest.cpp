#include "tests/support/Ser2net.h"
#include "tests/support/ToolOnSimulator.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace cd {
namespace {

// The real window, the real port layer and a simulated board on a pty: the user's click reaches
// the board through the INI file's "Ports" section.
class EndToEndGuiTest : public test::ToolOnSimulator {};

TEST_F(EndToEndGuiTest, ClickedButtonReachesTheSimulatedBoard) {
    forms.Form1->GroupBox4->ComboBox5->setCurrentIndex(5);

    QTest::mouseClick(forms.Form1->GroupBox4->BitBtn2, Qt::LeftButton);

    EXPECT_TRUE(dialogs.shown.empty());
    const std::string line = sim.nextLine(3000);
    EXPECT_EQ(line.rfind("05 RE", 0), 0u) << line;
}

// COM3 behind a network serial server, in both of its modes: the INC click reaches the board
// through the settings file's mapping, read afresh for each command.
TEST_F(EndToEndGuiTest, IncReachesABoardBehindANetworkServer) {
    if (test::Ser2netPath().empty())
        GTEST_SKIP() << "ser2net is not installed (scripts/deps installs it)";
    test::Ser2net server(sim.tty());
    ASSERT_TRUE(server.ready());
    const std::string ini = folder.filePath(QStringLiteral("counter-display.INI")).toStdString();
    forms.Form1->GroupBox4->ComboBox5->setCurrentIndex(0x2C);
    for (const std::string& port : {server.raw(), server.rfc2217()}) {
        ProfileFile(ini).WriteString("Ports", "COM3", port);
        // The server lets go of the device a moment after the previous connection has ended and
        // refuses the next one until then: as in use in raw mode, by closing it in RFC 2217 mode
        // (a loaded machine widens that moment). Such a refusal is tried again, as a person
        // would after a quick second click.
        for (int tries = 1;; ++tries) {
            dialogs.shown.clear();
            dialogs.lastDetail.clear();
            QTest::mouseClick(forms.Form1->GroupBox4->BitBtn1, Qt::LeftButton);
            const bool refused = dialogs.lastDetail.contains("in use") ||
                                 dialogs.lastDetail.contains("closed the connection");
            if (dialogs.shown.empty() || tries == 20 || !refused)
                break;
            QTest::qWait(250);
        }
        EXPECT_TRUE(dialogs.shown.empty()) << port << ": " << dialogs.lastDetail.toStdString();
        const std::string line = sim.nextLine(3000);
        EXPECT_EQ(line.rfind("2C IN", 0), 0u) << port << ": " << line;
    }
}

} // namespace
} // namespace cd
