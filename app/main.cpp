#include "Forms.h"
#include "serial/PosixSerialDevice.h"
#include "settings/ProfileFile.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Icons.h"
#include "ui/QtClock.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[]) {
    // The installed desktop entry's name: the desktop matches the window to it (icon, menu).
    QGuiApplication::setDesktopFileName(QStringLiteral(CD_APP_ID));
    QApplication app(argc, argv);
    // One look on every desktop, so the fixed positions hold.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(cd::ui::FormFont());
    QApplication::setWindowIcon(QIcon(cd::ui::ProgramIcon(32, 32)));

    cd::ui::QtDialogs dialogs;
    cd::ui::Guarded(dialogs, [&] {
        const cd::AppPaths paths = cd::AppPaths::BesideExecutable();
        cd::PosixSerialDevice device;
        cd::ui::QtClock clock;
        cd::SerialLink link(device, clock, cd::IniPortResolver(paths.iniPath.toStdString()));
        const cd::Forms forms = cd::CreateForms(link, dialogs, paths, cd::DesktopFileOpener());
        forms.Form1->show();
        QApplication::exec();
    });
    return 0;
}
