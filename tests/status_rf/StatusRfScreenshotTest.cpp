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
    dlg()->ComboBox4->setCurrentIndex(5);
    replies({"STA123B,05"});
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    dialogs.onModal = [&](QDialog& dialog) {
        dialog.show();
        save("status.png");
        dialog.hide();
        return 0;
    };
    // The report stays until the next opening; picture it before the menu clears it.
    dlg()->show();
    save("status-report.png");
    dlg()->hide();
    form()->ShowStatus1Click();
    dlg()->ComboBox5->setCurrentIndex(0x1A);
    dlg()->ComboBox6->setCurrentIndex(1);
    dialogs.onModal = [&](QDialog& dialog) {
        dialog.show();
        save("rf-frequency.png");
        dialog.hide();
        return 0;
    };
    form()->SetRFFrequency1Click();
    dlg()->TrackBar1->setValue(7);
    dialogs.onModal = [&](QDialog& dialog) {
        dialog.show();
        save("rf-power.png");
        dialog.hide();
        return 0;
    };
    form()->SetRFPower1Click();
}

} // namespace
} // namespace cd::test
