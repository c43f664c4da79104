// The real port layer on a pseudo-terminal: what the line does to bytes, exclusivity, the read
// time-out and a peer that goes away.
#include "serial/PosixSerialDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace cd {
namespace {

// Owns the master end of a pseudo-terminal and keeps the path of the slave end for the port under
// test. An empty slave means the setup failed, since the constructor just returns early in that
// case.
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
        // On Linux the settings reached through the master are those of the terminal the slave
        // side sees, so echo and line-ending changes are off before the port opens.
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
    ~Pty() { closeMaster(); }
    void closeMaster() {
        if (master >= 0)
            ::close(master);
        // Lets a test hang up early: the destructor then finds -1 and does not close a descriptor
        // number that may be in use again.
        master = -1;
    }

    // The time-out applies to each wait, not to the whole call. The result is short after a
    // time-out, error or hang-up, and can exceed count because one read takes up to 512 bytes.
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
    // Adds CR and LF in sequence to the 256 single values, 259 bytes in all, so a translation that
    // acts on pairs shows too.
    all += "\r\n\r";
    for (const char c : all)
        ASSERT_TRUE(port.writeByte(static_cast<std::uint8_t>(c)));
    EXPECT_EQ(pty.readAll(all.size()), all);

    ASSERT_EQ(::write(pty.master, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    std::string got;
    std::uint8_t b = 0;
    // A lost byte ends the loop by time-out, and the comparison then fails instead of the test
    // hanging.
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
    // Closing must give up the exclusive hold, or the second open below would still fail.
    first.close();
    EXPECT_GE(second.open(pty.slave, 9600, error), 0) << error;
}

TEST(Pty, MissingDeviceSaysSo) {
    PosixSerialDevice port;
    std::string error;
    EXPECT_EQ(port.open("/dev/does-not-exist-cd", 9600, error), -1);
    EXPECT_EQ(error, "/dev/does-not-exist-cd: no such device");
}

TEST(Pty, BytesWaitingBeforeTheOpenAreDropped) {
    Pty pty;
    ASSERT_EQ(::write(pty.master, "stale", 5), 5);
    // Gives the bytes time to reach the slave's input, so that they are waiting before the open
    // and do not arrive after it.
    usleep(20'000);
    PosixSerialDevice port;
    std::string error;
    ASSERT_GE(port.open(pty.slave, 9600, error), 0) << error;
    std::uint8_t b = 0;
    EXPECT_EQ(port.readByte(b, 100), ReadResult::TimedOut);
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
    // Both times are cut to whole milliseconds, which cannot bring a full 2000 ms wait below 2000.
    // The upper bound leaves 200 ms for scheduling.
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
    // Far below the 2000 ms limit, so the failure must come from the hang-up and not from waiting.
    EXPECT_LT(NowMs() - start, 100);
}

} // namespace
} // namespace cd
