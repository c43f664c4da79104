#pragma once

// What the benchmarks share: a raw pseudo-terminal to stand in for a board, and the process's CPU
// time.

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace cd::bench {

inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The far end of a port: the tool opens `slave`; whatever is written to `master` is the board's
// answer, and a master nobody writes to is a silent board.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { close(master); }
    void sendAfter(int ms, char byte) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        [[maybe_unused]] const auto n = write(master, &byte, 1);
    }
};

} // namespace cd::bench
