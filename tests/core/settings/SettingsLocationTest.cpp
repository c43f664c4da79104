/*
 * Checks which settings file is chosen for an executable: the one named by an option, else the one
 * beside the executable if it exists or its folder can be written, else one in a per-user config
 * folder. Each table row builds a temporary folder, sets its mode and makes the choice as an
 * ordinary user. When the tests run as root, that happens in a child process, which sends the path
 * back through a pipe. Separate tests cover root's own choice and the first save into a new
 * per-user folder.
 */
#include "core/settings/SettingsLocation.h"
#include "core/settings/ProfileFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd {
namespace {

namespace fs = std::filesystem;

// Serves as both the user id and the group id of the child.
constexpr uid_t kNobody = 65534;

// A folder with a stand-in executable, readable by the unprivileged user the rows run as.
class ExeFolder {
public:
    // mkdtemp makes a folder with mode 0700, so it is opened to 0755; otherwise the unprivileged
    // child could not reach anything inside.
    ExeFolder() {
        std::string pattern = (fs::temp_directory_path() / "settings-location-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        ::chmod(root_.c_str(), 0755);
        // The blank in the name takes a path with a space through every row.
        bin_ = root_ + "/my bin";
        fs::create_directory(bin_);
        std::ofstream(exe()) << "#!/bin/sh\n";
    }
    // A row may have left bin_ at 0555, where an ordinary user could not remove its entries. The
    // error codes keep the destructor from throwing.
    ~ExeFolder() {
        std::error_code ignored;
        fs::permissions(bin_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    std::string exe() const { return bin_ + "/counter-display"; }
    std::string beside() const { return bin_ + "/counter-display.INI"; }
    const std::string& bin() const { return bin_; }

private:
    std::string root_;
    std::string bin_;
};

// Runs `decide` as an ordinary user: root may write every folder, which hides the rule.
std::string AsOrdinaryUser(const std::function<std::string()>& decide) {
    if (::geteuid() != 0)
        return decide();
    int fds[2];
    if (::pipe(fds) != 0)
        return "<no pipe>";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        const std::string path = decide();
        const bool written =
            ::write(fds[1], path.data(), path.size()) == static_cast<ssize_t>(path.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[512];
    // The pipe is drained before waitpid, so the child cannot get stuck on a full one. The loop
    // ends only when every write end is closed, which is why the parent has closed its own.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The marker matches no expected path, so a child that was killed or left with a nonzero code
    // fails the row.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return result;
}

struct LocationRow {
    const char* name;
    enum class Beside { Nothing, File, DanglingLink } beside;
    bool folderWritable;
    const char* xdgConfigHome;
    const char* home;
    std::optional<std::string> iniOption;
    // "<beside>" stands for the file beside the executable.
    std::string expected;
};

class SettingsLocationTest : public ::testing::TestWithParam<LocationRow> {};

TEST_P(SettingsLocationTest, PicksTheFileAnInstalledOrPortableCopyCanUse) {
    const LocationRow& row = GetParam();
    ExeFolder folder;
    // The file or link is made before the mode is set, since only root could add it to a read-only
    // folder.
    if (row.beside == LocationRow::Beside::File)
        std::ofstream(folder.beside()) << "[Sign]\ncomport=3\n";
    // The link's target is never created, so a check that follows links would find nothing; the
    // link itself has to count.
    if (row.beside == LocationRow::Beside::DanglingLink)
        fs::create_symlink(folder.bin() + "/elsewhere.INI", folder.beside());
    ::chmod(folder.bin().c_str(), row.folderWritable ? 0777 : 0555);

    const std::string chosen = AsOrdinaryUser([&] {
        return ChooseSettingsFile(folder.exe(), {row.xdgConfigHome, row.home}, row.iniOption).path;
    });
    EXPECT_EQ(chosen, row.expected == "<beside>" ? folder.beside() : row.expected);
}

using B = LocationRow::Beside;
// The slash that ends /x/cfg/ must not be doubled in the result, and an empty or relative XDG
// folder gives way to .config under home.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsLocationTest,
    ::testing::Values(
        LocationRow{"FileBesideInReadOnlyFolder", B::File, false, "/x/cfg", "/h", {}, "<beside>"},
        LocationRow{"DanglingLinkBeside", B::DanglingLink, false, "/x/cfg", "/h", {}, "<beside>"},
        LocationRow{"WritableFolderNoFile", B::Nothing, true, "/x/cfg", "/h", {}, "<beside>"},
        LocationRow{"NeitherGoesToXdgConfigHome",
                    B::Nothing,
                    false,
                    "/x/cfg/",
                    "/h",
                    {},
                    "/x/cfg/counter-display/counter-display.INI"},
        LocationRow{"NeitherWithoutXdgGoesToHomeConfig",
                    B::Nothing,
                    false,
                    "",
                    "/home/tech",
                    {},
                    "/home/tech/.config/counter-display/counter-display.INI"},
        LocationRow{"RelativeXdgConfigHomeIsIgnored",
                    B::Nothing,
                    false,
                    "cfg",
                    "/home/tech",
                    {},
                    "/home/tech/.config/counter-display/counter-display.INI"},
        LocationRow{"IniOptionBeatsAFileBeside", B::File, true, "/x/cfg", "/h",
                    "/tmp/my settings.INI", "/tmp/my settings.INI"},
        LocationRow{"IniOptionBeatsThePerUserFile", B::Nothing, false, "/x/cfg", "/h",
                    "/tmp/other.INI", "/tmp/other.INI"}),
    [](const auto& info) { return std::string(info.param.name); });

// Root can write /usr/bin: one run under sudo must not leave a file there that every other user
// would then have to use and could not save.
TEST(SettingsLocation, RootDoesNotCreateASettingsFileBesideTheExecutable) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ExeFolder folder;
    EXPECT_EQ(ChooseSettingsFile(folder.exe(), {"/x/cfg", "/root"}, std::nullopt).path,
              "/x/cfg/counter-display/counter-display.INI");
    // A file that is already there is used by root too; the rule only stops a new one.
    std::ofstream(folder.beside()) << "[Sign]\n";
    EXPECT_EQ(ChooseSettingsFile(folder.exe(), {"/x/cfg", "/root"}, std::nullopt).path,
              folder.beside());
}

TEST(SettingsLocation, FirstSaveCreatesThePerUserFileInAPrivateFolder) {
    ExeFolder folder;
    // The path leaves bin_ for a home folder that does not exist, so several levels have to be
    // made. It stays under the temporary root and is removed with it.
    const std::string config = folder.bin() + "/../home/.config";
    // The callback answers false for every path, so the choice is the per-user file even when the
    // test runs as root.
    const SettingsLocation location = ChooseSettingsFile(folder.exe(), {config, ""}, std::nullopt,
                                                         [](const std::string&) { return false; });
    ASSERT_EQ(location.source, SettingsLocation::Source::PerUser);
    ASSERT_TRUE(CreateSettingsFolder(location.path));
    struct stat info {};
    ASSERT_EQ(::stat((config + "/counter-display").c_str(), &info), 0);
    // The mask drops the file type bits; 0700 gives the group and others no access.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(location.path)); // the file itself waits for the first save
    ProfileFile(location.path).WriteInteger("SELECT", "selectitem", 1);
    // The fallback 0 differs from the 1 written, so a lost save cannot pass.
    EXPECT_EQ(ProfileFile(location.path).ReadInteger("SELECT", "selectitem", 0), 1);
}

} // namespace
} // namespace cd
