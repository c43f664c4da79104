/*
 * Carries a network port's bytes over BSD sockets. SystemLookup turns a host name into numeric
 * addresses, and Connect takes one of those and hands back a non-blocking socket. The send and
 * receive calls on that socket return at once, so a caller pairs them with WaitReadable and
 * WaitWritable, which share one poll loop with a deadline. Failures travel as errno values, which
 * Classify and ErrorText turn into something to show.
 */
#include "NetworkSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cd::net {

namespace {

int Wait(Socket socket, short events, int timeoutMs) {
    using namespace std::chrono;
    // The deadline is fixed once, so signals can't stretch the wait: 500 ms interrupted after
    // 120.4 ms polls again for 380. A time-out of zero or less makes one look without waiting.
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        pollfd pfd{static_cast<int>(socket), events, 0};
        // Rounded up: a wait cut short by a fraction of a millisecond would end before its bound.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        const int r = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

} // namespace

NetworkSerialDevice::Addresses SystemLookup(const std::string& host) {
    NetworkSerialDevice::Addresses result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); r != 0) {
        if (r == EAI_NONAME || r == EAI_NODATA || r == EAI_FAIL)
            result.error = "host not found";
        else if (r == EAI_AGAIN)
            result.error = "host not found (the name server did not answer)";
        else
            result.error = ::gai_strerror(r);
        return result;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Back to text, as Connect takes an address in numbers. Duplicates are dropped and the
        // resolver's order is kept.
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            std::find(result.numeric.begin(), result.numeric.end(), text) == result.numeric.end())
            result.numeric.emplace_back(text);
    }
    ::freeaddrinfo(found);
    // The lookup can succeed and still leave nothing, if no entry could be written as numbers.
    if (result.numeric.empty())
        result.error = "host not found";
    return result;
}

bool IsNumericHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return false;
    ::freeaddrinfo(found);
    return true;
}

Socket Connect(const std::string& address, const std::string& port, int timeoutMs,
               ErrorCode& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Neither part may be a name, so no lookup can add to the time-out, which bounds the
    // connection alone.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* a = nullptr;
    if (::getaddrinfo(address.c_str(), port.c_str(), &hints, &a) != 0) {
        error = EINVAL;
        return kNoSocket;
    }
    const int s =
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
        // Kept before freeaddrinfo, which may change errno.
        error = errno;
        ::freeaddrinfo(a);
        return kNoSocket;
    }
    int err = 0;
    if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            const int r = Wait(s, POLLOUT, timeoutMs);
            if (r == 0) {
                err = ETIMEDOUT;
            } else if (r < 0) {
                err = errno;
            } else {
                // Writable only means the attempt has ended. SO_ERROR tells how, and replaces
                // EINPROGRESS in err with 0 when the connection was made.
                socklen_t length = sizeof err;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                    err = errno;
            }
        }
    }
    ::freeaddrinfo(a);
    if (err != 0 && err != ECONNRESET) {
        error = err;
        ::close(s);
        return kNoSocket;
    }
    // Frames go out one byte per write; Nagle's wait for an acknowledgement would hold every
    // byte after the first.
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

ConnectFailure Classify(ErrorCode error) {
    switch (error) {
    case ECONNREFUSED:
        return ConnectFailure::Refused;
    case ETIMEDOUT:
        return ConnectFailure::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return ConnectFailure::Unreachable;
    // Takes in whatever has no case of its own, such as the EINVAL that Connect gives for a
    // malformed address.
    default:
        return ConnectFailure::Other;
    }
}

ErrorCode TimedOutCode() {
    return ETIMEDOUT;
}

ErrorCode BrokenPipeCode() {
    return EPIPE;
}

std::string ErrorText(ErrorCode error) {
    return std::strerror(error);
}

int WaitReadable(Socket socket, int timeoutMs) {
    return Wait(socket, POLLIN, timeoutMs);
}

int WaitWritable(Socket socket, int timeoutMs) {
    return Wait(socket, POLLOUT, timeoutMs);
}

long SendSome(Socket socket, const char* data, std::size_t size, ErrorCode& error) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a connection the other end has closed raises SIGPIPE,
        // which by default ends the process; here it comes back as EPIPE.
        const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = errno;
        return -1;
    }
}

long ReceiveSome(Socket socket, char* data, std::size_t size, ErrorCode& error) {
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(socket), data, size, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        // recv's 0 already means the server hung up, so "nothing yet" has to be -1 with a cleared
        // error.
        error = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        return -1;
    }
}

// Bytes already queued still go out before the end of the stream.
void ShutdownSending(Socket socket) {
    ::shutdown(static_cast<int>(socket), SHUT_WR);
}

// The system may give the same number to the next descriptor opened, so the socket must not be
// used afterwards.
void CloseSocket(Socket socket) {
    ::close(static_cast<int>(socket));
}

} // namespace cd::net
