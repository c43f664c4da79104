// boardsim --baud 9600 --turnaround 5: status queries one after another on its pty, each figure
// beside the wire-time limit from the byte counts; boardsim's own CPU while it answers and while
// the line is idle. About 6 s; not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold blanks, start past the last ')'.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stoll(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads `wanted` bytes or gives up after `ms`.
std::string read_bytes(int fd, std::size_t wanted, int ms) {
    std::string got;
    const auto give_up = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < wanted && Clock::now() < give_up) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, wanted - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string hex(int id) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", id);
    return text;
}

} // namespace

int main() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {BOARDSIM_PATH, "--quiet", "--baud", "9600", "--turnaround", "5", nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, BOARDSIM_PATH, &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
        std::fprintf(stderr, "boardsim did not start\n");
        return 1;
    }
    close(out[1]);
    std::string path;
    for (char c = 0; read(out[0], &c, 1) == 1 && c != '\n';) {
        path += c;
    }
    const int port = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(port, &tio);
    cfmakeraw(&tio);
    tcsetattr(port, TCSANOW, &tio);

    // A status query is 15 bytes, its reply 10; ten bit times a byte at 9600 baud.
    constexpr int kQueries = 128;
    constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
    const double limit_ms = kQueries * (15 * kByteMs + 5 + 10 * kByteMs);
    const double cpu_before = cpu_seconds(pid);
    const auto start = Clock::now();
    int answered = 0;
    for (int i = 0; i < kQueries; ++i) {
        const std::string id = hex(i);
        const std::string query = "<ID" + id + "><QA>12<E>";
        if (write(port, query.data(), query.size()) != static_cast<ssize_t>(query.size())) {
            break;
        }
        answered += read_bytes(port, 10, 2000) == "STA000A," + id ? 1 : 0;
    }
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double busy_cpu = cpu_seconds(pid) - cpu_before;
    std::printf("%d status queries at 9600 baud, turnaround 5 ms: %.0f ms, wire-time limit %.0f ms "
                "(%.3fx), %d answered\n",
                kQueries, wall_ms, limit_ms, wall_ms / limit_ms, answered);
    std::printf("boardsim CPU while answering: %.0f ms (%.1f%% of a core)\n", busy_cpu * 1000,
                100 * busy_cpu / (wall_ms / 1000));

    const double idle_before = cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("boardsim CPU over 3 s of idle line: %.0f ms\n",
                (cpu_seconds(pid) - idle_before) * 1000);

    close(port);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return answered == kQueries ? 0 : 1;
}
