#include "AppFixture.h"

#include <QDir>

namespace cd::test {
namespace {

// Pictures of every form for a person to look at; runs only when CD_SCREENSHOT_DIR names a
// folder.
class ScreenshotTest : public AppFixture {};

TEST_F(ScreenshotTest, Forms) {
    const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "CD_SCREENSHOT_DIR not set";
    QApplication::setFont(ui::FormFont());
    writeIni("[SELECT]\nselectitem=1\nshowwindow=1\n");
    start();
    form()->grab().save(QDir(out).filePath(QStringLiteral("main-updown.png")));
    forms.functionSelectfrm->grab().save(QDir(out).filePath(QStringLiteral("selection.png")));
    forms.SetCom->show();
    forms.SetCom->grab().save(QDir(out).filePath(QStringLiteral("setcom.png")));
    TAboutBox about;
    about.show();
    about.grab().save(QDir(out).filePath(QStringLiteral("about.png")));
    form()->HideModelPanels();
    up()->show();
    form()->grab().save(QDir(out).filePath(QStringLiteral("main-up.png")));

    // The clock and timer panels, shown the way the main window shows a model.
    const auto shoot = [&](QWidget* panel, const QString& name) {
        form()->HideModelPanels();
        panel->show();
        form()->StartPanelTimer();
        form()->grab().save(QDir(out).filePath(name));
    };
    form()->setEnabled(true);
    forms.functionSelectfrm->hide();
    form()->GroupBox1->ComboBox1->setCurrentIndex(0x2B);
    shoot(form()->GroupBox1, QStringLiteral("main-clock.png"));
    shoot(form()->GroupBox2, QStringLiteral("main-uptimer.png"));
    shoot(form()->GroupBox3, QStringLiteral("main-updowntimer.png"));
}

} // namespace
} // namespace cd::test
