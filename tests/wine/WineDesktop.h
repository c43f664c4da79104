#pragma once

// For the tests of the installed desktop tool under Wine: programs left running for a test, an X
// desktop of the test's own, and a COM line that records what the tool sends. The same as the
// exe's own test (CounterDisplayExeTest.cpp) uses, there still in its own file.
#include "WineRun.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <termios.h>
#include <thread>

namespace cd::test {

// Waits for `done` up to `limit`, looking every 100 ms: the tools watched here tell nothing.
template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A program left running for the test, ended (and reaped) with it.
class LeftRunning {
public:
    LeftRunning(const std::string& path, const std::vector<std::string>& args,
                const std::string& log) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = Spawn(path, args, out, out);
        if (out >= 0)
            ::close(out);
    }
    ~LeftRunning() { stop(); }
    LeftRunning(const LeftRunning&) = delete;
    LeftRunning& operator=(const LeftRunning&) = delete;
    bool started() const { return pid_ > 0; }
    bool exited() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return pid_ <= 0;
    }
    // The exit status once it has ended by itself within `limit`, else -1 (and it is ended).
    int finish(std::chrono::milliseconds limit) {
        if (!WaitFor([this] { return exited(); }, limit))
            stop();
        return exitCode_;
    }
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!WaitFor([this] { return exited(); }, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// Xvfb on a display it picks itself, with openbox on it (without a window manager a message box
// under Wine does not take the keyboard focus). DISPLAY names it for everything started after.
class Desktop {
public:
    explicit Desktop(const std::string& folder) {
        // A display number no server holds, from a range apart from the usual ones; a server
        // that took it meanwhile makes Xvfb give up, and the next number is tried.
        namespace fs = std::filesystem;
        for (int n = 300 + ::getpid() % 400, tries = 0; tries < 8 && display_.empty();
             ++n, ++tries) {
            const std::string number = std::to_string(n);
            if (fs::exists("/tmp/.X11-unix/X" + number) || fs::exists("/tmp/.X" + number + "-lock"))
                continue;
            xvfb_ = std::make_unique<LeftRunning>("/usr/bin/Xvfb",
                                                  std::vector<std::string>{":" + number, "-screen",
                                                                           "0", "1024x768x24",
                                                                           "-nolisten", "tcp"},
                                                  folder + "/xvfb.log");
            if (WaitFor([&] { return fs::exists("/tmp/.X11-unix/X" + number) || xvfb_->exited(); },
                        std::chrono::seconds(20)) &&
                !xvfb_->exited())
                display_ = ":" + number;
        }
        if (display_.empty())
            return;
        ::setenv("DISPLAY", display_.c_str(), 1);
        const std::string ready = folder + "/openbox-ready";
        openbox_ = std::make_unique<LeftRunning>(
            "/usr/bin/openbox", std::vector<std::string>{"--startup", "touch " + ready},
            folder + "/openbox.log");
        ready_ = WaitFor([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(20));
    }
    ~Desktop() {
        openbox_.reset();
        xvfb_.reset();
        ::unsetenv("DISPLAY");
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<LeftRunning> xvfb_;
    std::unique_ptr<LeftRunning> openbox_;
    std::string display_;
    bool ready_ = false;
};

// The pty COM1 leads to: what the tool writes is recorded and handed to the simulator's tty, the
// simulator's replies go back to the tool.
class RecordingLine {
public:
    RecordingLine(const std::string& link, const std::string& simulatorTty) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const std::string slave = ::ptsname(master_);
        // Held open by the test too, so the line does not hang up between the tool's opens.
        slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        sim_ = ::open(simulatorTty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        for (const int fd : {slave_, sim_}) {
            termios raw{};
            if (fd >= 0 && ::tcgetattr(fd, &raw) == 0) {
                ::cfmakeraw(&raw);
                ::tcsetattr(fd, TCSANOW, &raw);
            }
        }
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
        std::filesystem::create_symlink(slave, link, ignored);
        ok_ = slave_ >= 0 && sim_ >= 0 && std::filesystem::read_symlink(link, ignored) == slave;
        thread_ = std::thread([this] { relay(); });
    }
    ~RecordingLine() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const int fd : {master_, slave_, sim_})
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return ok_; }
    std::string sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

private:
    void relay() {
        while (!stop_) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {sim_, POLLIN, 0}};
            if (::poll(fds, 2, 100) <= 0)
                continue;
            char buf[256];
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    {
                        std::lock_guard lock(mutex_);
                        sent_.append(buf, static_cast<std::size_t>(n));
                    }
                    (void)!::write(sim_, buf, static_cast<std::size_t>(n));
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(sim_, buf, sizeof buf);
                if (n > 0)
                    (void)!::write(master_, buf, static_cast<std::size_t>(n));
            }
            // A hang-up or error on either side: the other's bytes still flow, without a spin.
            if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR | POLLNVAL))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int sim_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string sent_;
    std::thread thread_;
};

} // namespace cd::test
