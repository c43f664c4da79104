// The Windows installer and the portable zip, as a user of a fresh Windows gets them: installed
// silently into a Wine prefix of the test's own, the installed programs started with COM1 on a
// pty this test holds, uninstalled silently, and the prefix compared before and after.
#include "WineRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>

namespace cd::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kIncFrame = "<STX><00><IN><ETX>";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Waits for `pid` up to `timeout`; kills it when it is not done by then.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool done = false;
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        done = ::poll(&pfd, 1, static_cast<int>(timeout.count())) > 0;
        ::close(pidfd);
    }
    if (!done)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program whose output goes to a file: the programs Wine starts for a session (its services)
// inherit the descriptors and outlive the program, so a pipe would never be closed in time.
class Started {
public:
    Started(const std::string& path, const std::vector<std::string>& args, const fs::path& log) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        pid_ = Spawn(path, args, fd, fd);
        ::close(fd);
    }
    ~Started() {
        if (pid_ > 0)
            WaitFor(pid_, std::chrono::milliseconds(0));
    }
    bool running() const { return pid_ > 0; }
    int wait(std::chrono::milliseconds timeout) {
        const int code = pid_ > 0 ? WaitFor(pid_, timeout) : -1;
        pid_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
};

// The pty's master side in raw mode, its terminal reached through a fixed link.
class Line {
public:
    explicit Line(const fs::path& link) : link_(link) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        termios tio{};
        ::tcgetattr(master_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
        fs::remove(link_);
        ok_ = ::symlink(::ptsname(master_), link_.c_str()) == 0;
    }
    ~Line() {
        if (master_ >= 0)
            ::close(master_);
        std::error_code ignored;
        fs::remove(link_, ignored);
    }
    bool ok() const { return ok_; }

    // Whatever arrives until `count` bytes are there or `timeout` has passed.
    std::string read(std::size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        std::string got;
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd pfd{master_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            // No program holds the terminal between two commands: the line hangs up meanwhile.
            if (n < 0 && errno == EIO) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    fs::path link_;
    int master_ = -1;
    bool ok_ = false;
};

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
// and the stored password.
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
        log_ = work_ / "wine.log";
        fs::remove(log_);
        ASSERT_EQ(Windows({"wineboot", "--init"}), 0) << ReadText(log_);
        ASSERT_EQ(Windows({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/d",
                           ComLink().string(), "/f"}),
                  0)
            << ReadText(log_);
        // The mapping reaches the next session only, and there a moment after its start, when
        // Wine's device manager has come up.
        EndSession();
        ASSERT_EQ(Windows({"wineboot"}), 0) << ReadText(log_);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        std::error_code error;
        while (fs::read_symlink(prefix_ / "dosdevices" / "com1", error) != ComLink() &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(fs::read_symlink(prefix_ / "dosdevices" / "com1", error), ComLink());
    }
    void TearDown() override {
        if (!prefix_.empty())
            EndSession();
    }

    fs::path ComLink() const { return work_ / "ports" / "com1"; }
    fs::path DriveC() const { return prefix_ / "drive_c"; }
    fs::path InstallFolder() const { return DriveC() / "Program Files" / "Counter Display"; }

    // Runs a Windows program (or one of Wine's own) to its end, its output into the log.
    int Windows(std::vector<std::string> args,
                std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        Started program(Wine(), args, log_);
        return program.wait(timeout);
    }
    std::string WindowsOutput(const std::vector<std::string>& args) {
        const fs::path out = work_ / "output.txt";
        fs::remove(out);
        Started program(Wine(), args, out);
        program.wait(std::chrono::seconds(60));
        return ReadText(out);
    }
    // Ends every program of the prefix: Wine's server ends with the last of them.
    void EndSession() {
        const std::string server = (fs::path(Wine()).parent_path() / "wineserver").string();
        Started wait(server, {"-w"}, log_);
        if (wait.wait(std::chrono::seconds(60)) != 0) {
            Started kill(server, {"-k"}, log_);
            kill.wait(std::chrono::seconds(10));
        }
    }
    fs::path UnixPath(const std::string& windowsPath) {
        std::string out = WindowsOutput({"winepath", "-u", windowsPath});
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    Snapshot Take() {
        const fs::path startMenu =
            DriveC() / "ProgramData" / "Microsoft" / "Windows" / "Start Menu";
        return {Tree(DriveC() / "Program Files"),
                Tree(startMenu),
                WindowsOutput({"uninstaller", "--list"}),
                WindowsOutput({"reg", "query",
                               "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                               "Counter Display"}),
                WindowsOutput({"reg", "query", "HKLM\\Software\\Counter Display developers", "/s"}),
                WindowsOutput({"reg", "query", "HKLM\\SOFTWARE\\Tallyvane\\SETWORD"})};
    }

    // The programs a package puts in its folder.
    static std::set<std::string> Programs() {
        std::set<std::string> files = {"counterctl.exe", "LICENSE.txt", "TallyvaneManual.txt"};
        if (!Setting("CD_PACKAGES_GUI").empty())
            files.insert("counter-display.exe");
        return files;
    }

    fs::path work_;
    fs::path prefix_;
    fs::path log_;
};

TEST_F(WindowsPackages, SilentInstallRunsAndSilentUninstallLeavesOnlyTheUsersFiles) {
    const Snapshot before = Take();
    ASSERT_EQ(before.programList.find("Counter Display"), std::string::npos) << before.programList;

    ASSERT_EQ(Windows({Setting("CD_INSTALLER"), "/S"}), 0) << ReadText(log_);
    const Snapshot installed = Take();
    std::set<std::string> folder = {"+Counter Display/", "+Counter Display/Uninstall.exe"};
    for (const auto& file : Programs())
        folder.insert("+Counter Display/" + file);
    EXPECT_EQ(Changes(before.programFiles, installed.programFiles), folder);
    std::set<std::string> menu = {"+Programs/Counter Display/",
                                  "+Programs/Counter Display/Counter Display Manual.lnk",
                                  "+Programs/Counter Display/Uninstall.lnk"};
    if (!Setting("CD_PACKAGES_GUI").empty())
        menu.insert("+Programs/Counter Display/Counter Display.lnk");
    EXPECT_EQ(Changes(before.startMenu, installed.startMenu), menu);
    EXPECT_NE(installed.programList.find("Counter Display|||Counter Display "), std::string::npos)
        << installed.programList;
    EXPECT_NE(
        installed.uninstallKey.find(
            "UninstallString    REG_SZ    \"C:\\Program Files\\Counter Display\\Uninstall.exe\""),
        std::string::npos)
        << installed.uninstallKey;
    EXPECT_NE(installed.uninstallKey.find("NoModify    REG_DWORD    0x1"), std::string::npos)
        << installed.uninstallKey;
    EXPECT_NE(installed.uninstallKey.find("EstimatedSize    REG_DWORD    0x"), std::string::npos)
        << installed.uninstallKey;

    // The installed command-line program on COM1.
    {
        Line line(ComLink());
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(Windows({"C:\\Program Files\\Counter Display\\counterctl.exe", "--port", "COM1",
                           "inc", "00"}),
                  0)
            << ReadText(log_);
        EXPECT_EQ(line.read(18, std::chrono::seconds(10)), kIncFrame);
    }

    // What the user makes of it: a password in the machine store, a settings file of their own
    // beside the programs and one in their profile.
    {
        const fs::path input = work_ / "password-input";
        WriteText(input, "abc12\r\nabc12\r\n");
        const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        const int saved = ::dup(0);
        ::dup2(in, 0);
        ::close(in);
        const int code =
            Windows({"C:\\Program Files\\Counter Display\\counterctl.exe", "password", "set"});
        ::dup2(saved, 0);
        ::close(saved);
        ASSERT_EQ(code, 0) << ReadText(log_);
    }
    const std::string besideText = "[Sign]\ncomport=1\n[SELECT]\nselectitem=0\nshowwindow=0\n";
    WriteText(InstallFolder() / "counter-display.INI", besideText);
    const fs::path profileIni = UnixPath(WindowsOutput({"cmd", "/c", "echo %APPDATA%"})) /
                                "counter-display" / "counter-display.INI";
    const std::string profileText = "[Sign]\ncomport=3\n";
    WriteText(profileIni, profileText);
    const Snapshot used = Take();
    ASSERT_NE(used.password.find("clockPW    REG_SZ    $pbkdf2-sha256$"), std::string::npos)
        << used.password;

    // Uninstalled as the list of programs does it: the uninstaller copies itself away and ends
    // at once, so the test waits for the whole session to end.
    ASSERT_EQ(Windows({"C:\\Program Files\\Counter Display\\Uninstall.exe", "/S"}), 0)
        << ReadText(log_);
    EndSession();
    const Snapshot after = Take();
    // The folder stays for the settings file the user made in it.
    EXPECT_EQ(Changes(before.programFiles, after.programFiles),
              (std::set<std::string>{"+Counter Display/", "+Counter Display/counter-display.INI"}));
    EXPECT_EQ(Changes(before.startMenu, after.startMenu), std::set<std::string>{});
    EXPECT_EQ(after.programList, before.programList);
    EXPECT_EQ(after.uninstallKey, before.uninstallKey);
    EXPECT_EQ(after.installerKey, before.installerKey);
    EXPECT_EQ(after.password, used.password);
    EXPECT_EQ(ReadText(InstallFolder() / "counter-display.INI"), besideText);
    EXPECT_EQ(ReadText(profileIni), profileText);
}

} // namespace
} // namespace cd::test
