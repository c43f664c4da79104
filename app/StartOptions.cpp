/*
 * Turns the command line into a StartOptions and words the messages for a display that is unset or
 * cannot be reached. ParseStartOptions declares the tool's options beside Qt's, parses once and
 * returns at the first thing that settles the outcome: a parse error, help, version, a stray
 * argument or an empty path. The two display functions work on plain strings passed in by the
 * caller and read no environment themselves. Both split the platform list with PlatformNames, so
 * they agree on which window systems it names. The functions keep no state between calls and print
 * nothing.
 */
#include "StartOptions.h"

#include "version/Version.h"

#include <algorithm>
#include <vector>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

namespace cd {

namespace {

// Options that QApplication takes for itself; accepted here so that reading our own options
// first does not refuse them.
QList<QCommandLineOption> QtOwnOptions() {
    QList<QCommandLineOption> options;
    // These take a value, and the value name is what tells the parser so. Without it, "-platform
    // offscreen" would leave "offscreen" as a positional argument, which ParseStartOptions
    // refuses.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "qwindowtitle", "qwindowicon", "style",
                             "stylesheet", "session", "display", "geometry", "name", "title"})
        options << QCommandLineOption(QString::fromLatin1(name), QString(),
                                      QStringLiteral("value"));
    // Plain switches: with a value name they would swallow the argument that follows them.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"})
        options << QCommandLineOption(QString::fromLatin1(name));
    for (QCommandLineOption& option : options)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return options;
}

// The platform plugins Qt tries, in order: "wayland;xcb" names two, and
// "offscreen:fontengine=freetype" carries settings after the name.
std::vector<std::string> PlatformNames(const std::string& platform) {
    std::vector<std::string> names;
    std::size_t begin = 0;
    // For "wayland;xcb" the first pass takes 0 to 7 and the second 8 to 11; begin is then 12, past
    // the size of 11, and the loop ends. A trailing ";" gives one last empty piece, since substr
    // at exactly the size is allowed.
    while (!platform.empty() && begin <= platform.size()) {
        const std::size_t end = std::min(platform.find(';', begin), platform.size());
        const std::string candidate = platform.substr(begin, end - begin);
        // Cuts the settings at the first colon and drops empty names, so a doubled ";" adds
        // nothing.
        if (std::string name = candidate.substr(0, candidate.find(':')); !name.empty())
            names.push_back(std::move(name));
        begin = end + 1;
    }
    return names;
}

} // namespace

StartOptions ParseStartOptions(const QStringList& arguments, const QString& settingsPath) {
    QCommandLineParser parser;
    // Qt's own options are written with one dash ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Kept callable because the description may be set twice: here with the default settings file,
    // and again when help is asked together with --ini.
    const auto describe = [&parser](const QString& settingsFile) {
        parser.setApplicationDescription(
            QStringLiteral("Commands display boards (counters, timers, clocks) on a serial port.\n"
                           "counterctl sends the same commands from a shell, without a display.\n"
                           "\n"
                           "Settings file: %1")
                .arg(settingsFile));
    };
    describe(settingsPath);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption ini(
        QStringLiteral("ini"), QStringLiteral("Keep the settings in the INI file <path> instead."),
        QStringLiteral("path"));
    parser.addOption(ini);
    const QCommandLineOption site(
        QStringLiteral("site"),
        QStringLiteral("The site file <path>: the boards' names beside their IDs (default the "
                       "user's site.csv)."),
        QStringLiteral("path"));
    parser.addOption(site);
    parser.addOptions(QtOwnOptions());

    // The action starts as Run, so only a command line that passes every check below keeps it.
    StartOptions result;
    // parse() only reports failure, whereas process() would print and exit by itself; the caller
    // gets the error as text.
    if (!parser.parse(arguments)) {
        result.action = StartOptions::Action::UsageError;
        result.text = parser.errorText();
        return result;
    }
    // Qt's own options are not offered here, so --help-all has nothing more to show.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // The help names the file this very command line would use.
        if (parser.isSet(ini) && !parser.value(ini).isEmpty())
            describe(QFileInfo(parser.value(ini)).absoluteFilePath());
        result.action = StartOptions::Action::Help;
        result.text = parser.helpText();
        // Without an application object the parser cannot know the program's name.
        result.text.replace(QStringLiteral("<executable_name>"), QStringLiteral("counter-display"));
        return result;
    }
    // Help and version come before the checks on arguments and paths, so "--version extra" still
    // answers with the version. Help wins when both are given.
    if (parser.isSet(version)) {
        result.action = StartOptions::Action::Version;
        result.text = QStringLiteral("counter-display %1\n").arg(QString::fromLatin1(kVersion));
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.action = StartOptions::Action::UsageError;
        result.text =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return result;
    }
    if (parser.isSet(ini)) {
        result.iniPath = parser.value(ini);
        // "--ini=" parses as set but empty. Refusing it means that a result with action Run has
        // either no iniPath or a non-empty one; sitePath follows the same rule.
        if (result.iniPath->isEmpty()) {
            result.action = StartOptions::Action::UsageError;
            result.text = QStringLiteral("--ini needs a file name");
            return result;
        }
    }
    if (parser.isSet(site)) {
        result.sitePath = parser.value(site);
        if (result.sitePath->isEmpty()) {
            result.action = StartOptions::Action::UsageError;
            result.text = QStringLiteral("--site needs a file name");
            return result;
        }
    }
    // An option that was not given yields an empty string here, unlike the two optional paths.
    result.platform = parser.value(QStringLiteral("platform"));
    result.display = parser.value(QStringLiteral("display"));
    return result;
}

std::optional<std::string> NoDisplayReason(const std::string& platform, const std::string& display,
                                           const std::string& waylandDisplay) {
    // With no platform named, either display variable is enough.
    if (platform.empty()) {
        if (!display.empty() || !waylandDisplay.empty())
            return std::nullopt;
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    std::string needs;
    // One usable entry in the list is enough to return no reason. With "wayland;xcb" and both
    // displays empty, needs grows to "WAYLAND_DISPLAY or DISPLAY".
    for (const std::string& name : PlatformNames(platform)) {
        if (name == "xcb") {
            if (!display.empty())
                return std::nullopt;
            // Matches by prefix, so "wayland-egl" counts as Wayland too.
            needs += needs.empty() ? "DISPLAY" : " or DISPLAY";
        } else if (name.rfind("wayland", 0) == 0) {
            if (!waylandDisplay.empty())
                return std::nullopt;
            needs += needs.empty() ? "WAYLAND_DISPLAY" : " or WAYLAND_DISPLAY";
        } else {
            return std::nullopt; // offscreen, vnc, eglfs, linuxfb...: no display server needed
        }
    }
    return "the platform \"" + platform + "\" needs " + needs + ", which is not set";
}

std::string UnreachableDisplayReason(const std::string& platform, const std::string& display,
                                     const std::string& waylandDisplay) {
    // Which window systems the platform tries: all of them when none is named.
    bool x11 = platform.empty();
    bool wayland = platform.empty();
    // Holds the first name that is neither X11 nor Wayland, for the message used when no display
    // can be named.
    std::string other;
    for (const std::string& name : PlatformNames(platform)) {
        if (name == "xcb")
            x11 = true;
        else if (name.rfind("wayland", 0) == 0)
            wayland = true;
        else if (other.empty())
            other = name;
    }
    // Gets at most two entries, X first; a window system whose display string is empty is left
    // out. "wayland;xcb" with only display ":0" set therefore speaks of the X display alone.
    std::vector<std::string> named;
    if (x11 && !display.empty())
        named.push_back("the X display \"" + display + "\"");
    if (wayland && !waylandDisplay.empty())
        named.push_back("the Wayland display \"" + waylandDisplay + "\"");
    if (named.empty())
        return "the platform \"" + (other.empty() ? platform : other) + "\" could not start";
    if (named.size() == 1)
        return named[0] + " cannot be reached";
    return "neither " + named[0] + " nor " + named[1] + " can be reached";
}

} // namespace cd
