#pragma once

// Small helpers to run the real programs against each other on a pty.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace cd::test {

// An exit code of -1 means that the program did not start or was ended by a signal, so it cannot
// be mistaken for a code the program returned.
struct Finished {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Starts `path` with stdout (and stderr, when `errFd` >= 0) on the given descriptors.
inline pid_t Spawn(const std::string& path, const std::vector<std::string>& args, int outFd,
                   int errFd) {
    // The child's descriptors are set up through these actions: the given ones are copied onto 1
    // and 2. With a negative `errFd` the child keeps the test's own stderr.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list must end in a null pointer, which is how the child finds its end.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A program started with its stdout and stderr on pipes of its own.
struct Running {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

inline Running StartProgram(const std::string& path, const std::vector<std::string>& args) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return {};
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return {};
    }
    Running r;
    r.pid = Spawn(path, args, outPipe[1], errPipe[1]);
    close(outPipe[1]);
    close(errPipe[1]);
    r.out = outPipe[0];
    r.err = errPipe[0];
    if (r.pid < 0) {
        close(r.out);
        close(r.err);
        r.out = r.err = -1;
    }
    return r;
}

// Reads both pipes until the child closes them, then reaps it.
inline Finished Collect(const Running& running) {
    Finished f;
    if (running.pid < 0)
        return f;
    const pid_t pid = running.pid;
    pollfd fds[2] = {{running.out, POLLIN, 0}, {running.err, POLLIN, 0}};
    int open = 2;
    while (open > 0 && poll(fds, 2, 60'000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[1024];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

inline Finished RunProgram(const std::string& path, const std::vector<std::string>& args) {
    return Collect(StartProgram(path, args));
}

// A running boardsim: its tty and its log, read as it comes.
class Simulator {
public:
    explicit Simulator(const std::string& path, const std::vector<std::string>& args = {}) {
        int outPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0)
            return;
        pid_ = Spawn(path, args, outPipe[1], -1);
        close(outPipe[1]);
        fd_ = outPipe[0];
        // The first line the simulator prints is the name of its tty. If the program does not
        // start or prints nothing within five seconds, the name stays empty, which tests check
        // before they use it.
        tty_ = nextLine(5000);
    }
    ~Simulator() { stop(); }

    const std::string& tty() const { return tty_; }

    // The next log line, or "" when none comes in time.
    std::string nextLine(int timeoutMs = 3000) {
        // One deadline for the whole call, so output that trickles in without a line end cannot
        // stretch the wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                // One read can bring several lines. The rest stays in the buffer, and later calls
                // take from it before they wait.
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd pfd{fd_, POLLIN, 0};
            if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0)
                return "";
            char buf[1024];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                return "";
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Every log line that arrives within `timeoutMs` of the last one.
    std::vector<std::string> drain(int timeoutMs = 300) {
        std::vector<std::string> lines;
        // The wait starts anew after each line. An empty string ends the loop, whether it stands
        // for silence, the end of the output or a blank line.
        for (std::string l = nextLine(timeoutMs); !l.empty(); l = nextLine(timeoutMs))
            lines.push_back(l);
        return lines;
    }

    // SIGKILL: gone at once, as an adapter pulled out, its pty with it.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0)
            return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string tty_;
    std::string buffer_;
};

} // namespace cd::test
