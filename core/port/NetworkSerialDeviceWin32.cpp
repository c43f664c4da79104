/*
 * Carries a network port's bytes over Winsock. The calls that resolve or connect first make sure
 * Winsock is started; those that take a socket rely on Connect having done so. Connect makes the
 * socket non-blocking, so sends and receives return at once and the waiting is done apart, in one
 * select helper. Failures travel as Winsock codes, which Classify sorts and ErrorText puts into
 * words.
 */
#include "NetworkSocket.h"

#include "core/platform/TextWin32.h"

#include <algorithm>
#include <mutex>
// Winsock before windows.h, which would bring in the old Winsock 1 declarations.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace cd::net {

namespace {

// Winsock is started once for the process and left running: the sockets of every device share
// it, and its end at exit is the system's work.
bool Started() {
    // call_once makes threads that arrive together wait for the first one's result. A failed start
    // is remembered too and not tried again.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// select() rather than WSAPoll: WSAPoll does not report a connection that failed on every
// Windows version. A failed connection shows in the exception set; a hang-up as readable.
int Wait(Socket socket, bool write, int timeoutMs) {
    // A Winsock fd_set is a list of handles, not a bit mask, so a large handle value is no problem
    // here.
    const auto s = static_cast<SOCKET>(socket);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval timeout{};
    // A negative time-out becomes a look without waiting. select takes seconds and microseconds
    // apart: 1500 ms becomes 1 s and 500000 us.
    const int ms = std::max(timeoutMs, 0);
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    // The first argument is ignored by Winsock. The result counts sockets over both sets, so a
    // failed connection also gives 1, and the caller has to ask the socket what happened.
    const int r =
        ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &timeout);
    if (r == SOCKET_ERROR)
        return -1;
    return r == 0 ? 0 : 1;
}

} // namespace

NetworkSerialDevice::Addresses SystemLookup(const std::string& host) {
    NetworkSerialDevice::Addresses result;
    if (!Started()) {
        result.error = "the network is not available (Winsock did not start)";
        return result;
    }
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfoW* found = nullptr;
    // GetAddrInfoW returns its error code directly, so WSAGetLastError isn't needed here.
    if (const int r = ::GetAddrInfoW(win32::Widen(host).c_str(), nullptr, &hints, &found); r != 0) {
        if (r == WSAHOST_NOT_FOUND || r == WSANO_DATA || r == WSANO_RECOVERY)
            result.error = "host not found";
        else if (r == WSATRY_AGAIN)
            result.error = "host not found (the name server did not answer)";
        else
            result.error = win32::SystemMessage(static_cast<unsigned long>(r));
        return result;
    }
    for (addrinfoW* a = found; a != nullptr; a = a->ai_next) {
        wchar_t text[NI_MAXHOST];
        // An entry that can't be written as numbers is passed over; the others still count.
        if (::GetNameInfoW(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, NI_MAXHOST,
                           nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        const std::string numeric = win32::Narrow(text);
        if (std::find(result.numeric.begin(), result.numeric.end(), numeric) ==
            result.numeric.end())
            result.numeric.push_back(numeric);
    }
    ::FreeAddrInfoW(found);
    // Reached with no addresses when the lookup succeeded but no entry could be turned into text.
    if (result.numeric.empty())
        result.error = "host not found";
    return result;
}

bool IsNumericHost(const std::string& host) {
    if (!Started())
        return false;
    addrinfoW hints{};
    // The text is only parsed, so a host name fails here without a query.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfoW* found = nullptr;
    if (::GetAddrInfoW(win32::Widen(host).c_str(), nullptr, &hints, &found) != 0)
        return false;
    ::FreeAddrInfoW(found);
    return true;
}

Socket Connect(const std::string& address, const std::string& port, int timeoutMs,
               ErrorCode& error) {
    if (!Started()) {
        error = WSASYSNOTREADY;
        return kNoSocket;
    }
    addrinfoW hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Neither part may be a name, so no lookup can add to the time-out, which bounds the
    // connection alone.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfoW* a = nullptr;
    if (const int r =
            ::GetAddrInfoW(win32::Widen(address).c_str(), win32::Widen(port).c_str(), &hints, &a);
        r != 0) {
        error = r;
        return kNoSocket;
    }
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
        // Read before FreeAddrInfoW, as a later call may replace the last error.
        error = ::WSAGetLastError();
        ::FreeAddrInfoW(a);
        return kNoSocket;
    }
    // Not inherited: a program the tool starts must not keep the server's port taken.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // Set before connect, which would otherwise block for the system's own time-out instead of
    // timeoutMs. If this fails, connect is skipped and the cleanup below closes the socket.
    u_long nonBlocking = 1;
    int err = 0;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        err = ::WSAGetLastError();
    } else if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
        err = ::WSAGetLastError();
        // The usual answer of a non-blocking connect: the attempt is under way, and Wait sees it
        // end.
        if (err == WSAEWOULDBLOCK) {
            const int r = Wait(static_cast<Socket>(s), true, timeoutMs);
            if (r == 0) {
                err = WSAETIMEDOUT;
            } else if (r < 0) {
                err = ::WSAGetLastError();
            } else {
                // Wait gives 1 for success and failure alike. SO_ERROR tells them apart, and
                // replaces WSAEWOULDBLOCK in err with 0 when the connection was made.
                int length = sizeof err;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &length) !=
                    0)
                    err = ::WSAGetLastError();
            }
        }
    }
    ::FreeAddrInfoW(a);
    // A reset passes as a connection, so the socket stays open and the caller can still read from
    // it.
    if (err != 0 && err != WSAECONNRESET) {
        error = err;
        ::closesocket(s);
        return kNoSocket;
    }
    // Frames go out one byte per send; Nagle's wait for an acknowledgement would hold every
    // byte after the first.
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<Socket>(s);
}

ConnectFailure Classify(ErrorCode error) {
    switch (error) {
    case WSAECONNREFUSED:
        return ConnectFailure::Refused;
    case WSAETIMEDOUT:
        return ConnectFailure::TimedOut;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return ConnectFailure::Unreachable;
    // Takes in whatever has no case of its own, such as WSASYSNOTREADY from Connect when Winsock
    // did not start.
    default:
        return ConnectFailure::Other;
    }
}

ErrorCode TimedOutCode() {
    return WSAETIMEDOUT;
}

ErrorCode BrokenPipeCode() {
    return WSAESHUTDOWN;
}

std::string ErrorText(ErrorCode error) {
    return win32::SystemMessage(static_cast<unsigned long>(error));
}

int WaitReadable(Socket socket, int timeoutMs) {
    return Wait(socket, false, timeoutMs);
}

int WaitWritable(Socket socket, int timeoutMs) {
    return Wait(socket, true, timeoutMs);
}

long SendSome(Socket socket, const char* data, std::size_t size, ErrorCode& error) {
    // Winsock takes the length as an int, so one call offers at most 1 MiB (1048576 bytes). The
    // result may be less than size even when all of the chunk was taken, and the caller sends the
    // rest.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int n = ::send(static_cast<SOCKET>(socket), data, chunk, 0);
    if (n != SOCKET_ERROR)
        return n;
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK)
        return 0;
    error = code;
    return -1;
}

long ReceiveSome(Socket socket, char* data, std::size_t size, ErrorCode& error) {
    // Capped as in SendSome; bytes beyond the chunk stay in the socket for the next call.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    const int n = ::recv(static_cast<SOCKET>(socket), data, chunk, 0);
    if (n != SOCKET_ERROR)
        return n;
    const int code = ::WSAGetLastError();
    // recv's 0 already means the server hung up, so "nothing yet" has to be -1 with a cleared
    // error.
    error = code == WSAEWOULDBLOCK ? 0 : code;
    return -1;
}

// Bytes already queued still go out before the end of the stream.
void ShutdownSending(Socket socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_SEND);
}

// Sockets need closesocket, not CloseHandle. Winsock itself stays started for the other devices.
void CloseSocket(Socket socket) {
    ::closesocket(static_cast<SOCKET>(socket));
}

} // namespace cd::net
