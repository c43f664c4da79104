/*
 * Stands between an MQTT client and a real broker on loopback, deciding each connection's fate
 * from the protocol level in its first packet. The constructor opens the listener and starts one
 * accepting thread, which hands each connection to a thread of its own. That thread reads the
 * whole CONNECT, then either refuses it or connects to the broker, replays the bytes already read
 * and relays both ways until a side ends. The threads share a stop flag, which their loops check
 * between waits, and two counters that a test can read while connections are running.
 */
#pragma once

// A broker that speaks MQTT 3.1.1 only, made of a real one: this proxy answers a CONNECT for
// MQTT 5 with the refusal a 3.1.1 broker sends ("unacceptable protocol version": 20 02 00 01) and
// closes the connection; every other connection is relayed to the broker byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cd::test {

class Only311Proxy {
public:
    explicit Only311Proxy(int brokerPort) : brokerPort_(brokerPort) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the kernel picks a free one; getsockname below reads back
        // which.
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the listener and port_ are set, because the thread uses the listener
        // at once.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~Only311Proxy() {
        stop_ = true;
        // The acceptor goes first: after it has ended no thread can be added to connections_, so
        // the loop below joins them all. Holding the mutex while joining cannot deadlock, as
        // serve() never takes it.
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : connections_)
            t.join();
        close(listener_);
    }
    Only311Proxy(const Only311Proxy&) = delete;
    Only311Proxy& operator=(const Only311Proxy&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    int refusedFive() const { return refusedFive_; }
    int relayed() const { return relayed_; }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 100 ms limit lets the loop notice stop_ when nobody connects.
            if (poll(&p, 1, 100) != 1)
                continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads exactly `n` bytes, or gives up after a few seconds of silence or at a stop.
    bool readFull(int fd, std::vector<uint8_t>& into, std::size_t n) {
        while (n > 0 && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            uint8_t buffer[4096];
            // Never asks for more than is still wanted, so bytes the client sent after its CONNECT
            // stay in the socket for the relay loop.
            const ssize_t got = read(fd, buffer, std::min(n, sizeof buffer));
            if (got <= 0)
                return false;
            into.insert(into.end(), buffer, buffer + got);
            n -= static_cast<std::size_t>(got);
        }
        return n == 0;
    }

    void serve(int client) {
        // The CONNECT: its fixed header, the remaining length, then "\0\4MQTT" and the level.
        std::vector<uint8_t> packet;
        std::size_t remaining = 0;
        bool ok = readFull(client, packet, 1) && packet[0] == 0x10;
        // Seven bits per byte, lowest first, with the top bit meaning another follows, in at most
        // four bytes: C1 02 gives 0x41 + (2 << 7) = 321.
        for (int shift = 0; ok && shift < 28; shift += 7) {
            ok = readFull(client, packet, 1);
            if (!ok)
                break;
            remaining |= static_cast<std::size_t>(packet.back() & 0x7F) << shift;
            if ((packet.back() & 0x80) == 0)
                break;
        }
        const std::size_t header = packet.size();
        // Seven bytes are the two of the name's length, the four of "MQTT" and the level, so the
        // index header + 6 below is within the packet.
        ok = ok && remaining >= 7 && remaining < 65536 && readFull(client, packet, remaining);
        if (!ok) {
            close(client);
            return;
        }
        if (packet[header + 6] == 5) {
            static const uint8_t kRefusal[] = {0x20, 0x02, 0x00, 0x01};
            (void)!send(client, kRefusal, sizeof kRefusal, MSG_NOSIGNAL);
            ++refusedFive_;
            close(client);
            return;
        }
        const int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(brokerPort_));
        // The CONNECT has already been taken from the client's socket, so it must be sent on whole
        // before relaying starts.
        if (connect(broker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            send(broker, packet.data(), packet.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(packet.size())) {
            close(broker);
            close(client);
            return;
        }
        ++relayed_;
        pollfd p[2] = {{client, POLLIN, 0}, {broker, POLLIN, 0}};
        while (!stop_) {
            if (poll(p, 2, 100) <= 0)
                continue;
            bool open = true;
            for (int i = 0; i < 2 && open; ++i) {
                // A hang-up or error also sets revents; the read then returns zero or less, which
                // ends the relay for both sides.
                if (p[i].revents == 0)
                    continue;
                uint8_t buffer[65536];
                const ssize_t got = read(p[i].fd, buffer, sizeof buffer);
                open = got > 0 && send(p[1 - i].fd, buffer, static_cast<std::size_t>(got),
                                       MSG_NOSIGNAL) == got;
            }
            if (!open)
                break;
        }
        close(broker);
        close(client);
    }

    int brokerPort_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> refusedFive_{0};
    std::atomic<int> relayed_{0};
    std::mutex mutex_;
    // Finished threads stay here until the destructor joins them.
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace cd::test
