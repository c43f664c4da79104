#include "app/Forms.h"
#include "serial/PosixSerialDevice.h"
#include "settings/ProfileFile.h"
#include "tests/e2e/Process.h"
#include "ui/QtClock.h"
#include "ui/RecordingDialogs.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace cd {
namespace {

// The real window, the real port layer and a simulated board on a pty: the user's click reaches
// the board through the INI file's "Ports" section.
TEST(EndToEndGuiTest, ClickedButtonReachesTheSimulatedBoard) {
    test::Simulator sim(BOARDSIM_PATH);
    ASSERT_FALSE(sim.tty().empty());
    QTemporaryDir folder;
    const std::string ini = folder.filePath(QStringLiteral("counter-display.INI")).toStdString();
    ProfileFile(ini).WriteString("Ports", "COM2", sim.tty());
    ProfileFile(ini).WriteInteger("Sign", "comport", 2);
    ProfileFile(ini).WriteInteger("SELECT", "showwindow", 0);

    PosixSerialDevice device;
    ui::QtClock clock;
    SerialLink link(device, clock, IniPortResolver(ini));
    ui::RecordingDialogs dialogs;
    const AppPaths paths{QString::fromStdString(ini), folder.filePath(QStringLiteral("m.txt"))};
    Forms forms = CreateForms(link, dialogs, paths, [](const QString&) {});
    forms.Form1->show();
    forms.Form1->GroupBox4->ComboBox5->setCurrentIndex(5);

    QTest::mouseClick(forms.Form1->GroupBox4->BitBtn2, Qt::LeftButton);

    EXPECT_TRUE(dialogs.shown.empty());
    const std::string line = sim.nextLine(3000);
    EXPECT_EQ(line.rfind("05 RE", 0), 0u) << line;
}

} // namespace
} // namespace cd
