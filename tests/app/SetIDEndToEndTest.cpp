/*
 * Sends real commands from the settings dialog through the port layer to the simulated board and
 * reads back the simulator's log. Each test triggers a menu entry with run(), which plays the user
 * inside the modal showing, then checks the recorded dialogs and drains the log for the line that
 * shows the command was understood.
 */
#include "tests/support/ToolOnSimulator.h"

#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace cd {
namespace {

// rfind with position 0 can match only at the start of the line, which makes it a prefix test.
bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The real settings dialog, the real port layer and the simulated bus on a pty, one command of
// each kind the dialog sends.
class SetIDEndToEndTest : public test::ToolOnSimulator {
protected:
    // Runs `entry` with `play` as the user's part in the modal dialog.
    void run(QAction* entry, std::function<void(TSetID&)> play) {
        // The user's part must be in place before the trigger, because the dialog opens and closes
        // within that call.
        onNextModal([this, play] { play(*forms.SetID); });
        entry->trigger();
    }
};

TEST_F(SetIDEndToEndTest, AssignsANewBoardId) {
    run(forms.Form1->SetID2, [](TSetID& d) {
        d.ComboBox1->setCurrentIndex(0x0A);
        QTest::mouseClick(d.OK, Qt::LeftButton);
    });
    ASSERT_EQ(dialogs.shown.size(), 2u); // the modal and the confirmation
    const auto log = sim.drain(1000);
    EXPECT_TRUE(AnyStartsWith(log, "-- ID")) << ::testing::PrintToString(log);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("new id 0A") != l.npos;
    })) << ::testing::PrintToString(log);
}

TEST_F(SetIDEndToEndTest, SetsDateAndTime) {
    run(forms.Form1->SetClock1, [](TSetID& d) {
        d.ComboBox2->setCurrentIndex(0x05);
        d.DateTimePicker1->setDate(QDate(2007, 2, 1));
        d.MaskEdit1->SetEditText(QStringLiteral("14:30:00"));
        QTest::mouseClick(d.DateTimeOK, Qt::LeftButton);
    });
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("     Set Date and Time OK     "));
    const auto log = sim.drain(1000);
    // The first 05 is the board chosen in ComboBox2, the one in brackets the weekday: 1 February
    // 2007 was a Thursday, and Sunday counts as 01.
    EXPECT_TRUE(AnyStartsWith(log, "05 SC  date 2007-02-01 (day 05) time 14:30:00"))
        << ::testing::PrintToString(log);
}

TEST_F(SetIDEndToEndTest, SetsTheModulePower) {
    run(forms.Form1->SetWirelessModulePower1, [](TSetID& d) {
        d.TrackBar2->setValue(7);
        QTest::mouseClick(d.Button1, Qt::LeftButton);
        // The button has to be usable again once the command is finished.
        EXPECT_TRUE(d.Button1->isEnabled());
    });
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("   Setting Power OK   "));
    const auto log = sim.drain(1000);
    EXPECT_TRUE(AnyStartsWith(log, "MOD P07")) << ::testing::PrintToString(log);
}

} // namespace
} // namespace cd
