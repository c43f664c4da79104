#pragma once

// A Modbus TCP client of the tests' own, byte for byte: it sends what the test wrote and hands
// back what came, so the tests can say the exact answer, or send what no library would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace cd::test {

// Raises this process's descriptor limit (within its hard limit) for a crowd of `wanted`
// clients; how many the limit leaves room for.
inline int RoomForClients(int wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_cur - 100));
}

class RawModbus {
public:
    explicit RawModbus(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~RawModbus() {
        if (fd_ >= 0)
            close(fd_);
    }
    RawModbus(const RawModbus&) = delete;
    RawModbus& operator=(const RawModbus&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One answer: its MBAP header says how long it is. Empty when none comes in `timeoutMs`.
    std::string receive(int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (buffer_.size() >= 6) {
                const std::size_t length = 6 + ((static_cast<unsigned char>(buffer_[4]) << 8) |
                                                static_cast<unsigned char>(buffer_[5]));
                if (buffer_.size() >= length) {
                    std::string one = buffer_.substr(0, length);
                    buffer_.erase(0, length);
                    return one;
                }
            }
            if (!fill(deadline))
                return {};
        }
    }
    std::string ask(const std::string& bytes, int timeoutMs = 30000) {
        return send(bytes) ? receive(timeoutMs) : std::string();
    }
    // Whether the server closed the connection within `timeoutMs` (what it sent before aside).
    bool closedByServer(int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(deadline)) {
        }
        return closed_;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd pfd{fd_, POLLIN, 0};
        // Once at least, also when the time is up: what has come is read.
        if (closed_ || poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left))) != 1)
            return false;
        char chunk[512];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string buffer_;
};

} // namespace cd::test
