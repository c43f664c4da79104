/*
 * The constructor opens the listening socket and starts one thread that accepts clients; each
 * accepted client gets its own relay thread with its own connection to the upstream port. A relay
 * loop sends what has fallen due, then polls both sockets, passing client bytes straight on and
 * queueing server bytes with a due time. The threads share the stop flag, which their loops check
 * between polls of at most 20 ms, so the destructor can join them all.
 */
#pragma once

// A TCP proxy on loopback that hands on the client's bytes at once and the server's bytes a
// fixed time after they came, hang-up included: a slow network or a loaded server, as a client
// sees it.
#include "tests/support/Ser2net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cd::test {

class DelayingProxy {
public:
    DelayingProxy(int upstreamPort, int delayMs) : upstream_(upstreamPort), delayMs_(delayMs) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        // The address was bound with port 0, so the kernel chose a free one; it has to be read
        // back here.
        port_ = ntohs(address.sin_port);
        // Started last, since the thread uses the listener at once.
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~DelayingProxy() {
        stop_ = true;
        // The accept thread is joined first: it alone adds to connections_, so the loop below
        // walks a vector that no longer changes.
        thread_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(listener_);
    }
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    int port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;

    void acceptLoop() {
        while (!stop_) {
            pollfd pfd{listener_, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                connections_.emplace_back([this, client] { relay(client); });
        }
    }

    // One connection, until both sides are done or the proxy stops; at most 30 s.
    void relay(int client) {
        const int server = ConnectLoopback(upstream_);
        if (server >= 0) {
            const int on = 1;
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        struct Held {
            Clock::time_point due;
            std::string bytes; // empty: the server's hang-up
        };
        // Every entry from the server gets the same delay on a steady clock, so the queue is in
        // due order and checking the front is enough.
        std::deque<Held> held;
        bool clientOpen = true;
        bool serverOpen = server >= 0;
        // With no upstream, the client gets its hang-up at once, without the delay.
        if (!serverOpen)
            held.push_back({Clock::now(), {}});
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (!stop_ && Clock::now() < giveUp) {
            while (!held.empty() && held.front().due <= Clock::now()) {
                if (held.front().bytes.empty()) {
                    ::shutdown(client, SHUT_WR);
                    clientOpen = false;
                } else {
                    ::send(client, held.front().bytes.data(), held.front().bytes.size(),
                           MSG_NOSIGNAL);
                }
                held.pop_front();
            }
            if (!clientOpen && !serverOpen && held.empty())
                break;
            // poll() skips a negative descriptor and leaves its revents at 0, so a finished side
            // neither wakes the loop nor gets read.
            pollfd pfds[2] = {{clientOpen ? client : -1, POLLIN, 0},
                              {serverOpen ? server : -1, POLLIN, 0}};
            int timeout = 20;
            if (!held.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      held.front().due - Clock::now())
                                      .count();
                // Sleep until the front is due, but no longer than 20 ms: 150 ms left gives 20, 7
                // gives 7, overdue gives 0.
                timeout = static_cast<int>(std::clamp<long>(left, 0, 20));
            }
            if (::poll(pfds, 2, timeout) <= 0)
                continue;
            char buffer[4096];
            if (pfds[0].revents != 0) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n > 0 && serverOpen)
                    ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                if (n <= 0) {
                    // Only the client's sending half has ended; the server is told so, while its
                    // replies still reach the client.
                    clientOpen = false;
                    if (serverOpen)
                        ::shutdown(server, SHUT_WR);
                }
            }
            if (pfds[1].revents != 0) {
                const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
                const auto due = Clock::now() + std::chrono::milliseconds(delayMs_);
                if (n > 0) {
                    held.push_back({due, std::string(buffer, static_cast<std::size_t>(n))});
                } else {
                    serverOpen = false;
                    // Queued behind the data still held, so the client sees the end only after the
                    // last byte. Received data is never empty, which keeps the marker unambiguous.
                    held.push_back({due, {}});
                }
            }
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    int upstream_;
    int delayMs_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

} // namespace cd::test
