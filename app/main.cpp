#include "BusScanView.h"
#include "Forms.h"
#include "StartOptions.h"
#include "WindowSystemStart.h"
#include "core/port/PortDevice.h"
#include "core/settings/ProfileFile.h"
#include "core/settings/SettingsLocation.h"
#include "core/site/Site.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Icons.h"
#include "ui/QtClock.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[maybe_unused]] std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The application object does not exist yet, so the running program is found as Qt would.
    const std::string executable = cd::ExecutablePathOfProcess(argv[0]);
    const cd::SettingsEnvironment environment = cd::SettingsEnvironmentOfProcess();
    const cd::SettingsLocation usual =
        cd::ChooseSettingsFile(executable, environment, std::nullopt);

    const cd::StartOptions options =
        cd::ParseStartOptions(arguments, QString::fromStdString(usual.path));
    switch (options.action) {
    case cd::StartOptions::Action::Help:
    case cd::StartOptions::Action::Version:
        std::fputs(options.text.toLocal8Bit().constData(), stdout);
        return 0;
    case cd::StartOptions::Action::UsageError:
        std::fprintf(stderr, "counter-display: %s\nTry 'counter-display --help'.\n",
                     options.text.toLocal8Bit().constData());
        return 2;
    case cd::StartOptions::Action::Run:
        break;
    }
    // Qt would abort with a hint about reinstalling; say what is missing instead. Only X11 and
    // Wayland sessions can lack a display: Windows always has its desktop.
#ifndef _WIN32
    const std::string platform = options.platform.isEmpty() ? Environment("QT_QPA_PLATFORM")
                                                            : options.platform.toStdString();
    if (const auto reason =
            cd::NoDisplayReason(platform, Environment("DISPLAY"), Environment("WAYLAND_DISPLAY"))) {
        std::fprintf(stderr, "counter-display: no display: %s; counterctl works without one\n",
                     reason->c_str());
        return 1;
    }
#endif

    // The site's names for the board lists. A site named on the command line must be good; a
    // bad default one is reported (here and in the bus console) and the lists show bare IDs.
    std::map<int, QString> boardNames;
    QString busName;
    cd::DesktopSite desktopSite;
    desktopSite.file = options.sitePath
                           ? options.sitePath->toStdString()
                           : cd::site::UserSiteFile(environment.xdgConfigHome, environment.home,
                                                    environment.appData);
    try {
        desktopSite.site = cd::site::LoadSite(
            options.sitePath ? std::optional<std::string>(options.sitePath->toStdString())
                             : std::nullopt,
            desktopSite.file);
        const auto& site = desktopSite.site;
        const cd::site::Bus* bus = site ? site->chooseBus("") : nullptr;
        if (site && !bus)
            std::fprintf(stderr, "counter-display: the site has several buses; the board lists "
                                 "show the IDs alone (the bus console offers the buses)\n");
        for (const auto& note : site ? site->notes : std::vector<std::string>{})
            std::fprintf(stderr, "counter-display: %s\n", note.c_str());
        if (bus)
            busName = QString::fromStdString(bus->name);
        if (bus)
            for (const auto& board : bus->boards)
                boardNames[board.id] = QString::fromStdString(board.name);
    } catch (const cd::site::SiteError& e) {
        std::fprintf(stderr, "counter-display: %s\n", e.what());
        if (options.sitePath)
            return 2;
        desktopSite.problem = e.what();
    }
    cd::SetDesktopSite(std::move(desktopSite));

    cd::SettingsLocation settings = usual;
    if (options.iniPath)
        settings = cd::ChooseSettingsFile(
            executable, environment, QFileInfo(*options.iniPath).absoluteFilePath().toStdString());
    if (settings.source == cd::SettingsLocation::Source::PerUser)
        cd::CreateSettingsFolder(settings.path); // a failure shows at the first save, with the path

    // The installed desktop entry's name: the desktop matches the window to it (icon, menu).
    QGuiApplication::setDesktopFileName(QStringLiteral(CD_APP_ID));
    std::optional<cd::WindowSystemStart> start;
#ifndef _WIN32
    // A display that is named but cannot be reached (no server there, no permission).
    start.emplace("counter-display: no display: " +
                  cd::UnreachableDisplayReason(platform,
                                               options.display.isEmpty()
                                                   ? Environment("DISPLAY")
                                                   : options.display.toStdString(),
                                               Environment("WAYLAND_DISPLAY")) +
                  "; counterctl works without one\n");
#endif
    QApplication app(argc, argv);
    start.reset();
    cd::ui::UseFormLook();
    cd::ui::SetBoardNames(boardNames, busName);
    QApplication::setWindowIcon(QIcon(cd::ui::ProgramIcon(32, 32)));
    cd::ui::QtDialogs dialogs;
    cd::ui::Guarded(dialogs, [&] {
        const cd::AppPaths paths = cd::AppPaths::ForExecutable(
            QString::fromStdString(executable), QString::fromStdString(settings.path));
        cd::PortDevice device;
        device.setLineOptions(cd::IniLineOptions(paths.iniPath.toStdString()));
        cd::ui::QtClock clock;
        cd::SerialLink link(device, clock, cd::IniPortResolver(paths.iniPath.toStdString()));
        const cd::Forms forms = cd::CreateForms(link, dialogs, paths, cd::DesktopFileOpener());
        forms.Form1->show();
        QApplication::exec();
    });
    return 0;
}
