#include "core/settings/ProfileFile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cd {
namespace {

namespace fs = std::filesystem;
using test::GiveToUnprivileged;
using test::ReadText;
using test::RunUnprivileged;
using test::WriteText;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "profile-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The text of a write's failure, or "written".
std::string WriteOutcome(const std::string& path, int comport) {
    try {
        ProfileFile(path).WriteInteger("Sign", "comport", comport);
        return "written";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(ProfileFileTest, UnwritableFolderThrowsWithThePathAndLeavesTheFile) {
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    WriteText(path, "[Sign]\ncomport=2\n");
    // Root writes into a read-only folder: the write runs as an unprivileged owner.
    ASSERT_TRUE(GiveToUnprivileged(folder.path()) && GiveToUnprivileged(path));
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(RunUnprivileged([&] { return WriteOutcome(path, 5); }),
              "Unable to write to " + path + " (Permission denied)");
    EXPECT_EQ(ProfileFile(path).ReadInteger("Sign", "comport", 1), 2);
}

struct UnwritableRow {
    const char* name;
    std::string (*path)(const TempFolder&);
    const char* reason;
};

class UnwritableTest : public ::testing::TestWithParam<UnwritableRow> {};

TEST_P(UnwritableTest, ThrowsWithThePathAndTheReason) {
    TempFolder folder;
    const std::string path = GetParam().path(folder);
    EXPECT_EQ(WriteOutcome(path, 5), "Unable to write to " + path + " (" + GetParam().reason + ")");
}

// All work for root too, whom a read-only folder does not stop.
INSTANTIATE_TEST_SUITE_P(
    Rules, UnwritableTest,
    ::testing::Values(
        UnwritableRow{"MissingFolder",
                      [](const TempFolder& f) { return f.file("gone/counter-display.INI"); },
                      "No such file or directory"},
        UnwritableRow{"FolderIsAFile",
                      [](const TempFolder& f) {
                          WriteText(f.file("plain"), "[Sign]\ncomport=2\n");
                          return f.file("plain/counter-display.INI");
                      },
                      "Not a directory"},
        UnwritableRow{"FolderThatTakesNoFiles",
                      [](const TempFolder&) { return std::string("/proc/counter-display.INI"); },
                      "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what is at the settings file's place ------------------------------------------------

const std::string kSettings = "; kept by hand\n[Sign]\ncomport=3\n[Ports]\nCOM3=/dev/ttyUSB0\n";

// A settings file written by hand: the lines above, and `mode`.
std::string PlaceSettings(const std::string& path, fs::perms mode) {
    WriteText(path, kSettings);
    fs::permissions(path, mode);
    return kSettings;
}

// Type, permissions, link text and (for a file) content of what is at `path`, to show that a
// refused write left it as it was.
std::string Snapshot(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
    if (S_ISLNK(info.st_mode))
        return "link to " + fs::read_symlink(path).string();
    if (S_ISFIFO(info.st_mode))
        return std::string("fifo ") + mode;
    if (S_ISDIR(info.st_mode))
        return std::string("folder ") + mode;
    // The test's user owns the file: it may open it for a look whatever its mode.
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
    const std::string text = ReadText(path);
    chmod(path.c_str(), info.st_mode & 07777);
    // A large file is told by its size and a hash: a failure message stays short.
    if (text.size() > 4096)
        return std::string("file ") + mode + " " + std::to_string(text.size()) + " bytes #" +
               std::to_string(std::hash<std::string>{}(text));
    return std::string("file ") + mode + " " + text;
}

struct BadFileRow {
    const char* name;
    // Puts the thing at `path`; gives the text of the settings in it, if any.
    std::string (*make)(const std::string& path);
    // Root passes permission checks: these rows run as an unprivileged owner of the file.
    bool permissionCase;
    int comport;        // what reading "comport" (fallback 77) gives
    const char* reason; // why the write is refused
};

class BadFileTest : public ::testing::TestWithParam<BadFileRow> {};

// Nothing hangs or eats memory, reading gives what can be read (else the defaults), and a
// write is refused with the path and the reason: what is there is never replaced.
TEST_P(BadFileTest, ReadsWithoutBlockingAndIsNeverReplaced) {
    const BadFileRow& row = GetParam();
    TempFolder folder;
    const std::string path = folder.file("counter-display.INI");
    row.make(path);
    if (row.permissionCase) {
        ASSERT_TRUE(GiveToUnprivileged(folder.path()) && GiveToUnprivileged(path));
    }
    const std::string before = Snapshot(path);
    const auto readAndWrite = [&] {
        const int comport = ProfileFile(path).ReadInteger("Sign", "comport", 77);
        // A file that cannot be read maps no COM port to any device, the default one neither.
        std::string device;
        try {
            device = IniPortResolver(path)(3);
        } catch (const std::runtime_error& e) {
            const std::string why = e.what();
            device = why.rfind("the settings file '" + path + "' cannot be read (", 0) == 0
                         ? "maps nothing"
                         : why;
        }
        return std::to_string(comport) + " " + device + " | " + WriteOutcome(path, 5) + " | " +
               WriteOutcome(path, 6);
    };
    const std::string outcome = row.permissionCase ? RunUnprivileged(readAndWrite) : readAndWrite();
    const std::string device = row.comport == 3 ? "/dev/ttyUSB0" : "maps nothing";
    const std::string refused = "Unable to write to " + path + " (" + row.reason + ")";
    EXPECT_EQ(outcome,
              std::to_string(row.comport) + " " + device + " | " + refused + " | " + refused);
    EXPECT_EQ(Snapshot(path), before);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFileTest,
    ::testing::Values(
        BadFileRow{"Unreadable",
                   [](const std::string& p) { return PlaceSettings(p, fs::perms::none); }, true, 77,
                   "Permission denied"},
        BadFileRow{"WriteOnly",
                   [](const std::string& p) { return PlaceSettings(p, fs::perms::owner_write); },
                   true, 77, "Permission denied"},
        BadFileRow{"ReadOnly",
                   [](const std::string& p) {
                       return PlaceSettings(p, fs::perms::owner_read | fs::perms::group_read |
                                                   fs::perms::others_read);
                   },
                   true, 3, "Permission denied"},
        BadFileRow{"Fifo",
                   [](const std::string& p) {
                       mkfifo(p.c_str(), 0644);
                       return std::string();
                   },
                   false, 77, "not a regular file"},
        BadFileRow{"LinkToDevZero",
                   [](const std::string& p) {
                       fs::create_symlink("/dev/zero", p);
                       return std::string();
                   },
                   false, 77, "not a regular file"},
        BadFileRow{"Folder",
                   [](const std::string& p) {
                       fs::create_directory(p);
                       return std::string();
                   },
                   false, 77, "Is a directory"},
        BadFileRow{"LinkToItself",
                   [](const std::string& p) {
                       fs::create_symlink(fs::path(p).filename(), p);
                       return std::string();
                   },
                   false, 77, "Too many levels of symbolic links"},
        BadFileRow{"AboveTheSizeCap",
                   [](const std::string& p) {
                       // Real settings, then comment lines up to one byte above 1 MiB.
                       std::string text = kSettings;
                       const std::string filler = ";" + std::string(62, '-') + "\n";
                       while (text.size() + filler.size() <= 1024 * 1024)
                           text += filler;
                       text += std::string(1024 * 1024 + 1 - text.size(), ';');
                       WriteText(p, text);
                       return text;
                   },
                   false, 77, "larger than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LinkRow {
    const char* name;
    // Links made in order: where (in the test folder), and the link's own text; "@" stands for
    // the test folder.
    std::vector<std::pair<std::string, std::string>> links;
    const char* target; // the file the settings end up in, in the test folder
    bool targetExists;
};

class LinkTest : public ::testing::TestWithParam<LinkRow> {};

// The settings file may be a link to a file kept elsewhere: the write goes to the target,
// atomically in the target's own folder, and the link stays as it was.
TEST_P(LinkTest, WritesThroughToTheTarget) {
    const LinkRow& row = GetParam();
    TempFolder folder;
    fs::create_directory(folder.file("real"));
    fs::create_directory(folder.file("hop"));
    const std::string target = folder.file(row.target);
    if (row.targetExists)
        PlaceSettings(target, fs::perms(0640));
    for (const auto& [where, text] : row.links) {
        std::string linkText = text;
        if (linkText.front() == '@')
            linkText = folder.path() + linkText.substr(1);
        fs::create_symlink(linkText, folder.file(where));
    }
    const std::string path = folder.file("counter-display.INI");
    const std::string linkBefore = Snapshot(path);

    ProfileFile(path).WriteInteger("Sign", "comport", 5);
    ProfileFile(path).WriteInteger("SELECT", "showwindow", 0);

    EXPECT_EQ(Snapshot(path), linkBefore);
    const std::string expected =
        row.targetExists
            ? "file 640 ; kept by hand\n[Sign]\ncomport=5\n[Ports]\nCOM3=/dev/ttyUSB0\n"
              "[SELECT]\nshowwindow=0\n"
            : "file 644 [Sign]\ncomport=5\n[SELECT]\nshowwindow=0\n";
    EXPECT_EQ(Snapshot(target), expected);
    EXPECT_EQ(ProfileFile(path).ReadInteger("Sign", "comport", 77), 5);
    for (const char* sub : {"", "real", "hop"})
        for (const auto& entry : fs::directory_iterator(folder.file(sub)))
            EXPECT_EQ(entry.path().filename().string().rfind(".profile-", 0), std::string::npos)
                << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTest,
    ::testing::Values(
        LinkRow{"RelativeLink",
                {{"counter-display.INI", "real/settings.INI"}},
                "real/settings.INI",
                true},
        LinkRow{"AbsoluteLink",
                {{"counter-display.INI", "@/real/settings.INI"}},
                "real/settings.INI",
                true},
        LinkRow{"DanglingLink", {{"counter-display.INI", "real/new.INI"}}, "real/new.INI", false},
        // The second link's text is taken from its own folder, not from the first link's.
        LinkRow{"ChainOfLinks",
                {{"hop/next.INI", "../real/settings.INI"}, {"counter-display.INI", "hop/next.INI"}},
                "real/settings.INI",
                true},
        LinkRow{"DanglingChain",
                {{"hop/next.INI", "../real/new.INI"}, {"counter-display.INI", "@/hop/next.INI"}},
                "real/new.INI",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd
