#include "PasswordCommand.h"
#include "PasswordLine.h"

#include "core/password/PasswordRecord.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <termios.h>
#include <unistd.h>

// Secret entries on a POSIX terminal: the echo off while typing, and back on however the
// program ends.
namespace cd::cli {

namespace {

// The terminal whose echo is off, so a signal that ends the program can turn it back on.
volatile sig_atomic_t gEchoOffFd = -1;
termios gSavedTerminal{};

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGTSTP};

extern "C" void RestoreTerminalAndRaise(int sig) {
    if (gEchoOffFd >= 0)
        ::tcsetattr(gEchoOffFd, TCSAFLUSH, &gSavedTerminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Reads one line from `fd`, nothing past it.
bool ReadLine(int fd, std::string& line, std::string& error) {
    return ReadPasswordLine(
        [fd](char& c, std::string& why) {
            for (;;) {
                const ssize_t n = ::read(fd, &c, 1);
                if (n > 0)
                    return ByteRead::Byte;
                if (n == 0)
                    return ByteRead::End;
                if (errno != EINTR) {
                    why = std::string("cannot read the password: ") + std::strerror(errno);
                    return ByteRead::Failed;
                }
            }
        },
        line, error);
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

bool TerminalSecretSource::ReadEntry(std::string_view prompt, std::string& entry,
                                     std::string& error) {
    if (!::isatty(STDIN_FILENO))
        return ReadLine(STDIN_FILENO, entry, error);

    // Prompt and read on the controlling terminal, as standard output may be a pipe.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool ownFd = fd >= 0;
    if (!ownFd)
        fd = STDIN_FILENO;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        error = std::string("cannot set up the terminal: ") + std::strerror(errno);
        if (ownFd)
            ::close(fd);
        return false;
    }
    gSavedTerminal = saved;
    struct sigaction restore {};
    restore.sa_handler = RestoreTerminalAndRaise;
    sigemptyset(&restore.sa_mask);
    struct sigaction previous[std::size(kRestoreSignals)]{};
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        ::sigaction(kRestoreSignals[i], &restore, &previous[i]);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL; // the line end still shows, so the next prompt starts a new line
    gEchoOffFd = fd;
    const bool echoOff = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    bool ok = false;
    if (!echoOff) {
        error = std::string("cannot turn off the terminal's echo: ") + std::strerror(errno);
    } else {
        // Only now: what is typed after the prompt must find the echo already off.
        WriteAll(ownFd ? fd : STDERR_FILENO, prompt);
        ok = ReadLine(fd, entry, error);
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    gEchoOffFd = -1;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        ::sigaction(kRestoreSignals[i], &previous[i], nullptr);
    if (ownFd)
        ::close(fd);
    return ok;
}

} // namespace cd::cli
