/*
 * Drives the status and RF dialog from its menu entries through to simulated boards and checks
 * both ends of each command. A test sets the dialog's combo boxes and slider, then press() queues
 * a click for the modal dialog and calls the entry. What the user sees is read from the recorded
 * dialogs and the memo; what the board got and answered is read from the simulator's lines, which
 * come in command order.
 */
#include "tests/support/ToolOnSimulator.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace cd {
namespace {

// The real dialog, the real port layer and simulated boards on a pty.
class StatusRfEndToEndTest : public test::ToolOnSimulator {
protected:
    // Opens the dialog with `entry` and presses `button`.
    void press(void (TForm1::*entry)(), QPushButton* button) {
        // Queued before the entry is called, because the entry shows the dialog modally and a
        // click made after it returned would come too late.
        onNextModal([button] { QTest::mouseClick(button, Qt::LeftButton); });
        (forms.Form1.get()->*entry)();
    }
};

TEST_F(StatusRfEndToEndTest, StatusQueryReadsTheBoardsNumberAndBrightness) {
    TDeletefrm& dlg = *forms.Deletefrm;
    dlg.ComboBox4->setCurrentIndex(0x05);
    press(&TForm1::ShowStatus1Click, dlg.OKButton);

    EXPECT_TRUE(dialogs.shown.size() == 1 &&
                dialogs.shown[0].kind == ui::RecordingDialogs::Kind::Modal);
    EXPECT_EQ(dlg.Memo1->toPlainText().toStdString(), "\n"
                                                      "-- Sign ID: 05 --\n"
                                                      " Curent Display Number:  0.00\n"
                                                      " Brightness:  100%\n"
                                                      "\n"
                                                      "--- End ---\n");
    // The simulated reply STA000A,05 is the source of the 0.00 and 100% in the report above.
    const std::string line = sim.nextLine(3000);
    EXPECT_EQ(line.rfind("05 QA", 0), 0u) << line;
    EXPECT_NE(line.find("STA000A,05"), std::string::npos) << line;
}

TEST_F(StatusRfEndToEndTest, RfFrequencyAndPowerAreAcknowledged) {
    TDeletefrm& dlg = *forms.Deletefrm;
    dlg.ComboBox5->setCurrentIndex(0x1A);
    dlg.ComboBox6->setCurrentIndex(3);
    press(&TForm1::SetRFFrequency1Click, dlg.OKFrequency);
    dlg.ComboBox7->setCurrentIndex(0x1A);
    dlg.TrackBar1->setValue(4);
    press(&TForm1::SetRFPower1Click, dlg.OKsetRFpower);

    // Filtering by Kind::Message leaves out the modal dialogs that were shown on the way.
    EXPECT_EQ(dialogs.texts(ui::RecordingDialogs::Kind::Message),
              (std::vector<QString>{QStringLiteral("     Set Frequency OK     "),
                                    QStringLiteral("     Set RF Power OK     ")}));
    const std::string frequency = sim.nextLine(3000);
    EXPECT_NE(frequency.find("rf 919 MHz -> ACK1A"), std::string::npos) << frequency;
    const std::string power = sim.nextLine(3000);
    EXPECT_NE(power.find("rf power 4 -> ACK1A"), std::string::npos) << power;
}

} // namespace
} // namespace cd
