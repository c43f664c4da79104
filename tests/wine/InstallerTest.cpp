// The Windows installer and the portable zip, as a user of a fresh Windows gets them: installed
// silently into a Wine prefix of the test's own, on an X desktop of its own, the installed
// programs started with COM1 on a pty that records their bytes for the simulator behind it,
// uninstalled silently, and the prefix compared before and after.
#include "WineDesktop.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace cd::test {
namespace {

namespace fs = std::filesystem;

const std::string kBoardsim = BOARDSIM_PATH;
const std::string kInstalled = "C:\\Program Files\\Counter Display\\";

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Every path below `root`, relative to it, folders with a trailing slash.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> paths;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_directory() && !it->is_symlink())
            relative += '/';
        paths.insert(relative);
    }
    return paths;
}

// What came ("+path") and went ("-path") from `before` to `after`.
std::set<std::string> Changes(const std::set<std::string>& before,
                              const std::set<std::string>& after) {
    std::set<std::string> changes;
    for (const auto& path : after)
        if (!before.count(path))
            changes.insert("+" + path);
    for (const auto& path : before)
        if (!after.count(path))
            changes.insert("-" + path);
    return changes;
}

// What a user sees of the programs installed: the files, the Start menu, the list of programs
// with the registry behind it, and the stored password.
struct Snapshot {
    std::set<std::string> programFiles;
    std::set<std::string> startMenu;
    std::string programList;
    std::string uninstallKey;
    std::string installerKey;
    std::string password;
};

class WindowsPackages : public ::testing::Test {
protected:
    void SetUp() override {
        if (Wine().empty() || Setting("CD_INSTALLER").empty() || Setting("CD_PORTABLE_ZIP").empty())
            GTEST_FAIL() << "run through ctest of the windows preset (CD_WINE, CD_INSTALLER and "
                            "CD_PORTABLE_ZIP name Wine and the packages)";
        work_ = Setting("CD_PACKAGES_WORK");
        ASSERT_FALSE(work_.empty());
        // A fresh Windows each time: nothing of an earlier run may hide what this one leaves.
        prefix_ = work_ / "prefix";
        fs::remove_all(prefix_);
        fs::create_directories(work_ / "ports");
        ::setenv("WINEPREFIX", prefix_.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        log_ = (work_ / "wine.log").string();
        if (gui()) {
            for (const char* tool :
                 {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/import"})
                if (!fs::exists(tool))
                    GTEST_FAIL() << tool << " is missing (scripts/deps installs it)";
            // Up before Wine's first program: its session takes the display it starts with.
            desktop_ = std::make_unique<Desktop>(work_.string());
            ASSERT_TRUE(desktop_->ready()) << ReadText((work_ / "xvfb.log").string())
                                           << ReadText((work_ / "openbox.log").string());
        }
        ASSERT_EQ(runWindows({"wineboot", "--init"}), 0) << ReadText(log_);
        for (const int com : {1, 2})
            ASSERT_EQ(runWindows({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v",
                                  "COM" + std::to_string(com), "/d", comLink(com), "/f"}),
                      0)
                << ReadText(log_);
        // Wine's Tahoma, the font the tool's text asks for, is found only inside the prefix.
        std::error_code ignored;
        for (const auto& font : fs::directory_iterator("/usr/share/wine/fonts", ignored))
            if (font.path().filename().string().rfind("tahoma", 0) == 0)
                fs::copy_file(font.path(),
                              prefix_ / "drive_c/windows/Fonts" / font.path().filename(), ignored);
        // The mapping reaches the next session only, and there a moment after its start, when
        // Wine's device manager has come up.
        endSession();
        ASSERT_EQ(runWindows({"wineboot"}), 0) << ReadText(log_);
        for (const int com : {1, 2})
            ASSERT_TRUE(WaitFor([&] { return ComPortMappedTo(com, comLink(com)); },
                                std::chrono::seconds(20)));
    }
    void TearDown() override {
        if (!prefix_.empty())
            endSession();
        desktop_.reset();
    }

    static bool gui() { return !Setting("CD_PACKAGES_GUI").empty(); }
    std::string comLink(int com) const {
        return (work_ / "ports" / ("com" + std::to_string(com))).string();
    }
    fs::path driveC() const { return prefix_ / "drive_c"; }
    fs::path startMenuFolder() const {
        return driveC() / "ProgramData/Microsoft/Windows/Start Menu";
    }
    fs::path installFolder() const { return driveC() / "Program Files" / "Counter Display"; }

    // Runs a Windows program (or one of Wine's own) to its end, its output into the log.
    int runWindows(const std::vector<std::string>& args,
                   std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        LeftRunning program(Wine(), args, log_);
        return program.finish(limit);
    }
    std::string windowsOutput(const std::vector<std::string>& args) {
        const std::string out = (work_ / "output.txt").string();
        LeftRunning program(Wine(), args, out);
        program.finish(std::chrono::seconds(60));
        return WithoutCarriageReturns(ReadText(out));
    }
    fs::path unixPath(const std::string& windowsPath) {
        std::string out = windowsOutput({"winepath", "-u", windowsPath});
        return out.substr(0, out.find('\n'));
    }
    // The user's %APPDATA% folder, as Wine names it for whoever runs the test.
    fs::path appData() {
        const std::string windowsPath = windowsOutput({"cmd", "/c", "echo %APPDATA%"});
        return unixPath(windowsPath.substr(0, windowsPath.find('\n')));
    }
    // Ends every program of the prefix: Wine's server ends with the last of them.
    void endSession() {
        const std::string server = (fs::path(Wine()).parent_path() / "wineserver").string();
        LeftRunning wait(server, {"-w"}, (work_ / "wineserver.log").string());
        if (wait.finish(std::chrono::seconds(60)) != 0) {
            LeftRunning kill(server, {"-k"}, (work_ / "wineserver.log").string());
            kill.finish(std::chrono::seconds(10));
        }
    }

    Snapshot take() {
        return {Tree(driveC() / "Program Files"),
                Tree(startMenuFolder()),
                windowsOutput({"uninstaller", "--list"}),
                windowsOutput({"reg", "query",
                               "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                               "Counter Display"}),
                windowsOutput({"reg", "query", "HKLM\\Software\\Counter Display developers", "/s"}),
                windowsOutput({"reg", "query", "HKLM\\SOFTWARE\\Tallyvane\\SETWORD"})};
    }

    // What every package puts in its folder.
    static std::set<std::string> packaged() {
        std::set<std::string> files = {"counterctl.exe", "LICENSE.txt", "TallyvaneManual.txt"};
        if (gui())
            files.insert("counter-display.exe");
        return files;
    }

    // The tool started as `args` say, its main window pressed INC (+1) from the keyboard; the
    // frame must reach the board on COM`com` byte for byte. The tool then ends from its menu.
    void pressInc(const std::vector<std::string>& args, int com) {
        Simulator sim(kBoardsim);
        RecordingLine line(comLink(com), sim.tty());
        ASSERT_TRUE(line.ok());
        LeftRunning tool(Wine(), args, (work_ / "tool.log").string());
        const std::string id = window("^Counter Display$");
        ASSERT_FALSE(id.empty()) << ReadText((work_ / "tool.log").string());
        keys({"Tab", "space"});
        EXPECT_TRUE(
            WaitFor([&] { return line.sent() == "<STX><00><IN><ETX>"; }, std::chrono::seconds(20)))
            << ::testing::PrintToString(line.sent());
        const std::string logged = sim.nextLine(5000);
        EXPECT_EQ(logged.rfind("00 IN", 0), 0u) << logged;
        RunProgram("/usr/bin/timeout", {"20", "/usr/bin/import", "-window", "root",
                                        (work_ / ("com" + std::to_string(com) + ".png")).string()});
        keys({"alt+f", "Return"});
        EXPECT_TRUE(WaitFor(
            [&] {
                return RunProgram("/usr/bin/xdotool", {"search", "--name", "^Counter Display$"})
                    .out.empty();
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(tool.finish(std::chrono::seconds(20)), 0)
            << ReadText((work_ / "tool.log").string());
    }

    // The visible X window whose title matches `pattern`, raised and focused.
    static std::string window(const std::string& pattern) {
        const Finished f =
            RunProgram("/usr/bin/timeout", {"60", "/usr/bin/xdotool", "search", "--sync",
                                            "--onlyvisible", "--name", pattern});
        const std::string id = f.out.substr(0, f.out.find('\n'));
        if (!id.empty())
            RunProgram("/usr/bin/timeout",
                       {"20", "/usr/bin/xdotool", "windowactivate", "--sync", id});
        // X calls the window active before Wine has handed the focus on to Qt, which then drops
        // the first keys; a person waits until the window has settled too.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return id;
    }
    static void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"10", "/usr/bin/xdotool", "key", "--delay", "150"};
        args.insert(args.end(), names.begin(), names.end());
        RunProgram("/usr/bin/timeout", args);
    }

    fs::path work_;
    fs::path prefix_;
    std::string log_;
    std::unique_ptr<Desktop> desktop_;
};

TEST_F(WindowsPackages, SilentInstallRunsAndSilentUninstallLeavesOnlyTheUsersFiles) {
    const Snapshot before = take();
    ASSERT_EQ(before.programList.find("Counter Display"), std::string::npos) << before.programList;

    ASSERT_EQ(runWindows({Setting("CD_INSTALLER"), "/S"}), 0) << ReadText(log_);
    const Snapshot installed = take();
    std::set<std::string> folder = {"+Counter Display/", "+Counter Display/Uninstall.exe"};
    for (const auto& file : packaged())
        folder.insert("+Counter Display/" + file);
    EXPECT_EQ(Changes(before.programFiles, installed.programFiles), folder);
    std::set<std::string> menu = {"+Programs/Counter Display/",
                                  "+Programs/Counter Display/Counter Display Manual.lnk",
                                  "+Programs/Counter Display/Uninstall.lnk"};
    if (gui())
        menu.insert("+Programs/Counter Display/Counter Display.lnk");
    EXPECT_EQ(Changes(before.startMenu, installed.startMenu), menu);
    // Each entry leads to its file: a shortcut keeps its target's full path in plain text.
    std::vector<std::pair<std::string, std::string>> links = {
        {"Counter Display Manual.lnk", "TallyvaneManual.txt"}, {"Uninstall.lnk", "Uninstall.exe"}};
    if (gui())
        links.emplace_back("Counter Display.lnk", "counter-display.exe");
    for (const auto& [link, target] : links)
        EXPECT_NE(ReadText((startMenuFolder() / "Programs/Counter Display" / link).string())
                      .find(kInstalled + target),
                  std::string::npos)
            << link;
    EXPECT_NE(installed.programList.find("Counter Display|||Counter Display "), std::string::npos)
        << installed.programList;
    for (const char* value :
         {"UninstallString    REG_SZ    \"C:\\Program Files\\Counter Display\\Uninstall.exe\"",
          "NoModify    REG_DWORD    0x1", "EstimatedSize    REG_DWORD    0x"})
        EXPECT_NE(installed.uninstallKey.find(value), std::string::npos)
            << value << " in " << installed.uninstallKey;

    // The installed command-line program on COM1.
    {
        Simulator sim(kBoardsim);
        RecordingLine line(comLink(1), sim.tty());
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(runWindows({kInstalled + "counterctl.exe", "--port", "COM1", "inc", "00"}), 0)
            << ReadText(log_);
        EXPECT_TRUE(
            WaitFor([&] { return line.sent() == "<STX><00><IN><ETX>"; }, std::chrono::seconds(10)))
            << ::testing::PrintToString(line.sent());
    }

    // What the user makes of it: a password in the machine store, a settings file of their own
    // beside the programs and one in their profile.
    {
        const std::string input = (work_ / "password-input").string();
        WriteText(input, "abc12\r\nabc12\r\n");
        const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        const int saved = ::dup(0);
        ::dup2(in, 0);
        ::close(in);
        const int code = runWindows({kInstalled + "counterctl.exe", "password", "set"});
        ::dup2(saved, 0);
        ::close(saved);
        ASSERT_EQ(code, 0) << ReadText(log_);
    }
    const std::string besideText =
        "[Sign]\r\ncomport=1\r\n[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n";
    WriteText((installFolder() / "counter-display.INI").string(), besideText);
    const fs::path profileIni = appData() / "counter-display" / "counter-display.INI";
    fs::create_directories(profileIni.parent_path());
    const std::string profileText = "[Sign]\r\ncomport=3\r\n";
    WriteText(profileIni.string(), profileText);

    // An update installs over the copy there: the installer removes it first, the user's files
    // stay, and there is one copy in one entry of the list.
    ASSERT_EQ(runWindows({Setting("CD_INSTALLER"), "/S"}), 0) << ReadText(log_);
    endSession();
    const Snapshot updated = take();
    EXPECT_EQ(Changes(installed.programFiles, updated.programFiles),
              std::set<std::string>{"+Counter Display/counter-display.INI"});
    EXPECT_EQ(Changes(installed.startMenu, updated.startMenu), std::set<std::string>{});
    EXPECT_EQ(updated.programList, installed.programList);
    EXPECT_EQ(ReadText((installFolder() / "counter-display.INI").string()), besideText);

    // The tool as the Start menu starts it, with the settings file beside it.
    if (gui())
        pressInc({"start", "/wait", "/unix",
                  (startMenuFolder() / "Programs/Counter Display/Counter Display.lnk").string()},
                 1);
    const Snapshot used = take();
    ASSERT_NE(used.password.find("clockPW    REG_SZ    $pbkdf2-sha256$"), std::string::npos)
        << used.password;

    // Uninstalled as the list of programs does it: the uninstaller copies itself away and ends
    // at once, so the test waits for the whole session to end.
    ASSERT_EQ(runWindows({kInstalled + "Uninstall.exe", "/S"}), 0) << ReadText(log_);
    endSession();
    const Snapshot after = take();
    // The folder stays for the settings file the user made in it.
    EXPECT_EQ(Changes(before.programFiles, after.programFiles),
              (std::set<std::string>{"+Counter Display/", "+Counter Display/counter-display.INI"}));
    EXPECT_EQ(Changes(before.startMenu, after.startMenu), std::set<std::string>{});
    EXPECT_EQ(after.programList, before.programList);
    EXPECT_EQ(after.uninstallKey, before.uninstallKey);
    EXPECT_EQ(after.installerKey, before.installerKey);
    EXPECT_EQ(after.password, used.password);
    EXPECT_EQ(ReadText((installFolder() / "counter-display.INI").string()), besideText);
    EXPECT_EQ(ReadText(profileIni.string()), profileText);
}

// The zip unpacked anywhere is the tool with its settings file beside it: the port it names is
// the one used, and nothing lands in the user's profile.
TEST_F(WindowsPackages, PortableZipRunsWithTheSettingsFileBesideIt) {
    const fs::path portable = driveC() / "portable";
    const std::string top = "counter-display-" + Setting("CD_VERSION") + "-win64";
    fs::create_directories(portable);
    const Finished unpacked =
        RunProgram("/usr/bin/env", {"-C", portable.string(), Setting("CD_CMAKE"), "-E", "tar", "xf",
                                    Setting("CD_PORTABLE_ZIP")});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    std::set<std::string> expected = {top + "/"};
    for (const auto& file : packaged())
        expected.insert(top + "/" + file);
    EXPECT_EQ(Tree(portable), expected);
    if (!gui())
        return;

    const std::string profile = appData().string();
    const std::set<std::string> profileBefore = Tree(profile);
    WriteText((portable / top / "counter-display.INI").string(),
              "[Sign]\r\ncomport=2\r\n[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n");
    pressInc({"C:\\portable\\" + top + "\\counter-display.exe"}, 2);
    EXPECT_EQ(Changes(profileBefore, Tree(profile)), std::set<std::string>{});
}

// An update as users make it: the earlier version in a folder of their choosing, the next one
// over it with a tool running, cancelled at its first page and silently, and the nightly clock
// sync the installer offers. Its own ctest entry (windows_installer_update), with a work folder
// of its own.
class WindowsUpdate : public WindowsPackages {
protected:
    static constexpr const char* kCustom = "C:\\Tools\\Counter Display";
    static constexpr const char* kUninstallKey =
        "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Counter Display";

    void SetUp() override {
        WindowsPackages::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(Setting("CD_NEXT_INSTALLER").empty()) << "run through ctest (windows preset)";
        // On drive C, for cmd: /D= takes the rest of the line unquoted, blanks and all, which
        // only a command line written whole can give it.
        fs::copy_file(Setting("CD_INSTALLER"), driveC() / "setup-old.exe");
        fs::copy_file(Setting("CD_NEXT_INSTALLER"), driveC() / "setup-next.exe");
        fs::copy_file(Setting("CD_EARLIER_INSTALLER"), driveC() / "setup-earlier.exe");
    }

    fs::path customFolder() const { return driveC() / "Tools" / "Counter Display"; }
    int install(const std::string& setup, const std::string& options) {
        return runWindows({"cmd", "/c", "C:\\" + setup + " " + options});
    }
    std::string uninstallKey(const std::string& hive = "HKLM") {
        return windowsOutput({"reg", "query", hive + kUninstallKey});
    }
    // One value of the program's entry in the list of programs, as reg prints it.
    std::string value(const std::string& name, const std::string& hive = "HKLM") {
        const std::string key = uninstallKey(hive);
        const std::string start = "    " + name + "    ";
        const auto at = key.find(start);
        if (at == std::string::npos)
            return "";
        const auto end = key.find('\n', at);
        return key.substr(at + start.size(), end - at - start.size());
    }
    // What the update must keep: the programs in the custom folder, the entry leading there.
    void expectToolIn(const fs::path& folder, const std::string& version) {
        for (const auto& file : packaged())
            EXPECT_TRUE(fs::exists(folder / file)) << file;
        EXPECT_TRUE(fs::exists(folder / "Uninstall.exe"));
        EXPECT_EQ(value("DisplayVersion"), "REG_SZ    " + version);
        EXPECT_EQ(value("InstallLocation"), std::string("REG_SZ    ") + kCustom);
        EXPECT_EQ(value("QuietUninstallString"),
                  std::string("REG_SZ    \"") + kCustom + "\\Uninstall.exe\" /S");
        EXPECT_FALSE(fs::exists(installFolder())) << "a second copy under Program Files";
        if (gui()) {
            EXPECT_NE(
                ReadText(
                    (startMenuFolder() / "Programs/Counter Display/Counter Display.lnk").string())
                    .find(std::string(kCustom) + "\\counter-display.exe"),
                std::string::npos);
        }
    }
    // The visible window titled `title`, or "" when none comes within `seconds`.
    static std::string waitWindow(const std::string& title, int seconds) {
        const Finished f =
            RunProgram("/usr/bin/timeout", {std::to_string(seconds), "/usr/bin/xdotool", "search",
                                            "--sync", "--onlyvisible", "--name", title});
        return f.out.substr(0, f.out.find('\n'));
    }
    void screenshot(const std::string& name) {
        RunProgram("/usr/bin/timeout", {"20", "/usr/bin/import", "-window", "root",
                                        (work_ / (name + ".png")).string()});
    }
};

// The text of a UTF-16LE file with a byte-order mark whose characters are all ASCII.
std::string Utf16Ascii(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
}

TEST_F(WindowsUpdate, NextVersionGoesOverTheCustomFolderKeepingTheUsersFilesAndNeverLeavesNoTool) {
    ASSERT_EQ(install("setup-old.exe", std::string("/S /D=") + kCustom), 0) << ReadText(log_);
    expectToolIn(customFolder(), Setting("CD_VERSION"));
    // The size in the list of programs is what was installed (in KiB), whatever else the
    // folder comes to hold.
    std::uintmax_t bytes = 0;
    for (const auto& file : packaged())
        bytes += fs::file_size(customFolder() / file);
    const std::string size = value("EstimatedSize");
    ASSERT_EQ(size.rfind("REG_DWORD    0x", 0), 0u) << size;
    const long kib = std::stol(size.substr(15), nullptr, 16);
    EXPECT_NEAR(kib, static_cast<long>(bytes / 1024), 8) << size;

    const std::string ini = "[Sign]\r\ncomport=2\r\n[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n";
    WriteText((customFolder() / "counter-display.INI").string(), ini);
    const std::string traffic(3 << 20, 'x');
    WriteText((customFolder() / "traffic.txt").string(), traffic);
    const std::set<std::string> before = Tree(driveC() / "Tools");
    const std::string keyBefore = uninstallKey();

    if (gui()) {
        // Cancelled on its first page: nothing has changed.
        LeftRunning setup(Wine(), {"C:\\setup-next.exe"}, (work_ / "setup.log").string());
        const std::string page = waitWindow("^Counter Display Setup$", 60);
        ASSERT_FALSE(page.empty());
        RunProgram("/usr/bin/timeout",
                   {"20", "/usr/bin/xdotool", "windowactivate", "--sync", page});
        std::this_thread::sleep_for(std::chrono::seconds(1));
        screenshot("update-welcome");
        keys({"Escape"});
        // "Are you sure you want to quit ...?": yes.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        screenshot("update-quit");
        keys({"Return"});
        EXPECT_NE(setup.finish(std::chrono::seconds(30)), -1) << "still running after Cancel";
        endSession();
        EXPECT_EQ(Tree(driveC() / "Tools"), before);
        EXPECT_EQ(uninstallKey(), keyBefore);
    }

    // Silently over it while the tool runs there: the tool is asked to close, and does.
    std::unique_ptr<LeftRunning> tool;
    if (gui()) {
        tool = std::make_unique<LeftRunning>(
            Wine(), std::vector<std::string>{std::string(kCustom) + "\\counter-display.exe"},
            (work_ / "tool.log").string());
        ASSERT_FALSE(waitWindow("^Counter Display$", 60).empty())
            << ReadText((work_ / "tool.log").string());
    }
    ASSERT_EQ(install("setup-next.exe", "/S"), 0) << ReadText(log_);
    if (tool) {
        EXPECT_EQ(tool->finish(std::chrono::seconds(20)), 0) << "the tool was not closed";
    }
    endSession();
    expectToolIn(customFolder(), Setting("CD_NEXT_VERSION"));
    EXPECT_EQ(value("EstimatedSize"), size);
    EXPECT_EQ(ReadText((customFolder() / "counter-display.INI").string()), ini);
    EXPECT_EQ(ReadText((customFolder() / "traffic.txt").string()).size(), traffic.size());
    EXPECT_EQ(Tree(driveC() / "Tools"), before);
}

// The wizard as a person goes through it, by keyboard: every page offers what is there, the
// earlier copy's folder and mode, and the last one starts the tool.
TEST_F(WindowsUpdate, WizardUpdatesTheCopyInItsFolderAndRunsTheTool) {
    if (!gui())
        GTEST_SKIP() << "the wizard's last page starts the desktop tool, not built here";
    ASSERT_EQ(install("setup-old.exe", std::string("/S /D=") + kCustom), 0) << ReadText(log_);
    const std::string ini = "[Sign]\r\ncomport=2\r\n[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n";
    WriteText((customFolder() / "counter-display.INI").string(), ini);

    LeftRunning setup(Wine(), {"C:\\setup-next.exe"}, (work_ / "setup.log").string());
    const std::string wizard = waitWindow("^Counter Display Setup$", 60);
    ASSERT_FALSE(wizard.empty());
    RunProgram("/usr/bin/timeout", {"20", "/usr/bin/xdotool", "windowactivate", "--sync", wizard});
    // Welcome, licence (I Agree), for whom, folder, components; the files are copied, then the
    // finish page with "Run Counter Display" ticked.
    for (const char* page : {"welcome", "licence", "users", "folder", "components"}) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        screenshot(std::string("wizard-") + page);
        keys({"Return"});
    }
    EXPECT_TRUE(WaitFor(
        [&] { return value("DisplayVersion") == "REG_SZ    " + Setting("CD_NEXT_VERSION"); },
        std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    screenshot("wizard-finish");
    keys({"Return"});
    EXPECT_NE(setup.finish(std::chrono::seconds(30)), -1);
    const std::string tool = waitWindow("^Counter Display$", 60);
    EXPECT_FALSE(tool.empty()) << "the finish page did not start the tool";
    if (!tool.empty()) {
        window("^Counter Display$");
        keys({"alt+f", "Return"});
    }
    endSession();
    expectToolIn(customFolder(), Setting("CD_NEXT_VERSION"));
    EXPECT_EQ(ReadText((customFolder() / "counter-display.INI").string()), ini);
}

// A copy that an installer made by CMake's own script put there (no InstallLocation; its folder
// only in the vendor's key) is updated in its folder too, and the new uninstaller removes it.
TEST_F(WindowsUpdate, CopyFromTheEarlierInstallerScriptIsUpdatedInItsFolder) {
    const std::string entryBefore = uninstallKey();
    ASSERT_EQ(install("setup-earlier.exe", std::string("/S /D=") + kCustom), 0) << ReadText(log_);
    ASSERT_TRUE(fs::exists(customFolder() / "counterctl.exe"));
    const std::string ini = "[Sign]\r\ncomport=2\r\n";
    WriteText((customFolder() / "counter-display.INI").string(), ini);

    ASSERT_EQ(install("setup-next.exe", "/S"), 0) << ReadText(log_);
    expectToolIn(customFolder(), Setting("CD_NEXT_VERSION"));
    EXPECT_EQ(ReadText((customFolder() / "counter-display.INI").string()), ini);

    ASSERT_EQ(runWindows({std::string(kCustom) + "\\Uninstall.exe", "/S"}), 0) << ReadText(log_);
    endSession();
    EXPECT_EQ(Tree(customFolder()), std::set<std::string>{"counter-display.INI"});
    EXPECT_FALSE(fs::exists(startMenuFolder() / "Programs/Counter Display"));
    EXPECT_EQ(uninstallKey(), entryBefore);
}

// A tool that stays open when asked to close (as it does while a question waits for its user)
// stops the update before anything changes: silently with exit status 2, in the wizard with a
// message whose Cancel leaves the copy as it was.
TEST_F(WindowsUpdate, ToolThatStaysOpenStopsTheUpdateBeforeAnythingChanges) {
    if (!gui())
        GTEST_SKIP() << "a window needs the test's X desktop";
    ASSERT_EQ(install("setup-old.exe", std::string("/S /D=") + kCustom), 0) << ReadText(log_);
    const std::set<std::string> before = Tree(driveC() / "Tools");
    const std::string keyBefore = uninstallKey();
    LeftRunning stubborn(Wine(), {Setting("CD_STUBBORN_WINDOW"), "150"},
                         (work_ / "stubborn.log").string());
    ASSERT_FALSE(waitWindow("^Counter Display$", 60).empty());

    EXPECT_EQ(install("setup-next.exe", "/S"), 2) << ReadText(log_);
    EXPECT_EQ(Tree(driveC() / "Tools"), before);
    EXPECT_EQ(uninstallKey(), keyBefore);

    LeftRunning setup(Wine(), {"C:\\setup-next.exe"}, (work_ / "setup.log").string());
    const std::string wizard = waitWindow("^Counter Display Setup$", 60);
    ASSERT_FALSE(wizard.empty());
    RunProgram("/usr/bin/timeout", {"20", "/usr/bin/xdotool", "windowactivate", "--sync", wizard});
    for (int page = 0; page < 5; ++page) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        keys({"Return"});
    }
    // The tool is given about 10 s to close before the user is told.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    screenshot("tool-stays-open");
    keys({"Escape"});
    EXPECT_EQ(setup.finish(std::chrono::seconds(30)), 2);
    stubborn.stop();
    endSession();
    EXPECT_EQ(Tree(driveC() / "Tools"), before);
    EXPECT_EQ(uninstallKey(), keyBefore);
}

// "Only for me": no administrator needed, nothing of the machine's touched; an update stays so.
TEST_F(WindowsUpdate, JustForTheUserLivesInTheirProfileAndStaysThere) {
    const std::string machineEntry = uninstallKey();
    const std::string userEntry = uninstallKey("HKCU");
    ASSERT_EQ(install("setup-old.exe", "/S /CurrentUser"), 0) << ReadText(log_);
    std::string local = windowsOutput({"cmd", "/c", "echo %LOCALAPPDATA%"});
    local = local.substr(0, local.find('\n'));
    const std::string folder = local + "\\Programs\\Counter Display";
    const fs::path unixFolder = unixPath(folder);
    for (const auto& file : packaged())
        EXPECT_TRUE(fs::exists(unixFolder / file)) << file;
    EXPECT_EQ(value("InstallLocation", "HKCU"), "REG_SZ    " + folder);
    EXPECT_EQ(uninstallKey(), machineEntry);
    EXPECT_FALSE(fs::exists(installFolder()));
    EXPECT_FALSE(fs::exists(startMenuFolder() / "Programs/Counter Display"));
    const fs::path userMenu = appData() / "Microsoft/Windows/Start Menu/Programs/Counter Display";
    EXPECT_TRUE(fs::exists(userMenu / "Uninstall.lnk"));

    ASSERT_EQ(install("setup-next.exe", "/S"), 0) << ReadText(log_);
    EXPECT_EQ(value("DisplayVersion", "HKCU"), "REG_SZ    " + Setting("CD_NEXT_VERSION"));
    EXPECT_EQ(value("InstallLocation", "HKCU"), "REG_SZ    " + folder);
    EXPECT_EQ(uninstallKey(), machineEntry);
    EXPECT_FALSE(fs::exists(installFolder()));

    ASSERT_EQ(runWindows({folder + "\\Uninstall.exe", "/S"}), 0) << ReadText(log_);
    endSession();
    EXPECT_FALSE(fs::exists(unixFolder));
    EXPECT_FALSE(fs::exists(userMenu));
    EXPECT_EQ(uninstallKey("HKCU"), userEntry);
}

// The installer and counterctl.exe say in their properties what they are: the version resource's
// fixed part (its signature, its structure's version, then the file version's major and minor
// as two little-endian 16-bit words, minor first) and its strings, in UTF-16.
TEST_F(WindowsUpdate, InstallerAndCounterctlCarryTheirVersion) {
    ASSERT_EQ(install("setup-old.exe", "/S"), 0) << ReadText(log_);
    const std::string version = Setting("CD_VERSION");
    const int major = std::stoi(version);
    const int minor = std::stoi(version.substr(version.find('.') + 1));
    const std::string signature = "\xBD\x04\xEF\xFE";
    const std::string fileVersion =
        std::string{static_cast<char>(minor), '\0', static_cast<char>(major), '\0'};
    const auto utf16 = [](const std::string& ascii) {
        std::string wide;
        for (const char c : ascii)
            wide += std::string{c, '\0'};
        return wide;
    };
    for (const fs::path& file :
         {fs::path(Setting("CD_INSTALLER")), installFolder() / "counterctl.exe"}) {
        const std::string bytes = ReadText(file.string());
        const auto at = bytes.find(signature);
        ASSERT_NE(at, std::string::npos) << file;
        EXPECT_EQ(bytes.substr(at + 8, 4), fileVersion) << file;
        for (const std::string& text :
             {std::string("ProductVersion"), version, std::string("Counter Display developers")})
            EXPECT_NE(bytes.find(utf16(text)), std::string::npos) << file << ": " << text;
    }
}

TEST_F(WindowsUpdate, ClockSyncTaskIsCreatedRunsAndIsRemovedWithTheTool) {
    const std::string noEntry = uninstallKey();
    ASSERT_EQ(install("setup-old.exe", "/S /ClockSync"), 0) << ReadText(log_);
    const fs::path task = driveC() / "windows/system32/tasks/Counter Display clock sync";
    EXPECT_TRUE(fs::exists(task));
    EXPECT_EQ(value("ClockSync"), "REG_DWORD    0x1");
    // The definition handed to Task Scheduler (Wine keeps only part of it in its own copy).
    const std::string definition =
        Utf16Ascii(ReadText((installFolder() / "clock-sync-task.xml").string()));
    for (const char* part :
         {"<Command>C:\\Program Files\\Counter Display\\clock-sync.cmd</Command>",
          "<WorkingDirectory>C:\\Program Files\\Counter Display</WorkingDirectory>",
          "<StartBoundary>2024-01-01T03:05:00</StartBoundary>",
          "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>",
          "<UserId>S-1-5-18</UserId>", "<StartWhenAvailable>true</StartWhenAvailable>",
          "<ExecutionTimeLimit>PT1H</ExecutionTimeLimit>"})
        EXPECT_NE(definition.find(part), std::string::npos) << part << " in " << definition;

    // The task's command line, once, as Task Scheduler would run it, on the configured port.
    const fs::path conf = installFolder() / "clock-sync.conf";
    ASSERT_TRUE(fs::exists(conf));
    WriteText(conf.string(), "# the test's bus\r\nPORT=COM1\r\nIDS=00\r\n");
    {
        Simulator sim(kBoardsim);
        RecordingLine line(comLink(1), sim.tty());
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(runWindows({"cmd", "/c", "C:\\Program Files\\Counter Display\\clock-sync.cmd"}),
                  0)
            << ReadText(log_);
        EXPECT_EQ(line.sent().rfind("<ID00><SC>", 0), 0u) << ::testing::PrintToString(line.sent());
        const std::string logged = sim.nextLine(5000);
        EXPECT_EQ(logged.rfind("00 ", 0), 0u) << logged;
    }
    const std::string runLog =
        WithoutCarriageReturns(ReadText((installFolder() / "clock-sync.log").string()));
    EXPECT_NE(runLog.find("counterctl --port \"COM1\" set-clock \"00\""), std::string::npos)
        << runLog;
    EXPECT_NE(runLog.find("exit status 0"), std::string::npos) << runLog;

    // An update keeps it, and the user's configuration.
    ASSERT_EQ(install("setup-next.exe", "/S"), 0) << ReadText(log_);
    EXPECT_TRUE(fs::exists(task));
    EXPECT_EQ(ReadText(conf.string()), "# the test's bus\r\nPORT=COM1\r\nIDS=00\r\n");

    ASSERT_EQ(runWindows({kInstalled + "Uninstall.exe", "/S"}), 0) << ReadText(log_);
    endSession();
    EXPECT_FALSE(fs::exists(task));
    EXPECT_EQ(uninstallKey(), noEntry);
    // Only the configuration, the user's, is left.
    EXPECT_EQ(Tree(installFolder()), std::set<std::string>{"clock-sync.conf"});
}

} // namespace
} // namespace cd::test
