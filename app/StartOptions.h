#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace cd {

// What the desktop tool's command line asks for. It is read before the application object
// exists, so that --help, --version and a missing display never need a window system.
struct StartOptions {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString text;                    // the help text, the version line or the usage error
    std::optional<QString> iniPath;  // --ini
    std::optional<QString> sitePath; // --site
    QString platform;                // Qt's own -platform option, when given
    QString display;                 // Qt's own -display option (X11), when given
};

// `arguments` with the program name first. `settingsPath` is the file used without --ini,
// which the help names.
StartOptions ParseStartOptions(const QStringList& arguments, const QString& settingsPath);

// Why no window can be shown here, or nothing when one can. `platform` is Qt's -platform option
// or else QT_QPA_PLATFORM; `display` and `waylandDisplay` are DISPLAY and WAYLAND_DISPLAY.
std::optional<std::string> NoDisplayReason(const std::string& platform, const std::string& display,
                                           const std::string& waylandDisplay);

// What to tell the user when the window system named by the environment could not be reached
// (no server there, no permission, a wrong name). Arguments as for NoDisplayReason; `display`
// is the -display option where given, else DISPLAY.
std::string UnreachableDisplayReason(const std::string& platform, const std::string& display,
                                     const std::string& waylandDisplay);

} // namespace cd
