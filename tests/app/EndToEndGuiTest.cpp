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

} // namespace
} // namespace cd
