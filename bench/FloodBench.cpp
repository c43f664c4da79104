// `counterctl status 01` against an RFC 2217 server on loopback that confirms the line and then
// sends nothing but Telnet protocol as fast as loopback carries it (IAC NOP, an endless
// sub-negotiation, option offers): counterctl's CPU time (user + system, from wait4) beside
// its wall time. Goal: CPU under 15% of the wall time (it was 10.5 s of CPU in 12.8 s while the
// command read through the flood to its last time-out). Not a test.
//   build/<preset>/bin/bench_flood
#include "tests/e2e/Process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

const std::string kConfirmations = "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"
                                   "\xFF\xFA\x2C\x66\x08\xFF\xF0"
                                   "\xFF\xFA\x2C\x67\x01\xFF\xF0"
                                   "\xFF\xFA\x2C\x68\x01\xFF\xF0"
                                   "\xFF\xFA\x2C\x69\x01\xFF\xF0"s;

// One client: its opening taken in, the line confirmed, then `flood` over and over until the
// client hangs up or 20 s passed.
class FloodServer {
public:
    FloodServer(std::string prefix, std::string flood) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, prefix = std::move(prefix), flood = std::move(flood)] {
            pollfd pfd{listener_, POLLIN, 0};
            if (::poll(&pfd, 1, 10000) <= 0)
                return;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[512];
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 2000) > 0) [[maybe_unused]]
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
            const std::string first = kConfirmations + prefix;
            ::send(client, first.data(), first.size(), MSG_NOSIGNAL);
            std::string burst;
            while (burst.size() < 64 * 1024)
                burst += flood;
            const auto start = Clock::now();
            while (Clock::now() - start < std::chrono::seconds(20)) {
                pollfd out{client, POLLOUT, 0};
                if (::poll(&out, 1, 100) <= 0)
                    continue;
                if (::send(client, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN)
                    break;
                sent_ += burst.size();
            }
            ::close(client);
        });
    }
    ~FloodServer() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::size_t sent() const { return sent_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    std::string err;
};

// counterctl status 01 on `port`, with its wall and CPU time.
Run Status(const std::string& port) {
    Run run;
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return run;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    const pid_t pid =
        cd::test::Spawn(COUNTERCTL_PATH, {"--port", port, "status", "01"}, quiet, errPipe[1]);
    ::close(quiet);
    ::close(errPipe[1]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    char buffer[512];
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;)
        run.err.append(buffer, static_cast<std::size_t>(n));
    ::close(errPipe[0]);
    run.cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return run;
}

// The command now ends within milliseconds, so its own start-up (loading, settings) is much of
// its CPU time: the flood's share is its CPU beyond that of a command that fails at once
// (nothing listening), against the flooded command's wall time.
bool Measure(const char* what, const std::string& prefix, const std::string& flood,
             const Run& startUp) {
    FloodServer server(prefix, flood);
    const Run run = Status("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    const double floodCpu = std::max(run.cpuMs - startUp.cpuMs, 0.0);
    const bool ok = floodCpu < 0.15 * run.wallMs;
    std::printf("%-34s wall %7.1f ms  cpu %5.1f ms (%5.1f%% of wall), beyond start-up %5.1f ms "
                "(%5.1f%%)  %s\n    %s",
                what, run.wallMs, run.cpuMs, 100 * run.cpuMs / run.wallMs, floodCpu,
                100 * floodCpu / run.wallMs, ok ? "ok, under 15%" : "OVER 15%", run.err.c_str());
    return ok;
}

} // namespace

int main() {
    // A port nobody listens on: refused at once.
    Run startUp;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(s);
        startUp = Status("rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    }
    std::printf("%-34s wall %7.1f ms  cpu %5.1f ms\n", "start-up (nothing listening)",
                startUp.wallMs, startUp.cpuMs);
    bool ok = true;
    ok = Measure("IAC NOP flood", "", "\xFF\xF1"s, startUp) && ok;
    ok = Measure("endless sub-negotiation", "\xFF\xFA\x2C"s, "x", startUp) && ok;
    ok = Measure("option offers and sub-negotiations", "",
                 "\xFF\xFB\x03\xFF\xFD\x00\xFF\xFA\x2C\x6B\x30\xFF\xF0"s, startUp) &&
         ok;
    return ok ? 0 : 1;
}
