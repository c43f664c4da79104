// counter-display.exe under Wine on a private Xvfb with openbox, driven from the keyboard as a user
// would: COM1 leads to a pty of this test, which records every byte the tool sends and hands it
// on to the simulator, so the frames are checked as they were on the line.
#include "WineDesktop.h"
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
        if (Wine().empty() || Setting("CD_COUNTER_DISPLAY_EXE").empty())
            GTEST_FAIL() << "run through ctest of the windows preset (CD_WINE and "
                            "CD_COUNTER_DISPLAY_EXE name Wine and the program)";
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool",
                                 "/usr/bin/xclip", "/usr/bin/import"})
            if (!fs::exists(tool))
                GTEST_FAIL() << tool << " is missing (scripts/deps installs it)";
        ASSERT_TRUE(ComPortMappedTo(1, link()));
        // A copy of its own, so its settings file and manual sit beside it as in a portable
        // folder and a developer's settings beside the build's exe stay untouched.
        const fs::path exe = Setting("CD_COUNTER_DISPLAY_EXE");
        fs::copy_file(exe, folder.file("counter-display.exe"));
        fs::copy_file(exe.parent_path() / "TallyvaneManual.txt",
                      folder.file("TallyvaneManual.txt"));
        desktop = std::make_unique<Desktop>(folder.path());
        ASSERT_TRUE(desktop->ready())
            << ReadText(folder.file("xvfb.log")) << ReadText(folder.file("openbox.log"));
    }
    void TearDown() override {
        tool.reset();
        desktop.reset();
        if (const std::string shots = Setting("CD_SCREENSHOT_DIR"); !shots.empty()) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(folder.path(), ignored))
                if (entry.path().extension() == ".png")
                    fs::copy_file(entry.path(), fs::path(shots) / entry.path().filename(),
                                  fs::copy_options::overwrite_existing, ignored);
        }
    }

    static std::string link() { return Setting("CD_WINE_PORTS") + "/counterctl-com1"; }

    void start(const std::string& ini) {
        WriteText(folder.file("counter-display.INI"), ini);
        // The windows platform, as a user gets it; Tahoma for its default font.
        tool = std::make_unique<Running>(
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

    void screenshot(const std::string& name) {
        RunProgram("/usr/bin/timeout",
                   {"20", "/usr/bin/import", "-window", "root", folder.file(name + ".png")});
    }

    PortableTempFolder folder{"cd-wine-gui"};
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Running> tool;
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
    EXPECT_TRUE(WaitFor([&] { return line.sent().find("<05>") != std::string::npos; }, 20s))
        << ::testing::PrintToString(line.sent());
    std::this_thread::sleep_for(2s);
    screenshot("boards-on-the-bus");
    keys({"alt+b", "ctrl+a", "alt+o"});
    std::string copied;
    WaitFor(
        [&] {
            copied = RunProgram("/usr/bin/timeout",
                                {"5", "/usr/bin/xclip", "-o", "-selection", "clipboard"})
                         .out;
            return copied.find("05") != std::string::npos;
        },
        10s);
    EXPECT_NE(copied.find("05"), std::string::npos) << copied;
    EXPECT_NE(copied.find("100"), std::string::npos) << copied;
    keys({"Escape"});

    // Help, About.
    window("^Counter Display$");
    keys({"alt+h", "Down", "Return"});
    EXPECT_FALSE(window("About").empty());
    screenshot("about");
    keys({"Escape"});
}

// A COM port Windows does not have: the tool says so in its box, and the box takes Enter.
TEST_F(CounterDisplayExe, MissingComPortGivesTheOpenComErrorBox) {
    start("[SELECT]\r\nselectitem=0\r\nshowwindow=0\r\n[Sign]\r\ncomport=7\r\n");
    ASSERT_FALSE(window("^Counter Display$").empty()) << ReadText(folder.file("tool.log"));
    keys({"Tab", "space"});
    ASSERT_FALSE(window("^ Open Com Error $").empty());
    screenshot("open-com-error");
    keys({"Return"});
    EXPECT_TRUE(WaitFor(
        [] {
            return RunProgram("/usr/bin/xdotool",
                              {"search", "--onlyvisible", "--name", "^ Open Com Error $"})
                .out.empty();
        },
        10s));
    // File, Exit ends the tool.
    window("^Counter Display$");
    keys({"alt+f", "Return"});
    EXPECT_TRUE(WaitFor([&] { return tool->exited(); }, 20s));
}

} // namespace
} // namespace cd::test
