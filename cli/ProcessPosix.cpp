#include "ProcessPlatform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace cd::cli {

namespace {

// The handler only notes the signal and wakes the waits through a pipe whose read end is never
// drained, so every later wait sees it at once; the port itself is closed by the code that
// holds it, outside the handler.
volatile sig_atomic_t gInterruptSignal = 0;
int gWakeRead = -1;
int gWakeWrite = -1;

extern "C" void NoteInterrupt(int signal) {
    const int savedErrno = errno;
    if (gInterruptSignal == 0)
        gInterruptSignal = signal;
    if (gWakeWrite >= 0) {
        const char byte = 1;
        // Non-blocking: a full pipe already wakes every wait.
        [[maybe_unused]] const ssize_t ignored = ::write(gWakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

std::int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void IgnoreHangUpSignals() {
    std::signal(SIGPIPE, SIG_IGN);
}

void CatchInterrupts() {
    if (gWakeRead < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            gWakeRead = fds[0];
            gWakeWrite = fds[1];
        }
    }
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start stays ignored: nohup, or a shell's background job,
        // asked for the command to outlive a hang-up or a Ctrl+C at the terminal.
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int InterruptSignal() {
    return gInterruptSignal;
}

bool WaitForInterrupt(int ms) {
    const std::int64_t deadline = MonotonicMs() + (ms > 0 ? ms : 0);
    for (;;) {
        if (gInterruptSignal != 0)
            return true;
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0)
            return false;
        if (gWakeRead < 0) {
            // No pipe: the signal still cuts the sleep short (EINTR).
            ::poll(nullptr, 0, static_cast<int>(left));
            continue;
        }
        pollfd pfd{gWakeRead, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
}

std::string ProgramFolder(const char* argv0) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        const std::string given = argv0 != nullptr ? argv0 : "";
        if (given.find('/') == std::string::npos)
            return {};
        path = std::filesystem::absolute(given, error);
        if (error)
            return {};
    }
    return path.parent_path().string();
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

// The terminal's own character set is the user's business; the arguments come as they were typed.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

void PrepareConsole() {}

bool StandardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

} // namespace cd::cli
