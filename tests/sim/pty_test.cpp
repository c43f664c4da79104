// Starts the real simulator: the only test here that needs a pty, real time and a child process.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Runs the simulator binary as a child process and checks from outside what it prints, how it
// answers on its pty and how it exits. A test spawns it with one output stream on a pipe and reads
// that pipe under a time limit; where the first line names the pty, the test opens that path as a
// raw port and writes a query to it. The guard that holds the child's pid acts when it goes out of
// scope, so a test that has reaped the child itself must first set the pid back to 0.
extern char** environ;

namespace {

// In milliseconds, and only an upper limit: the waits that use it end as soon as the expected data
// or exit comes, so a large value costs time just in a failing run.
constexpr int kWaitMs = 10000;

// Reads until `wanted` bytes or a newline (when `line` is set) arrive, or kWaitMs passes.
std::string read_from(int fd, std::size_t wanted, bool line) {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < wanted && std::chrono::steady_clock::now() < give_up) {
        pollfd pfd{fd, POLLIN, 0};
        // Each poll lasts at most 100 ms, so the deadline is looked at again even when nothing
        // arrives. A failed poll, for instance one interrupted by a signal, is retried in the same
        // way.
        if (::poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        // One byte at a time, so whatever follows the newline stays in the pipe for the next call:
        // the SIGTERM test reads the path line and later the log line from the same pipe.
        char c = 0;
        if (::read(fd, &c, 1) != 1) {
            break;
        }
        if (line && c == '\n') {
            break;
        }
        got += c;
    }
    return got;
}

// Kills the simulator if the test stops early, so no stray process keeps CI waiting.
struct Child {
    pid_t pid = 0;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // kill with pid 0 would signal the test's whole process group, so 0 stands for no child.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the simulator with `args`, its stdout (or stderr) on the returned pipe end.
int spawn_boardsim(Child& child, std::vector<std::string> args, int to = STDOUT_FILENO) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the simulator; the copy that dup2 makes on `to`
    // lacks the flag and is the one it writes to.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], to);
    // The program name must go in before the pointers are taken: argv points into the strings of
    // args, and an insertion would move them.
    args.insert(args.begin(), BOARDSIM_PATH);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const int rc =
        ::posix_spawn(&child.pid, BOARDSIM_PATH, &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed as well: while it stayed open, read_from would see no end
    // of file after the simulator exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    return out[0];
}

int open_raw(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. Raw mode matters
    // because the reply has no newline: a terminal in line mode would hold it back from read and
    // echo it to the simulator.
    const int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (port >= 0 && ::tcgetattr(port, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(port, TCSANOW, &tio);
    }
    return port;
}

TEST(PtyHost, ASlowLinePacesTheFrameTheTurnaroundAndTheReply) {
    using Clock = std::chrono::steady_clock;
    Child child;
    const int out = spawn_boardsim(child, {"--quiet", "--baud", "9600", "--turnaround", "20"});
    ASSERT_GE(out, 0);
    const std::string slave_path = read_from(out, 256, true);
    ASSERT_TRUE(slave_path.starts_with("/dev/pts/")) << '"' << slave_path << '"';
    const int port = open_raw(slave_path);
    ASSERT_GE(port, 0);

    const std::string query = "<ID05><QA>12<E>";
    // Taken before the write, so the interval includes all of the sending time.
    const auto sent = Clock::now();
    ASSERT_EQ(::write(port, query.data(), query.size()), static_cast<ssize_t>(query.size()));
    std::string reply;
    Clock::time_point first;
    Clock::time_point last;
    while (reply.size() < 10 && Clock::now() - sent < std::chrono::milliseconds(kWaitMs)) {
        pollfd pfd{port, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        char buffer[16];
        const ssize_t got = ::read(port, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        last = Clock::now();
        // If one read brings the whole reply, first and last are equal, and the lower bounds below
        // still hold.
        if (reply.empty()) {
            first = last;
        }
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(port);
    ::close(out);
    ASSERT_EQ(reply, "STA000A,05");
    // Lower bounds only, a little under the wire's, and each from the write: a loaded machine
    // makes a reading late, never early. The query's 15 bytes (15.6 ms) and the 20 ms
    // turnaround come before the first reply byte (36.7 ms), the reply's 10 bytes take 10.4 ms
    // (46 ms in all).
    using std::chrono::milliseconds;
    EXPECT_GE(first - sent, milliseconds(35));
    EXPECT_GE(last - sent, milliseconds(45));
}

TEST(PtyHost, ABadLineOptionExitsWithUsage) {
    Child child;
    const int err = spawn_boardsim(child, {"--baud", "96OO"}, STDERR_FILENO);
    ASSERT_GE(err, 0);
    EXPECT_EQ(read_from(err, 256, true),
              "boardsim: --baud: expected bits per second from 50 to 4000000, got '96OO'");
    ::close(err);
    int status = -1;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    // Already reaped: the number may be given to another process, so the guard must not signal it.
    child.pid = 0;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(PtyHost, AnswersOnThePtyAndRemovesTheLinkOnSigterm) {
    std::string dir = testing::TempDir() + "boardsim_XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string link = dir + "/port";

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string exe = BOARDSIM_PATH;
    std::string link_option = "--link";
    char* argv[] = {exe.data(), link_option.data(), const_cast<char*>(link.c_str()), nullptr};
    Child child;
    ASSERT_EQ(::posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    const std::string slave_path = read_from(out[0], 256, true);
    ASSERT_TRUE(slave_path.starts_with("/dev/pts/")) << '"' << slave_path << '"';
    // readlink adds no terminator; the zeroed array and the size less one provide it.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), slave_path);

    const int port = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(port, &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(port, TCSANOW, &tio), 0);
    const std::string query = "<ID05><QA>12<E>";
    ASSERT_EQ(::write(port, query.data(), query.size()), static_cast<ssize_t>(query.size()));
    EXPECT_EQ(read_from(port, 10, false), "STA000A,05");
    EXPECT_EQ(read_from(out[0], 256, true), "05 QA  status -> STA000A,05");
    ::close(port);

    ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
    // -1 does not read as a normal exit, so a child still running after the limit fails the
    // WIFEXITED check, and the guard then kills it.
    int status = -1;
    for (int waited = 0; waited < kWaitMs; waited += 10) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.pid = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it to a pty that is gone and fail even if
    // the link were still there.
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link still there";
    ::close(out[0]);
    ::rmdir(dir.c_str());
}

} // namespace
