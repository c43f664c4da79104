// counter-display.exe under Wine on a private Xvfb with openbox, driven from the keyboard as a user
// would: COM1 leads to a pty of this test, which records every byte the tool sends and hands it
// on to the simulator, so the frames are checked as they were on the line.
#include "WineDesktop.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <termios.h>
#include <thread>

namespace cd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBoardsim = BOARDSIM_PATH;

class CounterDisplayExe : public ::testing::Test {
protected:
    void SetUp() override {
        if (Wine().empty() || Setting("CD_COUNTER_DISPLAY_EXE").empty() ||
            Setting("CD_GUI_WINEPREFIX").empty())
            GTEST_FAIL() << "run through ctest of the windows preset (CD_WINE and "
                            "CD_COUNTER_DISPLAY_EXE name Wine and the program)";
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool",
                                 "/usr/bin/xclip", "/usr/bin/import"})
            if (!fs::exists(tool))
                GTEST_FAIL() << tool << " is missing (scripts/deps installs it)";
        // A copy of its own, so its settings file and manual sit beside it as in a portable
        // folder and a developer's settings beside the build's exe stay untouched.
        const fs::path exe = Setting("CD_COUNTER_DISPLAY_EXE");
        fs::copy_file(exe, folder.file("counter-display.exe"));
        fs::copy_file(exe.parent_path() / "TallyvaneManual.txt",
                      folder.file("TallyvaneManual.txt"));
        desktop = std::make_unique<Desktop>(folder.path());
        ASSERT_TRUE(desktop->ready())
            << ReadText(folder.file("xvfb.log")) << ReadText(folder.file("openbox.log"));
        // A Wine session of its own, begun on this display: Wine's desktop process comes up with
        // the session, and one begun without a display leaves every later window without one.
        ::setenv("WINEPREFIX", Setting("CD_GUI_WINEPREFIX").c_str(), 1);
        const Finished session = RunProgram(
            Setting("CD_WINE_SESSION"), {"start", Wine(), Setting("CD_GUI_WINEPREFIX"), ports()});
        sessionStarted = session.exitCode == 0;
        ASSERT_TRUE(sessionStarted) << session.err;
        ASSERT_TRUE(ComPortMappedTo(1, link()));
    }
    void TearDown() override {
        tool.reset();
        if (sessionStarted)
            RunProgram(Setting("CD_WINE_SESSION"),
                       {"stop", Wine(), Setting("CD_GUI_WINEPREFIX"), ports()});
        desktop.reset();
        if (const std::string shots = Setting("CD_SCREENSHOT_DIR"); !shots.empty()) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(folder.path(), ignored))
                if (entry.path().extension() == ".png")
                    fs::copy_file(entry.path(), fs::path(shots) / entry.path().filename(),
                                  fs::copy_options::overwrite_existing, ignored);
        }
    }

    static std::string ports() { return Setting("CD_GUI_WINE_PORTS"); }
    static std::string link() { return ports() + "/counterctl-com1"; }

    void start(const std::string& ini) {
        WriteText(folder.file("counter-display.INI"), ini);
        // The windows platform, as a user gets it; Tahoma for its default font.
        tool = std::make_unique<LeftRunning>(
            Wine(), std::vector<std::string>{folder.file("counter-display.exe")},
            folder.file("tool.log"));
        ASSERT_TRUE(tool->started());
    }

    // The X window whose title matches `pattern` (a regular expression), raised and focused.
    std::string window(const std::string& pattern) {
        const Finished f =
            RunProgram("/usr/bin/timeout", {"60", "/usr/bin/xdotool", "search", "--sync",
                                            "--onlyvisible", "--name", pattern});
        std::string id = f.out.substr(0, f.out.find('\n'));
        if (!id.empty())
            RunProgram("/usr/bin/timeout",
                       {"20", "/usr/bin/xdotool", "windowactivate", "--sync", id});
        // X calls the window active before Wine has handed the focus on to Qt, which then drops
        // the first keys; a person waits until the window has settled too.
        std::this_thread::sleep_for(1s);
        return id;
    }

    static void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"10", "/usr/bin/xdotool", "key", "--delay", "150"};
        args.insert(args.end(), names.begin(), names.end());
        RunProgram("/usr/bin/timeout", args);
    }

    static void type(const std::string& text) {
        RunProgram("/usr/bin/timeout", {"10", "/usr/bin/xdotool", "type", "--delay", "100", text});
    }

    // What Wine handed to X's clipboard, once it holds `expected` (or after 10 s).
    static std::string clipboard(const std::string& expected) {
        std::string text;
        WaitFor(
            [&] {
                text = RunProgram("/usr/bin/timeout",
                                  {"5", "/usr/bin/xclip", "-o", "-selection", "clipboard"})
                           .out;
                return text.find(expected) != std::string::npos;
            },
            10s);
        return text;
    }

    void screenshot(const std::string& name) {
        RunProgram("/usr/bin/timeout",
                   {"20", "/usr/bin/import", "-window", "root", folder.file(name + ".png")});
    }

    PortableTempFolder folder{"cd-wine-gui"};
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<LeftRunning> tool;
    bool sessionStarted = false;
};

// Tab to the up-counter's INC button and Space: the board gets the frame, byte for byte.
TEST_F(CounterDisplayExe, IncFromTheKeyboardReachesTheBoardAsItsFrame) {
    Simulator sim(kBoardsim);
    RecordingLine line(link(), sim.tty());
    ASSERT_TRUE(line.ok());
    start("[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n[Sign]\r\ncomport=1\r\n");
    ASSERT_FALSE(window("^Counter Display$").empty()) << ReadText(folder.file("tool.log"));
    screenshot("main-window");
    keys({"Tab", "space"});
    EXPECT_TRUE(WaitFor([&] { return line.sent() == "<STX><00><IN><ETX>"; }, 20s))
        << ::testing::PrintToString(line.sent());
    const std::string logged = sim.nextLine(5000);
    EXPECT_EQ(logged.rfind("00 IN", 0), 0u) << logged;

    // Boards on the Bus asks board 05 for its status and shows the report; Copy puts its row on
    // the clipboard, where Wine hands it to X.
    line.forget();
    keys({"alt+v", "Down", "Return"});
    ASSERT_FALSE(window("^Boards on the Bus$").empty());
    keys({"alt+i", "ctrl+a"});
    type("05");
    keys({"alt+s"});
    EXPECT_TRUE(WaitFor([&] { return line.sent().find("<ID05><QA>") != std::string::npos; }, 20s))
        << ::testing::PrintToString(line.sent());
    std::this_thread::sleep_for(2s);
    screenshot("boards-on-the-bus");
    keys({"alt+b", "ctrl+a", "alt+o"});
    const std::string copied = clipboard("05");
    EXPECT_NE(copied.find("05"), std::string::npos) << copied;
    EXPECT_NE(copied.find("100"), std::string::npos) << copied;
    keys({"Escape"});

    // Help, Read Me: the shell's "open" hands the manual beside the exe to the viewer for text.
    window("^Counter Display$");
    keys({"alt+h", "Return"});
    const std::string viewer = window("TallyvaneManual");
    EXPECT_FALSE(viewer.empty());
    // The manual of the Windows build: its ports, folders and prompts, not Linux's.
    const std::string manual = ReadText(folder.file("TallyvaneManual.txt"));
    EXPECT_NE(manual.find("%APPDATA%\\counter-display\\counter-display.INI"), std::string::npos);
    for (const char* linux : {"/dev/ttyS", "sudo", "dialout", "~/.config", "xdg-open"})
        EXPECT_EQ(manual.find(linux), std::string::npos) << linux;
    screenshot("read-me");
    if (!viewer.empty())
        RunProgram("/usr/bin/timeout", {"10", "/usr/bin/xdotool", "windowclose", viewer});

    // Help, About.
    window("^Counter Display$");
    keys({"alt+h", "Down", "Return"});
    EXPECT_FALSE(window("About").empty());
    screenshot("about");
    keys({"Escape"});
}

// COM1 mapped to a network serial server, raw and then RFC 2217: the boards behind ser2net get
// the frames as from a local port.
TEST_F(CounterDisplayExe, NetworkPortsReachTheBoardsThroughSer2net) {
    if (Ser2netPath().empty())
        GTEST_FAIL() << "ser2net is not installed (scripts/deps installs it)";
    Simulator sim(kBoardsim);
    ASSERT_FALSE(sim.tty().empty());
    Ser2net server(sim.tty());
    ASSERT_TRUE(server.ready());
    const auto settings = [](const std::string& port) {
        return "[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n[Sign]\r\ncomport=1\r\n[Ports]"
               "\r\nCOM1=" +
               port + "\r\n";
    };
    start(settings(server.raw()));
    ASSERT_FALSE(window("^Counter Display$").empty()) << ReadText(folder.file("tool.log"));
    keys({"Tab", "space"});
    EXPECT_EQ(sim.nextLine(20000), "00 IN  count 0001") << ReadText(folder.file("tool.log"));
    // The mapping is read at every command: the next one goes through the Telnet port.
    WriteText(folder.file("counter-display.INI"), settings(server.rfc2217()));
    keys({"space"});
    EXPECT_EQ(sim.nextLine(20000), "00 IN  count 0002") << ReadText(folder.file("tool.log"));
    screenshot("network-port");
}

// A COM port Windows does not have: the tool says so in its box, and the box takes Enter. INC is
// reached with Enter from the board list.
TEST_F(CounterDisplayExe, MissingComPortGivesTheOpenComErrorBox) {
    start("[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n[Sign]\r\ncomport=7\r\n");
    ASSERT_FALSE(window("^Counter Display$").empty()) << ReadText(folder.file("tool.log"));
    // Enter in the board list moves on to INC as Tab does.
    keys({"Return", "space"});
    const std::string box = window("^Error$");
    screenshot("open-com-error");
    ASSERT_FALSE(box.empty());
    // A message box puts its caption and text on the clipboard with Ctrl+C.
    keys({"ctrl+c"});
    const std::string copied = clipboard(" Open Com Error ");
    EXPECT_NE(copied.find(" Open Com Error "), std::string::npos) << copied;
    EXPECT_NE(copied.find("COM7: no such device"), std::string::npos) << copied;
    keys({"Return"});
    EXPECT_TRUE(WaitFor(
        [] {
            return RunProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Error$"})
                .out.empty();
        },
        10s));
    // Each dialog from the keyboard, for its screenshot: drawn by the windows platform, with
    // Wine's Tahoma.
    struct Dialog {
        const char* name;
        std::vector<std::string> keys;
        const char* title;
    };
    for (const Dialog& d :
         {Dialog{"set-com", {"alt+s", "Return"}, "^SetCom$"},
          Dialog{"traffic", {"alt+v", "Return"}, "^Traffic$"},
          Dialog{"function-selection", {"alt+u", "Up", "Return"}, "^Function Selection$"}}) {
        SCOPED_TRACE(d.name);
        const std::string main = window("^Counter Display$");
        keys(d.keys);
        std::this_thread::sleep_for(1s);
        const std::string shown = window(d.title);
        EXPECT_FALSE(shown.empty());
        EXPECT_NE(shown, main);
        screenshot(d.name);
        keys({"Escape"});
    }

    // File, Exit ends the tool.
    window("^Counter Display$");
    keys({"alt+f", "Return"});
    EXPECT_TRUE(WaitFor([&] { return tool->exited(); }, 20s));
}

} // namespace
} // namespace cd::test
