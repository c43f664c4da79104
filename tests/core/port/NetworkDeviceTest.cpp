// The network device against scripted servers on loopback sockets.
#include "core/bus/Scan.h"
#include "core/port/NetworkSerialDevice.h"
#include "core/protocol/Commands.h"
#include "core/protocol/SerialLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace cd {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Steady time, so setting the system clock does not disturb the bounds. Parts of a millisecond are
// cut off: 18.75 ms counts as 18.
long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A listening socket on a free loopback port; `serve` runs on a thread with the first client,
// or with every client when `everyClient`.
class Peer {
public:
    // The socket is bound and listening before the constructor returns, so a test can connect at
    // once, even if the thread has not started. Without `serve` no thread runs and nothing is
    // accepted; the kernel alone completes connections up to the backlog.
    explicit Peer(std::function<void(int client)> serve = {}, int backlog = 4,
                  bool everyClient = false) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves port 0, which lets the kernel choose a free port. getsockname
        // then tells which one it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, backlog);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (serve) {
            thread_ = std::thread([this, everyClient, serve = std::move(serve)] {
                do {
                    // Waits in slices of 20 ms instead of blocking in accept, so that the thread
                    // sees stop_ when no client comes.
                    pollfd pfd{listener_, POLLIN, 0};
                    // In a do-while loop, continue goes to the condition, so stop_ is tested after
                    // each empty slice.
                    if (::poll(&pfd, 1, 20) <= 0)
                        continue;
                    const int client = ::accept(listener_, nullptr, nullptr);
                    if (client >= 0) {
                        // Counted before serving, so a client that is still being served is
                        // already included.
                        ++clients;
                        serve(client);
                        ::close(client);
                        if (!everyClient)
                            return;
                    }
                } while (!stop_);
            });
        }
    }
    // The listener may only be closed after the join, since the thread polls it until then. The
    // join waits for a running serve function, which usually ends when the device hangs up. Tests
    // therefore declare the device after the peer, so that it is destroyed first.
    ~Peer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    std::string name(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }
    int port() const { return port_; }

    std::atomic<int> clients{0};

private:
    std::atomic<bool> stop_{false};
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Reads until `count` bytes came, the client hung up, or 3 s passed.
std::string Receive(int fd, std::size_t count) {
    std::string got;
    const auto start = Clock::now();
    while (got.size() < count && MsSince(start) < 3000) {
        // Short waits let the 3 s limit be checked even when nothing arrives.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        char buffer[256];
        // Never takes more than is still wanted, so bytes beyond `count` stay in the socket for
        // the next call.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
        // 0 is an orderly hang-up and a negative result an error such as a reset. Either way the
        // caller gets what came before.
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void Send(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// What the device sends first: five option requests of three bytes, then the five line settings,
// 53 bytes in all. The s suffix on the literal is needed because of the zero bytes, at the first
// of which a plain C string would end.
const std::string kOpening = "\xFF\xFB\x2C\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x03\xFF\xFB\x03"
                             "\xFF\xFA\x2C\x01\x00\x00\x25\x80\xFF\xF0"
                             "\xFF\xFA\x2C\x02\x08\xFF\xF0"
                             "\xFF\xFA\x2C\x03\x01\xFF\xF0"
                             "\xFF\xFA\x2C\x04\x01\xFF\xF0"
                             "\xFF\xFA\x2C\x05\x01\xFF\xF0"s;

// The answers to the five settings, each with the request's code plus 100. The first is 10 bytes
// long with the speed at offsets 4 to 7, where 0x2580 is 9600; the others are 7 bytes long with
// their value at 14, 21, 28 and 35. The rows that change one byte rely on these offsets.
const std::string kConfirmations = "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"
                                   "\xFF\xFA\x2C\x66\x08\xFF\xF0"
                                   "\xFF\xFA\x2C\x67\x01\xFF\xF0"
                                   "\xFF\xFA\x2C\x68\x01\xFF\xF0"
                                   "\xFF\xFA\x2C\x69\x01\xFF\xF0"s;

// Stops at the first read that gives no byte, whether it timed out or failed, so with the server
// still connected a call ends with one full time-out.
std::string ReadAll(NetworkSerialDevice& device, int timeoutMs = 500) {
    std::string got;
    std::uint8_t byte = 0;
    while (device.readByte(byte, timeoutMs) == ReadResult::Byte)
        got += static_cast<char>(byte);
    return got;
}

TEST(NetworkDevice, Rfc2217NegotiatesEscapesAndStripsCommands) {
    std::string opening;
    std::string written;
    Peer peer([&](int client) {
        opening = Receive(client, kOpening.size());
        // The server's own requests, then the confirmations split in the middle of a command.
        Send(client, "\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x2C"s +
                         kConfirmations.substr(0, 13));
        // The 13 bytes sent so far are the whole first confirmation and the first three of the
        // second. The pause makes it likely that the rest arrives in a separate read, so the
        // device has to keep its place inside a command.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Send(client, kConfirmations.substr(13));
        // DONT ECHO for the server's WILL ECHO, then the frame with its 0xFF doubled.
        written = Receive(client, 3 + 6);
        // Ends on the 0xFF that starts the closing pair of a sub-negotiation; its second byte
        // comes with the next send. The device must not take that 0xFF for a byte of the line.
        Send(client, "AC\xFF\xFA\x2C\x6B\x30\xFF"s);
        // After the command comes K, then a doubled 0xFF that stands for one data byte, then a
        // two-byte command to be dropped. The literal is split before "05" because those digits
        // would otherwise belong to the hex escape.
        Send(client, "\xF0K\xFF\xFF\xFF\xF1"
                     "05"s);
        Receive(client, 1); // until the client hangs up
    });
    NetworkSerialDevice device;
    std::string error;
    ASSERT_GE(device.open(peer.name("rfc2217"), 9600, error), 0) << error;
    for (const std::uint8_t byte : {0x3C, 0xFF, 0x41, 0x3E, 0x0D})
        EXPECT_TRUE(device.writeByte(byte));
    // Only the line's bytes are left, with the doubled 0xFF as one.
    EXPECT_EQ(ReadAll(device), "ACK\xFF"
                               "05"s);
    device.close();
    EXPECT_EQ(opening, kOpening);
    // Of the server's requests only the offer to echo gets an answer. The other options were in
    // the opening already, and answering them again would only repeat it.
    EXPECT_EQ(written, "\xFF\xFE\x01<\xFF\xFF"
                       "A>\r"s);
}

TEST(NetworkDevice, RawBytesGoAsTheyAre) {
    std::string written;
    Peer peer([&](int client) {
        written = Receive(client, 4);
        // The zero byte and the lone 0xFF must come through in raw mode, where neither has a
        // meaning.
        Send(client, "\xFF\x00OK"s);
        Receive(client, 1);
    });
    NetworkSerialDevice device;
    std::string error;
    ASSERT_GE(device.open(peer.name("tcp"), 9600, error), 0) << error;
    for (const std::uint8_t byte : {0xFF, 0x00, 0x2B, 0x0D})
        device.writeByte(byte);
    EXPECT_EQ(ReadAll(device), "\xFF\x00OK"s);
    device.close();
    EXPECT_EQ(written, "\xFF\x00+\r"s);
}

// A server that confirms the line but with byte `at` of the confirmations changed to `value`.
std::function<void(int)> ConfirmingWith(std::size_t at, char value) {
    // Both values are captured by copy, since the returned function runs after this call has
    // ended. ConfirmingWith(28, '\x02'), for instance, changes the stop bits to two and leaves the
    // rest as asked.
    return [at, value](int client) {
        Receive(client, kOpening.size());
        std::string confirmations = kConfirmations;
        confirmations[at] = value;
        Send(client, confirmations);
        Receive(client, 1);
    };
}

// What the open says, and how soon.
struct OpenFailure {
    const char* name;
    std::function<void(int client)> serve;
    std::string scheme;
    std::string says;
    long withinMs;
    // Connections the open makes before it gives up; for a busy port the most it may make, as a
    // loaded machine fits fewer retries into the same half second.
    int clients = 1;
};

class NetworkOpenFailure : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(NetworkOpenFailure, SaysWhyAtOnce) {
    const OpenFailure& c = GetParam();
    // Serves every client, because the device connects again when the server says the port is
    // busy. With one client only, the second connection would find nobody.
    Peer peer(c.serve, 4, true);
    NetworkSerialDevice device;
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(device.open(peer.name(c.scheme), 9600, error), -1);
    EXPECT_LT(MsSince(start), c.withinMs);
    // The name comes first and exactly as it was given to open, so the text can be shown without
    // further context.
    EXPECT_EQ(error, peer.name(c.scheme) + c.says);
    // A reason that will not pass by itself must not be tried again, so exactly one connection is
    // allowed there. A busy port needs at least one more.
    if (c.clients == 1) {
        EXPECT_EQ(peer.clients, 1);
    } else {
        EXPECT_GE(peer.clients, 2);
        EXPECT_LE(peer.clients, c.clients);
    }
}

// Busy rows have 800 ms because the device keeps asking for a while; the others must fail within
// 300 ms. The server's words are quoted in its own letter case and without the line end, and
// Telnet commands before them do not show.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkOpenFailure,
    ::testing::Values(
        OpenFailure{"RawPortInUse", [](int client) { Send(client, "Port already in use\r\n"); },
                    "tcp", ": busy, the server says the port is in use (Port already in use)", 800,
                    10},
        OpenFailure{"TelnetDeviceInUse",
                    [](int client) {
                        Send(client, "\xFF\xFB\x03\xFF\xFD\x2C"
                                     "Port's device already in use\r\n"s);
                    },
                    "rfc2217",
                    ": busy, the server says the port is in use (Port's device already in use)",
                    800, 10},
        OpenFailure{
            "ServerCannotOpenTheDevice",
            [](int client) { Send(client, "Device open failure: Value or file not found\r\n"); },
            "tcp",
            ": the server could not open the port (Device open failure: Value or file "
            "not found)",
            300},
        OpenFailure{"ServerWithoutComPortControl",
                    [](int client) {
                        Receive(client, kOpening.size());
                        // Turns down the com-port option that the opening offered. Without it the
                        // speed cannot be set, so the open fails at once instead of waiting for
                        // confirmations.
                        Send(client, "\xFF\xFE\x2C"s);
                        Receive(client, 1);
                    },
                    "rfc2217",
                    ": the server does not set the line (no RFC 2217 com-port control); use "
                    "tcp:// for a raw port",
                    300},
        OpenFailure{"WrongSpeedConfirmed",
                    [](int client) {
                        Receive(client, kOpening.size());
                        // Offsets 6 and 7 are the low half of the four-byte speed, 0x2580 when
                        // unchanged.
                        std::string confirmations = kConfirmations;
                        confirmations[6] = '\x4B'; // 0x4B00 = 19200
                        confirmations[7] = '\x00';
                        Send(client, confirmations);
                        Receive(client, 1);
                    },
                    "rfc2217",
                    ": the server could not set the line to 9600 baud 8N1 without flow control "
                    "(it set 19200 baud)",
                    300},
        OpenFailure{"EvenParityConfirmed", ConfirmingWith(21, '\x03'), "rfc2217",
                    ": the server could not set the line to 9600 baud 8N1 without flow control "
                    "(it set even parity)",
                    300},
        OpenFailure{"TwoStopBitsConfirmed", ConfirmingWith(28, '\x02'), "rfc2217",
                    ": the server could not set the line to 9600 baud 8N1 without flow control "
                    "(it set 2 stop bits)",
                    300},
        OpenFailure{"HardwareFlowControlConfirmed", ConfirmingWith(35, '\x03'), "rfc2217",
                    ": the server could not set the line to 9600 baud 8N1 without flow control "
                    "(it set hardware flow control)",
                    300},
        OpenFailure{"TextThenReset",
                    [](int client) {
                        Send(client, "Port already in use\r\n");
                        // A linger time of zero turns the close that Peer does next into a reset.
                        // The refusal sent before it must still be the reason shown, not the
                        // reset.
                        linger hard{1, 0};
                        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    },
                    "rfc2217", ": busy, the server says the port is in use (Port already in use)",
                    800, 10},
        OpenFailure{"UpperCaseInUse", [](int client) { Send(client, "PORT ALREADY IN USE\r\n"); },
                    "tcp", ": busy, the server says the port is in use (PORT ALREADY IN USE)", 800,
                    10}),
    [](const auto& info) { return std::string(info.param.name); });

// A server still letting go of the last connection's port says it is in use for a moment.
TEST(NetworkDevice, PortInUseForAMomentIsAskedForAgain) {
    std::string written;
    Peer peer(
        [&](int client) {
            // Kept between calls, which run one after the other on the peer's thread: clients 1
            // and 2 are refused and the third is served.
            static int seen = 0;
            if (++seen < 3) {
                Send(client, "Port already in use\r\n");
                return;
            }
            written = Receive(client, 2);
        },
        4, true);
    NetworkSerialDevice device;
    std::string error;
    ASSERT_GE(device.open(peer.name("tcp"), 9600, error), 0) << error;
    device.writeByte('<');
    device.writeByte('>');
    device.close();
    EXPECT_EQ(written, "<>");
    // Two refusals and the connection that worked; a successful open makes no further one.
    EXPECT_EQ(peer.clients, 3);
}

// A local port's close waits until its output has drained; over the network the server would
// drop a frame still on its way out when the connection ends.
TEST(NetworkDevice, CloseWaitsUntilTheFrameCanHaveLeftTheLine) {
    std::string written;
    Peer peer([&](int client) { written = Receive(client, 100); });
    NetworkSerialDevice device;
    std::string error;
    ASSERT_GE(device.open(peer.name("tcp"), 9600, error), 0) << error;
    for (const char c : std::string("<STX><00><RE><ETX>"))
        device.writeByte(static_cast<std::uint8_t>(c));
    const auto start = Clock::now();
    device.close();
    const long took = MsSince(start);
    // One byte at 8N1 is 10 bits, so 18 bytes are 180 bits. On loopback the bytes arrive almost at
    // once, so the time measured is the device's own wait for the line. MsSince cuts 18.75 to 18.
    EXPECT_GE(took, 18) << "18 bytes at 9600 8N1 take 18.75 ms";
    EXPECT_LT(took, 100);
    EXPECT_EQ(written, "<STX><00><RE><ETX>");
}

TEST(NetworkDevice, NothingListeningIsRefusedAtOnce) {
    int port = 0;
    {
        // The peer's destructor closes the listener at the end of this block, which leaves a port
        // number where nobody listens.
        Peer closed; // a port that was free a moment ago and is closed again
        port = closed.port();
    }
    NetworkSerialDevice device;
    std::string error;
    const auto start = Clock::now();
    const std::string name = "tcp://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(device.open(name, 9600, error), -1);
    EXPECT_LT(MsSince(start), 300);
    EXPECT_EQ(error, name + ": connection refused (is the server running, and is this its port?)");
}

TEST(NetworkDevice, UnknownHostAndMalformedName) {
    NetworkSerialDevice device;
    std::string error;
    // The name ends in .invalid, which is reserved and never resolves. The second name has no port
    // after its bracketed address, so it is refused as malformed without a lookup.
    EXPECT_EQ(device.open("tcp://no-such-host.invalid:4001", 9600, error), -1);
    EXPECT_EQ(error, "tcp://no-such-host.invalid:4001: host not found");
    EXPECT_EQ(device.open("rfc2217://[::1]", 9600, error), -1);
    EXPECT_EQ(error, "rfc2217://[::1]: not a network port name (tcp://HOST:PORT or "
                     "rfc2217://HOST:PORT)");
}

// A server whose queue of waiting connections is full does not answer a new one at all, as an
// address with nobody behind it does not.
TEST(NetworkDevice, ServerThatDoesNotAnswerTimesOutAfterTwoSeconds) {
    // Without a serve function nothing is ever accepted, and with a backlog of 0 there is room for
    // one waiting connection on Linux. The first device takes it, so the second one's attempt goes
    // unanswered.
    Peer peer({}, 0);
    NetworkSerialDevice first;
    std::string error;
    ASSERT_GE(first.open(peer.name("tcp"), 9600, error), 0) << error;
    NetworkSerialDevice device;
    const auto start = Clock::now();
    EXPECT_EQ(device.open(peer.name("tcp"), 9600, error), -1);
    const long took = MsSince(start);
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 2300);
    EXPECT_EQ(error, peer.name("tcp") + ": no answer from the server (time-out after 2 s)");
}

TEST(NetworkDevice, ServerThatNeverConfirmsTheLineFailsTheOpenAfterTwoSeconds) {
    // Waits for one byte more than the opening has. That byte does not come, so the connection
    // stays open and silent until the device gives up after 2 s, before the 3 s limit of Receive.
    Peer peer([](int client) { Receive(client, kOpening.size() + 1); });
    NetworkSerialDevice device;
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(device.open(peer.name("rfc2217"), 9600, error), -1);
    EXPECT_GE(MsSince(start), 2000);
    EXPECT_EQ(error, peer.name("rfc2217") +
                         ": the server did not confirm the line settings (time-out after 2 s; "
                         "for a raw TCP port use tcp://)");
}

TEST(NetworkDevice, DroppedConnectionIsAFailedReadAtOnce) {
    // Both schemes must behave alike once the line is open; only the setup before the data
    // differs.
    for (const std::string scheme : {"tcp", "rfc2217"}) {
        Peer peer([&](int client) {
            if (scheme == "rfc2217") {
                Receive(client, kOpening.size());
                Send(client, kConfirmations);
            }
            // Waits for the whole frame, so the reset cannot overtake the writes.
            Receive(client, 2);
            Send(client, "AC");
            // The server goes away: a reset, not an orderly close.
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        });
        NetworkSerialDevice device;
        std::string error;
        ASSERT_GE(device.open(peer.name(scheme), 9600, error), 0) << error;
        device.writeByte('<');
        device.writeByte('>');
        std::uint8_t byte = 0;
        // The two bytes sent before the reset are still delivered; the failure comes after them.
        EXPECT_EQ(device.readByte(byte, 2000), ReadResult::Byte);
        EXPECT_EQ(device.readByte(byte, 2000), ReadResult::Byte);
        const auto start = Clock::now();
        // Has to be Failed, not TimedOut, and to come well before the 2 s allowed. The next read
        // shows that the failure lasts.
        EXPECT_EQ(device.readByte(byte, 2000), ReadResult::Failed) << scheme;
        EXPECT_LT(MsSince(start), 300) << scheme;
        EXPECT_EQ(device.readByte(byte, 2000), ReadResult::Failed) << scheme;
        device.close();
    }
}

// Processor time of the calling thread alone, so what the peer's thread spends on sending is not
// charged to the device.
long ThreadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<long>(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Sends `bytes` every `everyMs` until the client hangs up or 10 s passed.
void Flood(int client, const std::string& bytes, int everyMs) {
    const auto start = Clock::now();
    while (MsSince(start) < 10000) {
        // Does not block when the client reads too slowly: a full buffer gives EAGAIN and this
        // round is skipped. Any other error means that the client has gone.
        if (::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
}

// Sends `bytes` one at a time, `everyMs` apart, then waits for the client to hang up.
void Drip(int client, const std::string& bytes, int everyMs) {
    for (const char c : bytes) {
        // The pause comes before each byte, so n bytes need at least n * everyMs.
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        if (::send(client, &c, 1, MSG_NOSIGNAL) < 0)
            return;
    }
    Receive(client, 100); // until the client hangs up
}

// Each is a two-byte Telnet command without effect, so Nops(200) is 400 bytes that contain nothing
// for the line.
std::string Nops(int count) {
    std::string nops;
    for (int i = 0; i < count; ++i)
        nops += "\xFF\xF1";
    return nops;
}

struct Hostile {
    const char* name;
    std::string scheme;
    std::function<void(int client)> serve; // after the line settings are confirmed
    std::string data;                      // the line's bytes the reads give
    long minMs; // the reads' wall time: the last one times out, or fails on a flood
    long maxMs;
    ReadResult ends = ReadResult::TimedOut;
};

class HostileServer : public ::testing::TestWithParam<Hostile> {};

// Every read keeps its deadline whatever the server sends, and waits without spinning; a server
// that sends 64 KiB of Telnet commands and no byte of the line ends the read at once.
TEST_P(HostileServer, ReadsKeepTheirBoundsWithLittleCpu) {
    const Hostile& c = GetParam();
    Peer peer([&](int client) {
        if (c.scheme == "rfc2217") {
            Receive(client, kOpening.size());
            Send(client, kConfirmations);
        }
        c.serve(client);
    });
    NetworkSerialDevice device;
    std::string error;
    ASSERT_GE(device.open(peer.name(c.scheme), 9600, error), 0) << error;
    // Something is written first, so the close at the end also has output to wait for.
    device.writeByte('<');
    const auto start = Clock::now();
    const long cpuStart = ThreadCpuMs();
    std::string got;
    std::uint8_t byte = 0;
    ReadResult r;
    // Each byte starts a new 2 s deadline. The limit of 100 bytes ends the loop if a server keeps
    // sending data.
    while ((r = device.readByte(byte, 2000)) == ReadResult::Byte && got.size() < 100)
        got += static_cast<char>(byte);
    const long wall = MsSince(start);
    const long cpu = ThreadCpuMs() - cpuStart;
    EXPECT_EQ(r, c.ends);
    EXPECT_EQ(got, c.data);
    // The deadline counts whole milliseconds, so it may end one early.
    EXPECT_GE(wall, c.minMs - 2);
    EXPECT_LT(wall, c.maxMs);
    // Less than a tenth of the elapsed time may be spent computing: under 200 ms in a read of 2 s.
    // A loop that polls without waiting would go far beyond that.
    EXPECT_LT(cpu * 10, wall) << cpu << " ms of CPU in " << wall << " ms";
    const auto closing = Clock::now();
    device.close();
    EXPECT_LT(MsSince(closing), 1000) << "the close is bounded even while the server talks";
}

// Flood rows differ by rate. 400 bytes every 2 ms pass 64 KiB after 164 sends, about a third of a
// second, so the read fails early. The negotiation row sends 13 bytes per millisecond, at most
// about 26000 in 2 s, and therefore times out instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServer,
    ::testing::Values(Hostile{"NopFlood", "rfc2217",
                              [](int client) {
                                  std::string nops;
                                  for (int i = 0; i < 200; ++i)
                                      nops += "\xFF\xF1";
                                  Flood(client, nops, 2);
                              },
                              "", 0, 1800, ReadResult::Failed},
                      Hostile{"NegotiationFlood", "rfc2217",
                              [](int client) {
                                  Flood(client,
                                        "\xFF\xFB\x03\xFF\xFD\x00\xFF\xFA\x2C\x6B\x30\xFF\xF0"s, 1);
                              },
                              "", 2000, 2800},
                      Hostile{"EndlessSubNegotiation", "rfc2217",
                              [](int client) {
                                  // Opens a sub-negotiation that is never closed, so all that
                                  // follows belongs to a command and counts as Telnet, not as
                                  // data.
                                  Send(client, "\xFF\xFA\x2C"s);
                                  Flood(client, std::string(400, 'x'), 2);
                              },
                              "", 0, 1800, ReadResult::Failed},
                      Hostile{"DripsATelnetCommandForever", "rfc2217",
                              [](int client) { Drip(client, Nops(100), 25); }, "", 2000, 2800},
                      Hostile{"DripsDataAmongCommands", "rfc2217",
                              [](int client) {
                                  // These 16 bytes take about 640 ms, and the last read then waits
                                  // its full 2 s. The bounds count 15 gaps, which gives 2600 to
                                  // 3600 ms. The literal is split where a hex digit would
                                  // otherwise join an escape.
                                  Drip(client,
                                       "A\xFF\xF1"
                                       "C\xFF\xFA\x2C\x6B\x30\xFF\xF0K\xFF\xFF"
                                       "05"s,
                                       40);
                              },
                              "ACK\xFF"
                              "05"s,
                              2000 + 15 * 40, 2000 + 15 * 40 + 1000},
                      Hostile{"DripsRawBytes", "tcp",
                              [](int client) { Drip(client, "ACK05", 100); }, "ACK05", 2400, 3500}),
    [](const auto& info) { return std::string(info.param.name); });

struct LateRefusal {
    const char* name;
    int afterMs;
    std::string text;
    bool reset;
    // The server's text as it is quoted in the error: same letter case, no line end.
    std::string shown;
};

class LateRefusalTest : public ::testing::TestWithParam<LateRefusal> {};

// A raw server that says its port is in use only after the open has passed: the frame never
// reached the line, and the command says busy instead of success.
TEST_P(LateRefusalTest, PlainCommandIsBusyNotSent) {
    const LateRefusal& c = GetParam();
    Peer peer(
        [&](int client) {
            // Stays silent long enough for the open to succeed, since a raw connection has no
            // confirmation to wait for. The refusal then arrives while the command is being
            // finished.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
            Send(client, c.text);
            if (c.reset) {
                linger hard{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
        },
        16, true);
    NetworkSerialDevice device;
    SteadyClock clock;
    const std::string name = peer.name("tcp");
    SerialLink link(device, clock, [&](int) { return name; });
    const CommandResult result =
        RunPlainCommand(link, 1, [] { return std::string("<STX><00><+><ETX>"); }, {});
    // Reported as a failed open although the connection was made, because the server never passed
    // the frame on.
    EXPECT_EQ(result.outcome, Outcome::OpenFailed);
    EXPECT_EQ(result.openError,
              name + ": busy, the server says the port is in use (" + c.shown + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateRefusalTest,
    ::testing::Values(
        LateRefusal{"After60ms", 60, "Port already in use\r\n", false, "Port already in use"},
        LateRefusal{"After100msUpperCase", 100, "PORT ALREADY IN USE\r\n", false,
                    "PORT ALREADY IN USE"},
        LateRefusal{"After200ms", 200, "Port already in use\r\n", false, "Port already in use"},
        LateRefusal{"After100msThenReset", 100, "Port already in use\r\n", true,
                    "Port already in use"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends `bytes` over and over as fast as the client takes them, until it hangs up or 10 s passed.
void FastFlood(int client, const std::string& bytes) {
    std::string burst;
    // Builds bursts of at least 16 KiB, so about four of them reach the 64 KiB at which the device
    // gives up.
    while (burst.size() < 16 * 1024)
        burst += bytes;
    const auto start = Clock::now();
    while (MsSince(start) < 10000) {
        // Waits until the socket takes data again, so a slow client does not make this loop spin.
        pollfd pfd{client, POLLOUT, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        if (::send(client, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            return;
    }
}

struct Flooding {
    const char* name;
    std::string prefix; // once, before the flood
    std::string flood;
    bool confirms = true; // the line settings first; else the open is flooded
};

class FloodingServer : public ::testing::TestWithParam<Flooding> {};

// A Telnet server that sends nothing but its protocol, as fast as loopback carries it, is no
// serial server: the status query ends at once with that reason instead of reading through five
// attempts' time-outs.
TEST_P(FloodingServer, EndsTheCommandAtOnceWithTheReason) {
    const Flooding& c = GetParam();
    Peer peer([&](int client) {
        Receive(client, kOpening.size());
        // Sent as one string, so the flood's first bytes can arrive together with the
        // confirmations.
        Send(client, (c.confirms ? kConfirmations : "") + c.prefix);
        FastFlood(client, c.flood);
    });
    NetworkSerialDevice device;
    SteadyClock clock;
    const std::string name = peer.name("rfc2217");
    SerialLink link(device, clock, [&](int) { return name; });
    const auto start = Clock::now();
    const CommandResult result = RunReplyCommand(link, 1, StatusExchange(1), {});
    // Less than a single 2 s time-out, so neither a retry nor a full wait can be hidden in it.
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_EQ(result.outcome, Outcome::OpenFailed);
    // The flood after the confirmations is met during the first attempt, which is not repeated. In
    // the other row the port never opens, so no attempt is counted.
    EXPECT_EQ(result.attempts, c.confirms ? 1 : 0) << "the open fails when it is flooded";
    EXPECT_EQ(result.openError, name + ": not a serial server (it sent 64 KiB of Telnet commands "
                                       "and no byte of the line)");
}

// A scan through such a server stops with the same reason, not as a line that hung up (or does
// not start, when the server floods before it confirms the line).
TEST_P(FloodingServer, StopsAScanWithTheReason) {
    const Flooding& c = GetParam();
    Peer peer([&](int client) {
        Receive(client, kOpening.size());
        Send(client, (c.confirms ? kConfirmations : "") + c.prefix);
        FastFlood(client, c.flood);
    });
    NetworkSerialDevice device;
    SteadyClock clock;
    const std::string name = peer.name("rfc2217");
    SerialLink link(device, clock, [&](int) { return name; });
    const auto start = Clock::now();
    const scan::Result result = scan::Run(link, {{1, 2, 3}, scan::kDefaultWindowMs, 1}, {});
    EXPECT_LT(MsSince(start), 1500);
    const std::string reason =
        name + ": not a serial server (it sent 64 KiB of Telnet commands and no byte of the line)";
    // With the line confirmed, the port fails in a running scan, and the error adds that the scan
    // stopped. Without it there was no scan to stop, and the reason stands alone.
    EXPECT_EQ(result.end, c.confirms ? scan::End::PortFailed : scan::End::OpenFailed);
    EXPECT_EQ(result.error, reason + (c.confirms ? "; the scan stopped" : ""));
}

// The second row opens a sub-negotiation once and then sends only its contents; without the
// closing bytes this stays one endless command. The third row floods before any confirmation, so
// the open itself must notice.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloodingServer,
    ::testing::Values(Flooding{"Nops", "", "\xFF\xF1"s},
                      Flooding{"EndlessSubNegotiation", "\xFF\xFA\x2C"s, "x"},
                      Flooding{"NopsBeforeTheLineIsConfirmed", "", "\xFF\xF1"s, false},
                      Flooding{"Negotiation", "",
                               "\xFF\xFB\x03\xFF\xFD\x00\xFF\xFA\x2C\x6B\x30\xFF\xF0"s}),
    [](const auto& info) { return std::string(info.param.name); });

struct RawList {
    const char* name;
    std::function<void(int client)> serve;
    std::string says; // after the port name for every board; empty: all sent
    int clients;      // 0: not counted
};

class RawListTest : public ::testing::TestWithParam<RawList> {};

// A raw server refuses a connection, not a frame: the list's boards share one connection and
// are reported when it ends, all sent or all refused, never one sent that the server refused.
TEST_P(RawListTest, OneConnectionConfirmedAtItsClose) {
    const RawList& c = GetParam();
    Peer peer(c.serve, 16, true);
    NetworkSerialDevice device;
    SteadyClock clock;
    const std::string name = peer.name("tcp");
    SerialLink link(device, clock, [&](int) { return name; });
    std::vector<std::string> reports;
    CommandHooks hooks;
    // Collects the reports in the order they arrive: the board's number alone for a frame that was
    // sent, otherwise with the error after it.
    hooks.report = [&](const CommandResult& r) {
        reports.push_back(r.idText + (r.outcome == Outcome::Ok ? "" : " " + r.openError));
    };
    {
        // The session keeps one connection for all four commands. A refusal can arrive until it
        // ends, so reports are compared only after the close.
        PortSession session(link, 1);
        for (int id = 1; id <= 4; ++id) {
            // Set anew for each command, so that each report carries its own board's number.
            hooks.label = CommandLabel("INC", id);
            RunPlainCommand(
                session, [id] { return "<STX><0" + std::to_string(id) + "><IN><ETX>"; }, hooks);
        }
        session.close();
    }
    std::vector<std::string> expected;
    for (const char* id : {"01", "02", "03", "04"})
        expected.push_back(std::string(id) + (c.says.empty() ? "" : " " + name + c.says));
    // Compares the full list, so a missing, doubled or reordered report fails as well as a wrong
    // one.
    EXPECT_EQ(reports, expected);
    if (c.clients > 0) {
        EXPECT_EQ(peer.clients, c.clients);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawListTest,
    ::testing::Values(
        RawList{"QuietServer",
                [](int client) {
                    // Asks for more than will come, so it returns when the session hangs up.
                    // Receiving all four frames on one connection shows that nothing was opened
                    // again between them.
                    const std::string written = Receive(client, 1000);
                    EXPECT_EQ(written, "<STX><01><IN><ETX><STX><02><IN><ETX>"
                                       "<STX><03><IN><ETX><STX><04><IN><ETX>");
                },
                "", 1},
        RawList{"InUseAfterTheFrames",
                [](int client) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    Send(client, "Port already in use\r\n");
                },
                ": busy, the server says the port is in use (Port already in use)", 1},
        RawList{"ResetAfterTwoFrames",
                [](int client) {
                    // Two frames of 18 bytes are read before the reset. Even so, all four boards
                    // are reported as failed, since nothing tells which frames got through to the
                    // line.
                    Receive(client, 36);
                    linger hard{1, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                },
                ": the connection failed before the frame reached the line (Connection reset by "
                "peer)",
                0}),
    [](const auto& info) { return std::string(info.param.name); });

// A speed of zero asks for the current speed instead of setting one. The answer has the form of
// the first confirmation, here with 0x2580 for 9600.
const std::string kBaudQuery = "\xFF\xFA\x2C\x01\x00\x00\x00\x00\xFF\xF0"s;
const std::string kBaudAnswer = "\xFF\xFA\x2C\x65\x00\x00\x25\x80\xFF\xF0"s;

struct InBand {
    const char* name;
    // After the frame and the question arrived.
    std::function<void(int client)> serve;
    bool confirmed;
    std::string says; // the reason after the port name, when refused
    bool staysOpen;   // the connection is kept for the next frame
    long minMs;
    long maxMs;
};

class InBandConfirmation : public ::testing::TestWithParam<InBand> {};

// A Telnet server is asked the line's speed after a frame: its answer confirms the frame and
// the connection stays; a refusal, a reset or silence before it is judged as at the close, each
// within its bound and without spinning.
TEST_P(InBandConfirmation, AnswerConfirmsAndAnythingElseIsHeardOut) {
    const InBand& c = GetParam();
    std::string written;
    std::string after;
    Peer peer([&](int client) {
        Receive(client, kOpening.size());
        Send(client, kConfirmations);
        // The three bytes written become four because 0xFF is doubled; the question follows
        // straight after them.
        written = Receive(client, 4 + kBaudQuery.size());
        c.serve(client);
        // Reads on only where the connection is to be kept. In the other rows returning here
        // closes it.
        if (c.staysOpen)
            after = Receive(client, 100);
    });
    NetworkSerialDevice device;
    std::string error;
    const std::string name = peer.name("rfc2217");
    ASSERT_GE(device.open(name, 9600, error), 0) << error;
    // Available from the moment a Telnet port is open, before anything has been written.
    EXPECT_TRUE(device.confirmsInBand());
    for (const std::uint8_t byte : {0x3C, 0xFF, 0x3E})
        device.writeByte(byte);
    const auto start = Clock::now();
    const long cpuStart = ThreadCpuMs();
    const bool confirmed = device.confirmSoFar(error);
    const long wall = MsSince(start);
    const long cpu = ThreadCpuMs() - cpuStart;
    EXPECT_EQ(confirmed, c.confirmed) << error;
    if (!c.confirmed) {
        EXPECT_EQ(error, name + c.says);
    }
    EXPECT_GE(wall, c.minMs - 2);
    EXPECT_LT(wall, c.maxMs);
    // The extra 20 keeps the check meaningful when the answer comes at once: with no measurable
    // wait, just under 2 ms of computing is still allowed.
    EXPECT_LT(cpu * 10, wall + 20) << cpu << " ms of CPU in " << wall << " ms";
    // Whenever no answer came, the connection is given up, even if the frame counts as sent. A
    // further write must then fail instead of going nowhere.
    EXPECT_EQ(device.confirmsInBand(), c.staysOpen);
    EXPECT_EQ(device.writeByte('x'), c.staysOpen);
    device.close();
    // The question is sent once, behind the frame, with nothing in between.
    EXPECT_EQ(written, "<\xFF\xFF>"s + kBaudQuery);
    EXPECT_EQ(after, c.staysOpen ? "x" : "");
}

// Silence and a quiet hang-up count as confirmed, because no complaint was heard; refusal text, a
// reset or a flood does not. Only a proper answer keeps the connection for the next frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, InBandConfirmation,
    ::testing::Values(
        InBand{"Answered", [](int client) { Send(client, kBaudAnswer); }, true, "", true, 0, 1000},
        InBand{"AnsweredLateAmongDataAndCommands",
               [](int client) {
                   // Three pauses of 100 ms and one of 300 give the lower bound of 600 ms. The
                   // last two pieces are one command split in half, which must neither end the
                   // wait nor be taken for the answer.
                   for (const std::string& bytes : {"A"s, "\xFF"s, "\xF1"s}) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       Send(client, bytes);
                   }
                   std::this_thread::sleep_for(std::chrono::milliseconds(300));
                   Send(client, kBaudAnswer);
               },
               true, "", true, 600, 1800},
        InBand{"InUseBeforeTheAnswer",
               [](int client) { Send(client, "Port already in use\r\n"s + kBaudAnswer); }, false,
               ": busy, the server says the port is in use (Port already in use)", false, 0, 1500},
        InBand{"LateUpperCaseInUseThenHangUp",
               [](int client) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(200));
                   Send(client, "PORT ALREADY IN USE\r\n"s);
                   ::shutdown(client, SHUT_WR);
               },
               false, ": busy, the server says the port is in use (PORT ALREADY IN USE)", false,
               200, 1500},
        InBand{"Reset",
               [](int client) {
                   linger hard{1, 0};
                   ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
               },
               false,
               ": the connection failed before the frame reached the line (Connection reset by "
               "peer)",
               false, 0, 1500},
        InBand{"HangsUpQuietly", [](int) {}, true, "", false, 0, 1500},
        InBand{"NeverAnswersIsHeardOutAfterTwoSeconds", [](int client) { Receive(client, 100); },
               true, "", false, 2000, 3500},
        InBand{"FloodsWithoutAnswering", [](int client) { Flood(client, Nops(200), 2); }, false,
               ": not a serial server (it sent 64 KiB of Telnet commands and no byte of the line)",
               false, 0, 1800}),
    [](const auto& info) { return std::string(info.param.name); });

// The device hears the server out at the end of a command; a server that took the frame and
// hung up quietly gets no complaint.
TEST(NetworkDevice, QuietServerConfirmsTheFrame) {
    std::string written;
    Peer peer([&](int client) { written = Receive(client, 100); });
    NetworkSerialDevice device;
    std::string error;
    ASSERT_GE(device.open(peer.name("tcp"), 9600, error), 0) << error;
    device.writeByte('<');
    device.writeByte('>');
    // Ends the sending side for good: it waits for the server's reaction, finds no complaint and
    // reports success.
    EXPECT_TRUE(device.confirmWritten(error)) << error;
    EXPECT_FALSE(device.writeByte('x')) << "nothing is written after the confirmation";
    device.close();
    EXPECT_EQ(written, "<>");
}

// A name server that never answers (released at the end so its thread can finish).
struct SilentNameServer {
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        int asked = 0;
    };
    // Shared with every lookup function handed out, because a lookup that hangs can outlive both
    // the device and this object.
    std::shared_ptr<State> state = std::make_shared<State>();

    NetworkSerialDevice::NameLookup lookup() const {
        return [state = state](const std::string&) {
            std::unique_lock<std::mutex> lock(state->mutex);
            ++state->asked;
            // Waiting releases the mutex, so asked() can look in the meantime. The condition
            // guards against waking without cause, and 20 s is the limit if nobody releases it.
            state->released.wait_for(lock, std::chrono::seconds(20), [&] { return state->open; });
            return NetworkSerialDevice::Addresses{{}, "host not found"};
        };
    }
    int asked() const {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->asked;
    }
    ~SilentNameServer() {
        // The flag is set under the mutex, so a lookup that is just about to wait cannot miss the
        // change.
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->open = true;
        state->released.notify_all();
    }
};

TEST(NetworkDevice, SilentNameServerCostsTheConnectionBoundOnce) {
    // Declared before the device and so destroyed after it. The device goes away while its lookup
    // still hangs, and only then is the lookup released.
    SilentNameServer names;
    NetworkSerialDevice device(names.lookup());
    std::string error;
    const std::string name = "tcp://board-server.example:4001";
    const auto start = Clock::now();
    EXPECT_EQ(device.open(name, 9600, error), -1);
    const long took = MsSince(start);
    // The deadline counts whole milliseconds, so it may end one early.
    EXPECT_GE(took, 1999);
    EXPECT_LT(took, 2500);
    EXPECT_EQ(error, name + ": host not found (the name server did not answer within 2 s)");
    // The next boards of a list do not wait again.
    const auto again = Clock::now();
    // Three more waits of 2 s would take 6 s. Finishing within 500 ms with the same text shows
    // that the failed lookup is remembered.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(device.open(name, 9600, error), -1);
        EXPECT_EQ(error, name + ": host not found (the name server did not answer within 2 s)");
    }
    EXPECT_LT(MsSince(again), 500);
    EXPECT_EQ(names.asked(), 1);
}

TEST(NetworkDevice, NameIsLookedUpOnceForManyOpens) {
    Peer peer([](int client) { Receive(client, 1); }, 8, true);
    std::vector<std::string> asked;
    // Stands in for the name server: it notes each question and answers with the loopback address,
    // so a name that need not exist leads to the peer.
    NetworkSerialDevice device([&](const std::string& host) {
        asked.push_back(host);
        return NetworkSerialDevice::Addresses{{"127.0.0.1"}, {}};
    });
    const std::string name = "tcp://board-server.example:" + std::to_string(peer.port());
    for (int i = 0; i < 3; ++i) {
        std::string error;
        ASSERT_GE(device.open(name, 9600, error), 0) << error;
        device.close();
    }
    EXPECT_EQ(asked, std::vector<std::string>{"board-server.example"});
    // Each open still makes a connection of its own; only the address is kept between them.
    EXPECT_EQ(peer.clients, 3);
}

} // namespace
} // namespace cd
