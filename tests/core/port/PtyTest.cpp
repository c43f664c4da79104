// The real port layer on a pseudo-terminal: what the line does to bytes, exclusivity, the read
// time-out and a peer that goes away.
#include "core/port/SerialDevicePosix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace cd {
namespace {

struct Pty {
    int master = -1;
    std::string slave;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ptsname(master);
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
    ~Pty() { closeMaster(); }
    void closeMaster() {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    std::string readAll(std::size_t count, int timeoutMs = 2000) {
        std::string out;
        while (out.size() < count) {
            pollfd pfd{master, POLLIN, 0};
            if (poll(&pfd, 1, timeoutMs) <= 0)
                break;
            char buf[512];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// Another program that holds the line in exclusive mode: a child process opens the slave, sets
// TIOCEXCL and waits. When asked, it reports from its own handle whether the line is still
// exclusive, then what it can read from the line.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const std::string& slave) {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here on.
            ::close(toChild[1]);
            ::close(fromChild[0]);
            const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
            char ready = 'e';
            if (fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0)
                ready = 'r';
            (void)!::write(fromChild[1], &ready, 1);
            char go = 0;
            (void)!::read(toChild[0], &go, 1);
            int exclusive = -1;
            char report[64];
            std::size_t n = 1;
            report[0] =
                ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 ? static_cast<char>('0' + exclusive) : 'e';
            pollfd pfd{fd, POLLIN, 0};
            while (n<sizeof report&& ::poll(&pfd, 1, 200)> 0) {
                const ssize_t got = ::read(fd, report + n, sizeof report - n);
                if (got <= 0)
                    break;
                n += static_cast<std::size_t>(got);
            }
            (void)!::write(fromChild[1], report, n);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
        char ready = 0;
        ready_ = pid_ > 0 && ::read(fromChild_, &ready, 1) == 1 && ready == 'r';
    }

    ~ExclusiveHolder() {
        if (toChild_ >= 0)
            ::close(toChild_);
        if (fromChild_ >= 0)
            ::close(fromChild_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    bool ready() const { return ready_; }

    // Its exclusive mode as it sees it ("1", "0", or "e" when it cannot tell), then the bytes it
    // could read from the line.
    std::string report() {
        const char go = 'g';
        if (::write(toChild_, &go, 1) != 1)
            return "no holder";
        std::string out;
        char buf[64];
        ssize_t n = 0;
        while ((n = ::read(fromChild_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool ready_ = false;
};

bool IsExclusive(const std::string& slave) {
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int exclusive = -1;
    const bool ok = fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok && exclusive == 1;
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TEST(Pty, AllByteValuesPassUnchangedBothWays) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    PosixSerialDevice port;
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;

    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    all += "\r\n\r";
    for (const char c : all)
        ASSERT_TRUE(port.writeByte(static_cast<std::uint8_t>(c)));
    EXPECT_EQ(pty.readAll(all.size()), all);

    ASSERT_EQ(::write(pty.master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    std::string got;
    std::uint8_t b = 0;
    while (got.size() < all.size() && port.readByte(b, 2000) == ReadResult::Byte)
        got.push_back(static_cast<char>(b));
    EXPECT_EQ(got, all);
    port.close();
}

TEST(Pty, SecondOpenFailsAsBusyWhileTheFirstKeepsWorking) {
    Pty pty;
    PosixSerialDevice first;
    PosixSerialDevice second;
    std::string error;
    ASSERT_GE(first.open(pty.slave, 9600, error), 0) << error;
    EXPECT_EQ(second.open(pty.slave, 9600, error), -1);
    EXPECT_NE(error.find("busy"), std::string::npos) << error;

    ASSERT_TRUE(first.writeByte('A'));
    EXPECT_EQ(pty.readAll(1), "A");
    first.close();
    EXPECT_GE(second.open(pty.slave, 9600, error), 0) << error;
}

// Root passes TIOCEXCL, so the port layer asks the line itself. The tests run as root here and
// in CI; as another user the open is refused by the kernel, with the same outcome.
TEST(Pty, LineHeldExclusiveByAnotherProgramIsBusyAndLeftAsItIs) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    ExclusiveHolder holder(pty.slave);
    ASSERT_TRUE(holder.ready());
    // Bytes waiting for the holder: a flush by the failed open would drop them.
    ASSERT_EQ(::write(pty.master, "held", 4), 4);
    usleep(20'000);

    PosixSerialDevice port;
    std::string error;
    EXPECT_EQ(port.open(pty.slave, 9600, error), -1);
    EXPECT_EQ(error, pty.slave + ": busy, another program is using the port");
    EXPECT_FALSE(port.writeByte('X'));
    port.close();

    EXPECT_EQ(pty.readAll(1, 200), "") << "nothing may reach the holder's line";
    EXPECT_EQ(holder.report(), "1held") << "the holder keeps its exclusive mode and its input";
}

TEST(Pty, ClosingClearsTheExclusiveModeThisProgramSet) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    PosixSerialDevice port;
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    EXPECT_TRUE(IsExclusive(pty.slave));
    port.close();
    EXPECT_FALSE(IsExclusive(pty.slave));
}

TEST(Pty, MissingDeviceSaysSo) {
    PosixSerialDevice port;
    std::string error;
    EXPECT_EQ(port.open("/dev/does-not-exist-cd", 9600, error), -1);
    EXPECT_EQ(error, "/dev/does-not-exist-cd: no such device");
}

// RS-485 mode is asked of the driver on the open tty, with the transmitter on RTS while sending
// and nothing else; without the option the driver is never asked.
TEST(Pty, Rs485ModeAsksTheDriverForRtsOnSend) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    std::vector<serial_rs485> asked;
    bool onTheTty = false;
    PosixSerialDevice port([&](int fd, const serial_rs485& config) {
        asked.push_back(config);
        onTheTty = ::isatty(fd) == 1;
        return 0;
    });
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    port.close();
    EXPECT_TRUE(asked.empty());

    LineOptions options;
    options.rs485 = true;
    port.setLineOptions(options);
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(onTheTty);
    EXPECT_EQ(asked[0].flags, 0x3u) << "SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND, nothing more";
    EXPECT_EQ(asked[0].delay_rts_before_send, 0u);
    EXPECT_EQ(asked[0].delay_rts_after_send, 0u);
    ASSERT_TRUE(port.writeByte('A'));
    EXPECT_EQ(pty.readAll(1), "A");
}

// The delays go to the driver as set; what -v reports is what the driver wrote back, here a
// driver that rounds the delays and will not receive while sending.
TEST(Pty, Rs485DelaysAreAskedForAndTheDriversAnswerReported) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    std::vector<serial_rs485> asked;
    PosixSerialDevice port(
        [&](int, serial_rs485& config) {
            asked.push_back(config);
            config.delay_rts_before_send = 2;
            config.delay_rts_after_send = 0;
            return 0;
        },
        [](int, bool) { return ENOTTY; });
    LineOptions options;
    options.rs485 = true;
    options.rs485DelayBeforeMs = 3;
    options.rs485DelayAfterMs = 7;
    port.setLineOptions(options);
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].flags, 0x3u) << "receiving while sending stays off";
    EXPECT_EQ(asked[0].delay_rts_before_send, 3u);
    EXPECT_EQ(asked[0].delay_rts_after_send, 7u);
    EXPECT_EQ(port.lineReport(), "RS-485 mode: RTS on while sending, delays 2 ms before and 0 ms "
                                 "after, receiving while sending off (as the driver accepted it)");
}

// Low latency is asked for at every open and given back at the close; a driver that refuses it
// leaves the port usable and says so, one without the setting (a pty) says nothing.
TEST(Pty, LowLatencyIsAskedForWhileOpenAndARefusalIsNoFailure) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    struct Row {
        int answer;
        const char* report;
        std::vector<bool> calls; // the switch's `on` at open and close
    };
    for (const Row& row :
         {Row{0, "low latency on", {true, false}},
          Row{EPERM, "low latency refused by the driver (Operation not permitted)", {true}},
          Row{ENOTTY, "", {true}}}) {
        std::vector<bool> calls;
        PosixSerialDevice port({}, [&](int, bool on) {
            calls.push_back(on);
            return on ? row.answer : 0;
        });
        std::string error;
        ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
        EXPECT_EQ(port.lineReport(), row.report);
        ASSERT_TRUE(port.writeByte('A'));
        EXPECT_EQ(pty.readAll(1), "A");
        port.close();
        EXPECT_EQ(calls, row.calls) << row.report;
    }
    // The real driver of a pty has no such setting.
    PosixSerialDevice real;
    std::string error;
    ASSERT_GE(real.open(pty.slave, 9600, error), 0) << error;
    EXPECT_EQ(real.lineReport(), "");
}

// A pty has no transmitter to switch: its refusal is the driver's, and the open fails with it
// before a byte is written, leaving the line free for the next open.
TEST(Pty, DriverThatRefusesRs485FailsTheOpenAndSaysWhy) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    PosixSerialDevice port;
    LineOptions options;
    options.rs485 = true;
    port.setLineOptions(options);
    std::string error;
    EXPECT_EQ(port.open(pty.slave, 9600, error), -1);
    EXPECT_EQ(error,
              pty.slave +
                  ": RS-485 mode not supported by the driver (Inappropriate ioctl for device)");
    EXPECT_FALSE(port.writeByte('X'));
    EXPECT_EQ(pty.readAll(1, 200), "");
    EXPECT_FALSE(IsExclusive(pty.slave));

    PosixSerialDevice plain;
    EXPECT_GE(plain.open(pty.slave, 9600, error), 0) << error;
}

struct Rs485RefusalRow {
    const char* name;
    int err;
    const char* text;
};

class Rs485Refusal : public ::testing::TestWithParam<Rs485RefusalRow> {};

TEST_P(Rs485Refusal, SaysWhetherTheDriverCannotOrWouldNot) {
    const Rs485RefusalRow& row = GetParam();
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    PosixSerialDevice port([err = row.err](int, const serial_rs485&) { return err; });
    LineOptions options;
    options.rs485 = true;
    port.setLineOptions(options);
    std::string error;
    EXPECT_EQ(port.open(pty.slave, 9600, error), -1);
    EXPECT_EQ(error, pty.slave + row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Rs485Refusal,
    ::testing::Values(
        Rs485RefusalRow{"InvalidArgument", EINVAL,
                        ": RS-485 mode not supported by the driver (Invalid argument)"},
        Rs485RefusalRow{"NotSupported", EOPNOTSUPP,
                        ": RS-485 mode not supported by the driver (Operation not supported)"},
        Rs485RefusalRow{"InputOutput", EIO,
                        ": RS-485 mode could not be switched on (Input/output error)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pty, BytesWaitingBeforeTheOpenAreDropped) {
    Pty pty;
    ASSERT_EQ(::write(pty.master, "stale", 5), 5);
    usleep(20'000);
    PosixSerialDevice port;
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    std::uint8_t b = 0;
    EXPECT_EQ(port.readByte(b, 100), ReadResult::TimedOut);
}

// Commands one after the other, as counterctl sends a list of boards: each open must not throw
// away what the last one wrote and the peer has not read yet. On a pty, flushing the output
// queue reaches into the peer's input.
TEST(Pty, BackToBackCommandsLoseNoFrame) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const std::string frame = "<STX><05><RE><ETX>";
    constexpr int kCommands = 150;
    PosixSerialDevice port;
    for (int i = 0; i < kCommands; ++i) {
        std::string error;
        ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
        for (const char c : frame)
            port.writeByte(static_cast<std::uint8_t>(c));
        port.close();
    }
    std::string expected;
    for (int i = 0; i < kCommands; ++i)
        expected += frame;
    EXPECT_EQ(pty.readAll(expected.size(), 500), expected);
}

TEST(Pty, OneByteReadGivesUpAfterAboutTwoSeconds) {
    Pty pty;
    PosixSerialDevice port;
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    std::uint8_t b = 0;
    const auto start = NowMs();
    EXPECT_EQ(port.readByte(b, 2000), ReadResult::TimedOut);
    const auto elapsed = NowMs() - start;
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 2200);
}

TEST(Pty, VanishedPeerFailsTheReadAtOnce) {
    Pty pty;
    PosixSerialDevice port;
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    pty.closeMaster();
    std::uint8_t b = 0;
    const auto start = NowMs();
    EXPECT_EQ(port.readByte(b, 2000), ReadResult::Failed);
    EXPECT_LT(NowMs() - start, 100);
}

// A pty has no output queue of its own: what was written has left the port at once. A peer that
// vanished fails the drain, so a frame is never reported sent onto a line that is gone.
TEST(Pty, DrainSaysWhetherTheFrameLeftThePort) {
    Pty pty;
    PosixSerialDevice port;
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    for (const char c : std::string("<STX><05><IN><ETX>"))
        ASSERT_TRUE(port.writeByte(static_cast<std::uint8_t>(c)));
    EXPECT_TRUE(port.drain());
    EXPECT_EQ(pty.readAll(18), "<STX><05><IN><ETX>");
    pty.closeMaster();
    EXPECT_FALSE(port.drain());
    port.close();
    EXPECT_FALSE(port.drain());
}

} // namespace
} // namespace cd
