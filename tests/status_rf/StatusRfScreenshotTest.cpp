#include "StatusRfFixture.h"

#include <QDir>

namespace cd::test {
namespace {

// Pictures of the three panels of the status and RF dialog for a person to look at; runs only
// when CD_SCREENSHOT_DIR names a folder.
class StatusRfScreenshotTest : public StatusRfFixture {};

TEST_F(StatusRfScreenshotTest, Panels) {
    const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "CD_SCREENSHOT_DIR not set";
    QApplication::setFont(ui::FormFont());
    const auto save = [&](const char* name) {
        dlg()->grab().save(QDir(out).filePath(QString::fromLatin1(name)));
    };
    // Opens the dialog through `entry` and pictures it as it comes up.
    const auto shootAtOpening = [&](void (TForm1::*entry)(), const char* name) {
        dialogs.onModal = [&save, name](QDialog& dialog) {
            dialog.show();
            save(name);
            dialog.hide();
            return 0;
        };
        (form()->*entry)();
        dialogs.onModal = nullptr;
    };
    dlg()->ComboBox4->setCurrentIndex(5);
    replies({"STA123B,05"});
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    // The report stays until the next opening; picture it before the menu clears it.
    dlg()->show();
    save("status-report.png");
    dlg()->hide();
    shootAtOpening(&TForm1::ShowStatus1Click, "status.png");
    dlg()->ComboBox5->setCurrentIndex(0x1A);
    dlg()->ComboBox6->setCurrentIndex(1);
    shootAtOpening(&TForm1::SetRFFrequency1Click, "rf-frequency.png");
    dlg()->TrackBar1->setValue(7);
    shootAtOpening(&TForm1::SetRFPower1Click, "rf-power.png");
}

} // namespace
} // namespace cd::test
