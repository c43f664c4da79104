#pragma once

// A real network serial server for end-to-end tests: ser2net on loopback with a generated
// configuration, offering one tty as a raw TCP port and as an RFC 2217 port.
#include "tests/e2e/Process.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace cd::test {

// Where the server is installed; empty when it is not.
inline std::string Ser2netPath() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// A loopback port that was free a moment ago.
inline int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// A connection to the loopback `port`; -1 when nothing accepts it.
inline int ConnectLoopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Whether something accepts connections on the loopback `port`.
inline bool Listening(int port) {
    const int s = ConnectLoopback(port);
    if (s >= 0)
        ::close(s);
    return s >= 0;
}

class Ser2net {
public:
    // The two-line connections the manual gives, one per mode, for the same tty.
    static std::string Configuration(const std::string& tty, int rawPort, int rfc2217Port) {
        return "connection: &raw\n"
               "  accepter: tcp,127.0.0.1," +
               std::to_string(rawPort) +
               "\n"
               "  connector: serialdev," +
               tty +
               ",9600n81,local\n"
               "connection: &rfc2217\n"
               "  accepter: telnet(rfc2217),tcp,127.0.0.1," +
               std::to_string(rfc2217Port) +
               "\n"
               "  connector: serialdev," +
               tty + ",9600n81,local\n";
    }

    using ConfigurationFor =
        std::function<std::string(const std::string& tty, int rawPort, int rfc2217Port)>;

    explicit Ser2net(const std::string& tty,
                     const ConfigurationFor& configuration = Configuration) {
        const std::string path = Ser2netPath();
        if (path.empty())
            return;
        folder_ = (std::filesystem::temp_directory_path() / "cd-ser2net-XXXXXX").string();
        if (::mkdtemp(folder_.data()) == nullptr)
            return;
        rawPort_ = FreeLoopbackPort();
        rfc2217Port_ = FreeLoopbackPort();
        const std::string config = folder_ + "/ser2net.yaml";
        std::ofstream(config) << configuration(tty, rawPort_, rfc2217Port_);
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ =
            Spawn(path, {"-n", "-d", "-c", config, "-P", folder_ + "/ser2net.pid"}, quiet, quiet);
        ::close(quiet);
        // Ready once both ports take connections; a probe opens and closes the tty behind.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline &&
               !(Listening(rawPort_) && Listening(rfc2217Port_)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready_ = Listening(rawPort_) && Listening(rfc2217Port_);
        // Let the server finish with the probes before the first real command.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Ser2net() {
        stop();
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    bool ready() const { return ready_; }
    std::string raw() const { return "tcp://127.0.0.1:" + std::to_string(rawPort_); }
    std::string rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217Port_); }
    std::string name(const std::string& scheme) const {
        return scheme == "tcp" ? raw() : rfc2217();
    }

    // Ends the server at once, as a crash or a pulled cable would, with its connections.
    void kill() {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        stop();
    }

private:
    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string folder_;
    int rawPort_ = 0;
    int rfc2217Port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

} // namespace cd::test
