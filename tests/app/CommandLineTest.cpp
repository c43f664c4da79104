/*
 * Starts the real programs as child processes without a display and compares exit code, output and
 * error text with what a user should see. The tests agree on the codes: 0 when help or a version
 * was asked for, 1 when there is no usable display, 2 for a bad option. RunWithoutDisplay builds
 * the environment for these runs, and UnreachableDisplay finds a display number nobody serves. The
 * option parser and the functions that word the display errors are also called directly, which
 * covers platforms and environments without starting a process.
 */
#include "app/StartOptions.h"
#include "core/settings/SettingsLocation.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace cd::test {
namespace {

// The programs as a user starts them: no display, none of Qt's hints in the environment.
Finished RunWithoutDisplay(const std::string& program, std::vector<std::string> args,
                           std::vector<std::string> environment = {}) {
    // Each -u makes env drop one variable inherited from the desktop or the build machine.
    std::vector<std::string> command{"-u", "DISPLAY",        "-u", "WAYLAND_DISPLAY",
                                     "-u", "QT_QPA_PLATFORM"};
    // The order is fixed by env: its options, then NAME=value pairs, then the program, and the
    // rest is passed to that program. A pair therefore wins over the -u before it, so a caller can
    // set DISPLAY again.
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", command);
}

struct VersionRow {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    const char* program;
    // The entire standard output, final newline included.
    const char* expected;
};

class VersionWithoutADisplay : public ::testing::TestWithParam<VersionRow> {};

// Exact comparison of both streams means a warning or an extra line fails too. The graphical
// program must answer before it needs a display.
TEST_P(VersionWithoutADisplay, IsPrintedAlone) {
    const VersionRow& row = GetParam();
    const Finished run = RunWithoutDisplay(row.program, {"--version"});
    EXPECT_EQ(run.exitCode, 0) << row.program;
    EXPECT_EQ(run.out, row.expected);
    EXPECT_EQ(run.err, "");
}

// The lambda names the instances by row, as in
// EveryProgram/VersionWithoutADisplay.IsPrintedAlone/Counterctl.
INSTANTIATE_TEST_SUITE_P(
    EveryProgram, VersionWithoutADisplay,
    ::testing::Values(VersionRow{"CounterDisplay", COUNTER_DISPLAY_PATH, "counter-display 1.0\n"},
                      VersionRow{"Counterctl", COUNTERCTL_PATH, "counterctl 1.0\n"},
                      VersionRow{"Boardsim", BOARDSIM_PATH, "boardsim 1.0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpWithoutADisplayNamesTheOptionsAndTheSettingsFile) {
    // Fixed directories make the settings path in the help independent of who runs the test.
    const Finished run = RunWithoutDisplay(COUNTER_DISPLAY_PATH, {"--help"},
                                           {"XDG_CONFIG_HOME=/x/cfg", "HOME=/home/tech"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    for (const char* text : {"Usage: counter-display [options]", "--ini <path>", "--version",
                             "--help", "counterctl sends the same commands"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;
    // The same choice as the program makes for this user and this environment.
    const std::string settings =
        ChooseSettingsFile(COUNTER_DISPLAY_PATH, {"/x/cfg", "/home/tech"}, std::nullopt).path;
    // The newline after the path ensures that the whole path is matched and not just its
    // beginning.
    EXPECT_NE(run.out.find("Settings file: " + settings + "\n"), std::string::npos) << run.out;
    // Qt's own options stay out of the help.
    EXPECT_EQ(run.out.find("platform"), std::string::npos);
}

TEST(CommandLine, WithoutADisplayItSaysSoInOneLineInsteadOfAborting) {
    const Finished run = RunWithoutDisplay(COUNTER_DISPLAY_PATH, {});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "counter-display: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; "
                       "counterctl works without one\n");
    // Naming a platform changes the reason: xcb can use nothing but DISPLAY, so the message leaves
    // out WAYLAND_DISPLAY. The valid --ini option makes no difference.
    const Finished xcb =
        RunWithoutDisplay(COUNTER_DISPLAY_PATH, {"--ini", "/tmp/x.INI"}, {"QT_QPA_PLATFORM=xcb"});
    EXPECT_EQ(xcb.exitCode, 1);
    EXPECT_EQ(xcb.err, "counter-display: no display: the platform \"xcb\" needs DISPLAY, which is "
                       "not set; counterctl works without one\n");
}

// A display number with no X server behind it here: neither its socket file nor the abstract
// socket of the same name answers.
std::string UnreachableDisplay() {
    // Tries 100 numbers, 4711 to 4810, and returns the first free one in the form ":4711", or an
    // empty string if none is free.
    for (int number = 4711; number < 4811; ++number) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        bool answers = false;
        for (const bool abstract : {false, true}) {
            // Zeroed for both uses: the zero byte ends a file path, and left in front it marks an
            // abstract name.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // An abstract name starts at index 1, behind its zero byte.
            std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // In an abstract name every byte within the length counts, so the length must be
            // exact; the size of the whole structure would name another socket. The path for 4711
            // has 20 characters, so 20 bytes follow the offset for the file and 21 for the
            // abstract name.
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + abstract);
            // Once one socket has answered, the second connect is skipped, and answers stays true.
            answers = answers || (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address),
                                                       length) == 0);
            if (fd >= 0)
                ::close(fd);
        }
        // A socket file left behind with no server also rules the number out.
        if (!answers && !std::filesystem::exists(path)) {
            std::string display = ":";
            display += std::to_string(number);
            return display;
        }
    }
    return "";
}

TEST(CommandLine, AnUnreachableDisplayIsNamedInsteadOfAborting) {
    const std::string display = UnreachableDisplay();
    ASSERT_FALSE(display.empty());
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string err;
    };
    const std::string tail = " cannot be reached; counterctl works without one\n";
    // The display comes from the environment, from -display, which must win over DISPLAY=:0, and
    // from the environment with the platform named. The message has to quote the display that was
    // really tried.
    const std::vector<Row> rows = {
        {{},
         {"DISPLAY=" + display},
         "counter-display: no display: the X display \"" + display + "\"" + tail},
        {{"-platform", "xcb", "-display", display},
         {"DISPLAY=:0"},
         "counter-display: no display: the X display \"" + display + "\"" + tail},
        {{"--ini", "/nonexistent/x.INI"},
         {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display},
         "counter-display: no display: the X display \"" + display + "\"" + tail},
    };
    for (const Row& row : rows) {
        const Finished run = RunWithoutDisplay(COUNTER_DISPLAY_PATH, row.args, row.environment);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
    }
}

TEST(CommandLine, HelpNamesTheSettingsFileThatIniChooses) {
    // The child is expected to run in this same directory, so a relative --ini path is shown
    // resolved against it.
    const std::string here = std::filesystem::current_path().string();
    // Covers both spellings, "--ini path" and "--ini=path", on either side of --help, and a file
    // name with a space.
    for (const auto& [args, file] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--ini", "my settings.INI", "--help"}, here + "/my settings.INI"},
             {{"--help", "--ini=/srv/boards/hall.INI"}, "/srv/boards/hall.INI"}}) {
        const Finished run = RunWithoutDisplay(COUNTER_DISPLAY_PATH, args);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_NE(run.out.find("\nSettings file: " + file + "\n"), std::string::npos) << run.out;
    }
}

// There is no display here either, yet the code is 2 and not 1: options are checked before the
// display.
TEST(CommandLine, ABadOptionIsAUsageError) {
    const Finished run = RunWithoutDisplay(COUNTER_DISPLAY_PATH, {"--frobnicate"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "counter-display: Unknown option 'frobnicate'.\nTry 'counter-display --help'.\n");
    const Finished missing = RunWithoutDisplay(COUNTER_DISPLAY_PATH, {"--ini"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err,
              "counter-display: Missing value after '--ini'.\nTry 'counter-display --help'.\n");
}

TEST(CommandLine, QtsOwnOptionsAndIniAreTakenBeforeTheApplicationExists) {
    // No QApplication exists here. Qt's single-dash options and their values must be recognised
    // beside --ini, or "offscreen" would be left over as a stray argument. On failure the parser's
    // text is printed.
    const StartOptions options = ParseStartOptions(
        {"counter-display", "-platform", "offscreen", "-style", "Fusion", "--ini", "my.INI"}, "x");
    EXPECT_EQ(options.action, StartOptions::Action::Run) << options.text.toStdString();
    EXPECT_EQ(options.platform, QStringLiteral("offscreen"));
    EXPECT_EQ(options.iniPath, QStringLiteral("my.INI"));
}

struct DisplayRow {
    const char* name;
    const char* platform;
    // An empty string in this field or the next means the variable is not set.
    const char* display;
    const char* wayland;
    // No value means that the environment offers a display or needs none.
    std::optional<std::string> reason;
};

class NoDisplayTest : public ::testing::TestWithParam<DisplayRow> {};

TEST_P(NoDisplayTest, Reason) {
    const DisplayRow& row = GetParam();
    EXPECT_EQ(NoDisplayReason(row.platform, row.display, row.wayland), row.reason);
}

// With no platform named, either variable is enough. Offscreen needs neither, even with settings
// after a colon. In a list separated by semicolons one usable entry is enough: "wayland;xcb"
// passes with just DISPLAY set.
INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplayTest,
    ::testing::Values(
        DisplayRow{"X11", "", ":0", "", std::nullopt},
        DisplayRow{"Wayland", "", "", "wayland-0", std::nullopt},
        DisplayRow{"Nothing", "", "", "", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayRow{"Offscreen", "offscreen", "", "", std::nullopt},
        DisplayRow{"OffscreenWithSettings", "offscreen:fontengine=freetype", "", "", std::nullopt},
        DisplayRow{"XcbWithoutDisplay", "xcb", "", "wayland-0",
                   "the platform \"xcb\" needs DISPLAY, which is not set"},
        DisplayRow{"FallbackListFindsX11", "wayland;xcb", ":1", "", std::nullopt},
        DisplayRow{"FallbackListFindsNothing", "wayland;xcb", "", "",
                   "the platform \"wayland;xcb\" needs WAYLAND_DISPLAY or DISPLAY, which is not "
                   "set"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same environments when the display they name does not answer.
class UnreachableDisplayTest : public ::testing::TestWithParam<DisplayRow> {};

// The reason is dereferenced, so every row for this test must have one.
TEST_P(UnreachableDisplayTest, Reason) {
    const DisplayRow& row = GetParam();
    EXPECT_EQ(UnreachableDisplayReason(row.platform, row.display, row.wayland), *row.reason);
}

// Only displays the platform can use are named: xcb leaves Wayland out. Variants and settings are
// seen through, so "wayland-egl;xcb:x" counts as both kinds, with X named first whatever the list
// order. A platform of neither kind is reported without its settings: "eglfs:/dev/fb1" becomes
// "eglfs".
INSTANTIATE_TEST_SUITE_P(
    Environments, UnreachableDisplayTest,
    ::testing::Values(
        DisplayRow{"X11", "", ":99", "", "the X display \":99\" cannot be reached"},
        DisplayRow{"Wayland", "", "", "wayland-1",
                   "the Wayland display \"wayland-1\" cannot be reached"},
        DisplayRow{"Both", "", ":99", "wayland-1",
                   "neither the X display \":99\" nor the Wayland display \"wayland-1\" can "
                   "be reached"},
        DisplayRow{"XcbIgnoresWayland", "xcb", ":99", "wayland-1",
                   "the X display \":99\" cannot be reached"},
        DisplayRow{"FallbackList", "wayland-egl;xcb:x", "host:1.0", "w",
                   "neither the X display \"host:1.0\" nor the Wayland display \"w\" can be "
                   "reached"},
        DisplayRow{"OtherPlatform", "eglfs:/dev/fb1", ":99", "",
                   "the platform \"eglfs\" could not start"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd::test
