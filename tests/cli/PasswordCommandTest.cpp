/*
 * Checks the password commands `set`, `check` and `clear` on two levels. The first tests call
 * cli::Run in this process, with scripted entries in place of a keyboard and a store in a
 * temporary folder. The later ones start the built counterctl as a child, on pipes or on a
 * pseudo-terminal, to cover what needs a real process: reading standard input, turning echo off,
 * and file rights. Both levels share one fixture, so what a command or a child wrote is read back
 * through MachineStore and compared with the texts and exit codes expected.
 */
#include "cli/PasswordCommand.h"
#include "cli/Counterctl.h"
#include "core/password/MachineStore.h"
#include "core/password/PasswordRecord.h"
#include "core/password/PasswordStore.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd::cli {
namespace {

namespace fs = std::filesystem;
using test::ScriptedDevice;
using test::VirtualClock;

// Entries as a user would give them, and the prompts they were asked with.
struct ScriptedSecrets : SecretSource {
    std::deque<std::string> entries;
    std::vector<std::string> prompts;
    // Takes the front entry for each call and records the prompt even when no entry is left, so a
    // test can count how often it was asked. An empty queue plays the end of input, which differs
    // from an empty entry: that one succeeds with "".
    bool ReadEntry(std::string_view prompt, std::string& entry, std::string& error) override {
        prompts.emplace_back(prompt);
        if (entries.empty()) {
            error = "no password given (end of input)";
            return false;
        }
        entry = entries.front();
        entries.pop_front();
        return true;
    }
};

// A fresh folder for one test, removed with its contents when the fixture goes.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X in place, so the template has to be a writable string of
        // its own.
        std::string templ = (fs::temp_directory_path() / "cd-password-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        // The overload with an error code does not throw for a file that cannot be removed; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Member order matters: `root` is built from `tmp` and `device` from `clock`, so each must come
// after the one it uses. `root` is only a name at first; no folder is made for it, which lets a
// test tell an untouched store from a written one.
struct PasswordCli : ::testing::Test {
    TempDir tmp;
    std::string root = (tmp.path / "store").string();
    VirtualClock clock;
    ScriptedDevice device{clock};
    ScriptedSecrets secrets;
    std::ostringstream out;
    std::ostringstream err;

    // Replaces the entries of an earlier run, but `prompts`, `out` and `err` keep growing. A test
    // that runs twice must clear them before it compares a whole text again.
    int run(std::vector<std::string> words, std::deque<std::string> entries = {}) {
        secrets.entries = std::move(entries);
        std::vector<std::string> args = {"--store-root", root, "password"};
        args.insert(args.end(), words.begin(), words.end());
        return cli::Run(args, device, clock, out, err, &secrets);
    }
    MachineStore::ReadResult stored() const {
        return MachineStore(root).Read(kPasswordKeyPath, kPasswordValueName);
    }
    // ASSERT_TRUE returns from this helper only, so it needs a void function, and the calling test
    // goes on after a failure.
    void store(const std::string& value) const {
        std::string error;
        ASSERT_TRUE(MachineStore(root).Write(kPasswordKeyPath, kPasswordValueName, value, error))
            << error;
    }
    std::string said() const { return out.str() + err.str(); }
};

TEST_F(PasswordCli, SetStoresARecordOfTheSameShapeAsTheDialogs) {
    EXPECT_EQ(run({"set"}, {"Ab1", "Ab1"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "Password Set OK\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(secrets.prompts, (std::vector<std::string>{"Password: ", "Retype Password: "}));
    const auto value = stored();
    ASSERT_EQ(value.status, MachineStore::ReadStatus::Ok);
    // 600000 is the iteration count written into the record. Tests that store a record themselves
    // use 1000, which is quicker to compute; Matches takes the count from the record.
    EXPECT_TRUE(value.value.starts_with("$pbkdf2-sha256$600000$"));
    EXPECT_TRUE(password::Matches("Ab1", value.value));
    EXPECT_FALSE(password::Matches("ab1", value.value));
    // The same file the settings dialog reads, world-readable, never the password in clear.
    const fs::path file = fs::path(root) / "SOFTWARE/Tallyvane/SETWORD/clockPW";
    // Compared for equality, so an extra bit fails as well as a missing one.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms(0755));
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("Ab1"), std::string::npos);
    EXPECT_EQ(device.opens, 0);
}

TEST_F(PasswordCli, SetWithDifferentEntriesStoresNothing) {
    EXPECT_EQ(run({"set"}, {"Ab1", "Ab2"}), kExitFailed);
    EXPECT_EQ(err.str(), "counterctl: Two Passwords are different! Nothing was stored.\n");
    EXPECT_EQ(stored().status, MachineStore::ReadStatus::Missing);
}

TEST_F(PasswordCli, SetWithoutASecondEntryStoresNothing) {
    // Well-formed but made up: count 1, a salt of zeros and a hash of 64 letters. It only has to
    // be recognisable afterwards.
    store("$pbkdf2-sha256$1$00000000000000000000000000000000$" + std::string(64, 'a'));
    EXPECT_EQ(run({"set"}, {"Ab1"}), kExitFailed);
    EXPECT_EQ(err.str(), "counterctl: no password given (end of input); nothing was stored\n");
    // 17 is the length of "$pbkdf2-sha256$1$". A newly made record would begin "$pbkdf2-sha256$60"
    // in those places, so the old value is shown to have survived.
    EXPECT_EQ(stored().value.substr(0, 17), "$pbkdf2-sha256$1$");
}

struct EntryCase {
    const char* name;
    std::string entry;
    bool stored;
};

class PasswordEntry : public PasswordCli, public ::testing::WithParamInterface<EntryCase> {};

// The dialog's fields take up to ten characters and no control characters: whatever is stored
// here must be typeable there.
TEST_P(PasswordEntry, StoresOnlyWhatTheDialogCanTake) {
    const auto& c = GetParam();
    // The same entry twice, so that a refusal cannot come from the two being different.
    const int status = run({"set"}, {c.entry, c.entry});
    if (c.stored) {
        EXPECT_EQ(status, kExitOk) << err.str();
        EXPECT_TRUE(password::Matches(c.entry, stored().value));
    } else {
        EXPECT_EQ(status, kExitFailed);
        EXPECT_NE(err.str().find("nothing was stored"), std::string::npos) << err.str();
        EXPECT_EQ(stored().status, MachineStore::ReadStatus::Missing);
    }
}

// The limit counts characters, not bytes: the ten umlauts take 20 bytes and pass, while eleven
// ASCII characters fail. FF occurs nowhere in UTF-8, and C3 opens a two-byte character whose
// second byte is absent here.
INSTANTIATE_TEST_SUITE_P(
    Entries, PasswordEntry,
    ::testing::Values(EntryCase{"TenCharacters", "0123456789", true},
                      EntryCase{"ElevenCharacters", "0123456789A", false},
                      EntryCase{"TenTwoByteCharacters",
                                "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6"
                                "\xC3\xBC\xC3\xA4",
                                true},
                      EntryCase{"Tab", "a\tb", false}, EntryCase{"NotUtf8", "ab\xFF", false},
                      EntryCase{"TruncatedUtf8", "ab\xC3", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasswordCli, EmptySetAndClearBothLeaveNoPassword) {
    store(password::StoredFormOf("old", 1000));
    EXPECT_EQ(run({"set"}, {"", ""}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "Password Set OK: it is empty, so no password is asked for.\n");
    // Ok with an empty value, not Missing: the file stays and holds nothing.
    EXPECT_EQ(stored().status, MachineStore::ReadStatus::Ok);
    EXPECT_EQ(stored().value, "");

    // Stored anew, because the first half has already emptied the value and `clear` would have
    // nothing to remove.
    store(password::StoredFormOf("old", 1000));
    out.str("");
    secrets.prompts.clear();
    EXPECT_EQ(run({"clear"}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "Password cleared: the guarded settings open without a password.\n");
    EXPECT_EQ(stored().value, "");
    EXPECT_TRUE(secrets.prompts.empty()) << "clear asks for nothing";
}

// `stored` separates two states that both mean no password: nullopt leaves the store uncreated, an
// empty string writes an empty value.
struct CheckCase {
    const char* name;
    std::optional<std::string> stored; // nothing: no store at all
    std::string entry;
    int status;
};

class PasswordCheck : public PasswordCli, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PasswordCheck, ExitsZeroOnlyOnAMatch) {
    const auto& c = GetParam();
    if (c.stored)
        store(*c.stored);
    EXPECT_EQ(run({"check"}, {c.entry}), c.status);
    EXPECT_EQ(secrets.prompts, std::vector<std::string>{"Input Password: "});
    if (c.status == kExitOk) {
        EXPECT_EQ(out.str(), "Password OK\n");
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "counterctl: Password Error\n");
    }
}

// Made once and shared by three rows, since deriving a record costs time.
const std::string kRecordOfAb1 = password::StoredFormOf("Ab1", 1000);

// A stored value that is no record, such as "abc", is compared as plain text. Without a password
// only the empty entry matches; "x" is an error, not a pass.
INSTANTIATE_TEST_SUITE_P(
    Entries, PasswordCheck,
    ::testing::Values(CheckCase{"RecordRight", kRecordOfAb1, "Ab1", kExitOk},
                      CheckCase{"RecordOtherCase", kRecordOfAb1, "ab1", kExitFailed},
                      CheckCase{"RecordEmptyEntry", kRecordOfAb1, "", kExitFailed},
                      CheckCase{"OlderPlainValue", std::string("abc"), "abc", kExitOk},
                      CheckCase{"OlderPlainValueWrong", std::string("abc"), "abcd", kExitFailed},
                      CheckCase{"NoPasswordEmptyEntry", std::nullopt, "", kExitOk},
                      CheckCase{"NoPasswordAnyEntry", std::nullopt, "x", kExitFailed},
                      CheckCase{"ClearedEmptyEntry", std::string(), "", kExitOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasswordCli, UnreadableStoreIsNotNoPassword) {
    // A folder where the value's file belongs makes the read fail without the value being missing.
    // The entry is empty on purpose: if the failure were taken for "no password", it would match
    // and exit zero.
    fs::create_directories(fs::path(root) / "SOFTWARE/Tallyvane/SETWORD/clockPW");
    EXPECT_EQ(run({"check"}, {""}), kExitFailed);
    EXPECT_TRUE(err.str().starts_with("counterctl: the stored password cannot be read ("))
        << err.str();
    EXPECT_TRUE(secrets.prompts.empty()) << "nothing is asked when nothing can be compared";
}

TEST_F(PasswordCli, StoreThatCannotBeWrittenIsAFailure) {
    // A regular file where the store's folder should be: no rights would help, so no "sudo".
    std::ofstream(root) << "not a folder";
    EXPECT_EQ(run({"set"}, {"Ab1", "Ab1"}), kExitFailed);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "counterctl: the password was NOT stored (" + root +
                             "/SOFTWARE: Not a directory). The old password still applies.\n");
    EXPECT_EQ(run({"clear"}), kExitFailed);
    EXPECT_NE(err.str().find("NOT stored"), std::string::npos);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

class PasswordUsage : public PasswordCli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(PasswordUsage, IsRefusedBeforeAnythingIsReadOrWritten) {
    // Calls cli::Run directly, because run() would put a valid --store-root and the word
    // "password" in front of the arguments under test.
    EXPECT_EQ(cli::Run(GetParam().args, device, clock, out, err, &secrets), kExitUsage);
    EXPECT_TRUE(err.str().starts_with("counterctl: ")) << err.str();
    EXPECT_TRUE(secrets.prompts.empty());
    EXPECT_FALSE(fs::exists(root));
}

INSTANTIATE_TEST_SUITE_P(
    Args, PasswordUsage,
    ::testing::Values(UsageCase{"NoAction", {"password"}},
                      UsageCase{"UnknownAction", {"password", "show"}},
                      UsageCase{"ExtraWord", {"password", "set", "Ab1"}},
                      UsageCase{"StoreRootWithoutFolder", {"password", "check", "--store-root"}},
                      UsageCase{"StoreRootLast", {"--store-root"}},
                      UsageCase{"EmptyStoreRoot", {"--store-root=", "password", "check"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the real program ---------------------------------------------------------------------

struct Finished {
    // Stays -1 when the child could not be started; Reap also gives -1 for a child ended by a
    // signal.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads every descriptor until it closes.
void Drain(std::vector<std::pair<int, std::string*>> fds) {
    // Keeps the order of `fds`, so one index serves both. Reading all descriptors in one loop
    // matters: a child blocked on a full error pipe would not finish while its output alone was
    // being read.
    std::vector<pollfd> polls;
    for (const auto& [fd, _] : fds)
        polls.push_back({fd, POLLIN, 0});
    std::size_t open = polls.size();
    // Ends early after 60 seconds without any event, so a hanging child does not hold the loop
    // forever.
    while (open > 0 && ::poll(polls.data(), polls.size(), 60'000) > 0) {
        for (std::size_t i = 0; i < polls.size(); ++i) {
            // POLLHUP counts too: a pipe whose writer has gone and left no data may report only
            // that, and the read then returns 0.
            if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[512];
            const ssize_t n = ::read(polls[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(polls[i].fd);
                // poll skips negative descriptors, so the entry can stay and the indexes still
                // match.
                polls[i].fd = -1;
                --open;
            } else {
                fds[i].second->append(buf, static_cast<std::size_t>(n));
            }
        }
    }
}

int Reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs in the forked child and does not come back. If execv fails, _exit leaves with 127 without
// flushing the test program's copied buffers or running its exit handlers.
[[noreturn]] void Exec(const std::vector<std::string>& args, std::string path = COUNTERCTL_PATH) {
    std::vector<char*> argv;
    argv.push_back(path.data());
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
}

// counterctl with standard input from a pipe (not a terminal); as the user `uid` when >= 0,
// running `program`, which that user must be able to reach.
Finished RunWithInput(const std::vector<std::string>& args, const std::string& input, int uid = -1,
                      const std::string& program = COUNTERCTL_PATH) {
    int in[2], out[2], err[2];
    // Close-on-exec drops the child's spare pipe ends, while the copies made by dup2 stay open.
    // Otherwise the child would itself hold the writing end of its input and wait for an end of
    // input that could not come.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Groups first and user last: after setuid the process no longer has the right to change
        // its groups.
        if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                         ::setuid(static_cast<uid_t>(uid)) != 0))
            ::_exit(126);
        Exec(args, program);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Written in full before any output is read, so the input has to be short enough for the
    // pipe's buffer.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "input not written";
    ::close(in[1]);
    Finished f;
    // Drained before reaping, as a child stuck on a full pipe would not exit.
    Drain({{out[0], &f.out}, {err[0], &f.err}});
    f.status = Reap(pid);
    return f;
}

TEST_F(PasswordCli, ProgramReadsLinesFromStandardInputWithoutPrompting) {
    const std::vector<std::string> base = {"--store-root", root, "password"};
    auto with = [&](const char* action) {
        auto args = base;
        args.emplace_back(action);
        return args;
    };
    const Finished set = RunWithInput(with("set"), "Secr3t\nSecr3t\n");
    EXPECT_EQ(set.status, kExitOk) << set.err;
    EXPECT_EQ(set.out, "Password Set OK\n");
    EXPECT_EQ(set.err, "");
    EXPECT_TRUE(password::Matches("Secr3t", stored().value));

    // Windows line ends and a last line without one are the same entries.
    const Finished right = RunWithInput(with("check"), "Secr3t\r\n");
    EXPECT_EQ(right.status, kExitOk) << right.err;
    EXPECT_EQ(right.out, "Password OK\n");
    const Finished wrong = RunWithInput(with("check"), "secr3t");
    EXPECT_EQ(wrong.status, kExitFailed);
    EXPECT_EQ(wrong.err, "counterctl: Password Error\n");
    const Finished none = RunWithInput(with("check"), "");
    EXPECT_EQ(none.status, kExitFailed);
    EXPECT_EQ(none.err, "counterctl: no password given (end of input)\n");

    // Without its first letter the search text covers both "Secr3t" and the wrong "secr3t".
    for (const auto* f : {&set, &right, &wrong, &none})
        EXPECT_EQ((f->out + f->err).find("ecr3t"), std::string::npos);
}

TEST_F(PasswordCli, ProgramSaysSudoWhenTheStoreNeedsRoot) {
    // mkdtemp makes the folder 0700; another user must be able to pass through it to reach the
    // store and the program.
    fs::permissions(tmp.path, fs::perms(0755));
    fs::create_directory(root);
    int uid = -1;
    // Root is not bound by the permission bits, so a read-only folder would not stop it and the
    // child has to run as someone else. An ordinary user is stopped by 0555 even on a folder of
    // their own.
    if (::geteuid() == 0)
        uid = 65534; // nobody: the store belongs to root, as the installed one does
    else
        fs::permissions(root, fs::perms(0555));
    // The build tree may lie where that user cannot enter (a 0700 home, /root): a copy in this
    // test's own open folder runs wherever the checkout is.
    const fs::path program = tmp.path / "counterctl";
    fs::copy_file(COUNTERCTL_PATH, program);
    fs::permissions(program, fs::perms(0755));
    const Finished f =
        RunWithInput({"--store-root", root, "password", "clear"}, "", uid, program.string());
    EXPECT_EQ(f.status, kExitFailed);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "counterctl: the password was NOT stored (" + root +
                         "/SOFTWARE: Permission denied). The old password still applies. "
                         "Changing it needs root: try sudo.\n");
    EXPECT_FALSE(fs::exists(fs::path(root) / "SOFTWARE"));
}

// Reads what the terminal shows until `text` is in it; false when the program ends first.
bool ReadUntil(int master, std::string& seen, const std::string& text) {
    // Searches everything seen so far, so a prompt that came in one chunk with earlier output is
    // found without another read. A text that was already shown matches at once; prompts awaited
    // in turn must therefore differ, as "Password: " and "Retype Password: " do.
    while (seen.find(text) == std::string::npos) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 20'000) <= 0)
            return false;
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// counterctl on a terminal of its own, typing `entries` after the prompts; what the terminal
// showed is returned as the output.
Finished RunOnTerminal(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& promptsAndEntries) {
    int master = -1;
    // The child gets the new terminal as its controlling one and as its standard input, output and
    // error, so both output streams end up in `out` and `err` stays empty.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0)
        Exec(args);
    Finished f;
    if (pid < 0)
        return f;
    for (const auto& [prompt, entry] : promptsAndEntries) {
        if (!ReadUntil(master, f.out, prompt)) {
            ADD_FAILURE() << "no prompt '" << prompt << "' in: " << f.out;
            break;
        }
        const std::string line = entry + "\n";
        if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ADD_FAILURE() << "entry not typed";
    }
    // Until the program ends: a pty master reads EIO once the last slave is closed.
    std::string rest;
    // Waits for a text the program must not print, so that ReadUntil returns only when reading
    // fails or 20 seconds pass in silence, with the remaining output in `rest`.
    while (ReadUntil(master, rest, "\x04")) {
    }
    f.out += rest;
    ::close(master);
    f.status = Reap(pid);
    return f;
}

// The expected texts have "\r\n" because the terminal turns each newline written to it into that
// pair.
TEST_F(PasswordCli, ProgramAsksOnTheTerminalWithoutEcho) {
    const Finished set = RunOnTerminal({"--store-root", root, "password", "set"},
                                       {{"Password: ", "Secr3t"}, {"Retype Password: ", "Secr3t"}});
    EXPECT_EQ(set.status, kExitOk) << set.out;
    // The prompts and the line ends show; the characters typed do not.
    EXPECT_EQ(set.out, "Password: \r\nRetype Password: \r\nPassword Set OK\r\n");
    EXPECT_TRUE(password::Matches("Secr3t", stored().value));

    const Finished wrong =
        RunOnTerminal({"--store-root", root, "password", "check"}, {{"Input Password: ", "x"}});
    EXPECT_EQ(wrong.status, kExitFailed);
    EXPECT_EQ(wrong.out, "Input Password: \r\ncounterctl: Password Error\r\n");
    const Finished right = RunOnTerminal({"--store-root", root, "password", "check"},
                                         {{"Input Password: ", "Secr3t"}});
    EXPECT_EQ(right.status, kExitOk) << right.out;
}

} // namespace
} // namespace cd::cli
