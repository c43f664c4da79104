// The Windows serial port layer, cross-built and run under Wine, against a pty held by this
// (Linux) test: what goes over the line, how long a read waits, and what a vanished peer does.
#include "WineRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace cd::test {
namespace {

// COM1 belongs to the counterctl runs; the probe gets its own port so both can run at once.
constexpr int kProbeCom = 3;

// The casts keep the index in range: where char is signed, 0xFF would otherwise shift as a
// negative number. 'A' (0x41) gives "41".
std::string HexOf(const std::string& bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

std::string AllByteValues() {
    std::string bytes;
    // The counter is an int because an 8-bit one would wrap from 0xFF to 0 and the loop would not
    // end.
    for (int b = 0; b <= 0xFF; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// The pty's master side, with a fixed link to its terminal that the Wine port is mapped to.
class Peer {
public:
    // ok_ is set only after the last step, so an early return leaves ok() false and the fixture's
    // SetUp() stops the test.
    explicit Peer(const std::string& link) : link_(link) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        // On Linux these settings reach the terminal side as well. Raw mode stops echo, CR/NL
        // translation and the special meaning of bytes such as 0x03, without which the 256 byte
        // values would not pass unchanged.
        termios tio{};
        ::tcgetattr(master_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
        // A link left by an earlier run would make symlink() fail.
        std::remove(link_.c_str());
        if (::symlink(::ptsname(master_), link_.c_str()) != 0)
            return;
        ok_ = true;
    }
    ~Peer() {
        hangUp();
        std::remove(link_.c_str());
    }
    bool ok() const { return ok_; }

    void write(const std::string& bytes) {
        // A failed ASSERT returns from this method only; the calling test goes on.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Whatever arrives until `count` bytes are there or nothing more comes for 2 s.
    std::string read(std::size_t count) {
        // The 2 s start anew with each chunk. A chunk may hold more than is still wanted, so the
        // result can be longer than `count`, and surplus bytes show up in the caller's comparison.
        std::string got;
        while (got.size() < count) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, 2000) <= 0)
                break;
            char buffer[512];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    void hangUp() {
        if (master_ >= 0)
            ::close(master_);
        // The destructor calls hangUp() again after a test has done so; -1 keeps the descriptor
        // from being closed twice.
        master_ = -1;
    }

private:
    std::string link_;
    int master_ = -1;
    bool ok_ = false;
};

// The cross-built probe under Wine, one command line in, one answer line out.
class Probe {
public:
    Probe() {
        int in[2];
        int out[2];
        // Close-on-exec keeps the pipe ends from the child except the two copies made as its stdin
        // and stdout. If it inherited in[1], it would not see end of file when the destructor
        // closes toProbe_.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string wine = Wine();
        const std::string probe = Setting("CD_PORT_PROBE");
        char* argv[] = {const_cast<char*>(wine.c_str()), const_cast<char*>(probe.c_str()), nullptr};
        if (::posix_spawn(&pid_, wine.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        // The child has its own copies by now. Were out[1] still open here, readLine() would not
        // see end of file after the probe exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toProbe_ = in[1];
        fromProbe_ = out[0];
    }
    ~Probe() {
        ::close(toProbe_);
        // The closed input tells the probe to end. Its remaining output is read until end of file
        // or 20 s of silence, so that it does not hang on a full pipe while waitpid() waits for
        // it.
        std::string rest;
        while (readLine(rest)) {
        }
        ::close(fromProbe_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    // The probe's answer, "" when it gave none within 20 s (the first start of Wine is slow).
    std::string ask(const std::string& command) {
        // Answers are matched to commands by order alone, so each command must produce exactly one
        // line.
        const std::string line = command + "\n";
        if (::write(toProbe_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "";
        std::string answer;
        return readLine(answer) ? answer : "";
    }

    // "<result> <hex>" of a read, and the milliseconds the last one-byte read took.
    std::pair<std::string, long> read(int count, int timeoutMs) {
        const std::string answer =
            ask("read " + std::to_string(count) + " " + std::to_string(timeoutMs));
        // The result contains a space itself, so the split is at the last one: "byte 41 3" becomes
        // {"byte 41", 3}. An answer without a space, the empty one included, comes back whole with
        // -1 as its time.
        const auto space = answer.rfind(' ');
        if (space == std::string::npos)
            return {answer, -1};
        return {answer.substr(0, space), std::stol(answer.substr(space + 1))};
    }

private:
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            // A chunk may end inside a line or hold several. What follows the newline stays in
            // buffer_ for the next call, and the '\r' of a Windows line end is cut off.
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                buffer_.erase(0, nl + 1);
                return true;
            }
            pollfd pfd{fromProbe_, POLLIN, 0};
            if (::poll(&pfd, 1, 20'000) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::read(fromProbe_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int toProbe_ = -1;
    int fromProbe_ = -1;
    std::string buffer_;
};

class Win32Port : public ::testing::Test {
protected:
    // The members are built before this runs, so it only checks how that went. A fatal failure
    // here keeps the test body from running.
    void SetUp() override {
        if (Wine().empty() || Setting("CD_PORT_PROBE").empty() || Setting("CD_WINE_PORTS").empty())
            GTEST_FAIL() << "run through ctest of the windows preset (CD_WINE, CD_PORT_PROBE and "
                            "CD_WINE_PORTS name Wine, the probe and the folder of port links)";
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(ComPortMappedTo(kProbeCom, link));
    }

    const std::string link = Setting("CD_WINE_PORTS") + "/probe-com3";
    // Must stay below `link`: members are initialised in order of declaration, and the peer is
    // built from that string.
    Peer peer{link};
    const std::string com = "COM" + std::to_string(kProbeCom);
};

TEST_F(Win32Port, EveryByteValuePassesBothWays) {
    Probe probe;
    ASSERT_EQ(probe.ask("open " + com), "opened");
    peer.write(AllByteValues());
    EXPECT_EQ(probe.read(256, 2000).first, "byte " + HexOf(AllByteValues()));
    // The probe answers before the peer reads: the 256 bytes wait in the pty meanwhile.
    EXPECT_EQ(probe.ask("write " + HexOf(AllByteValues())), "wrote 256");
    EXPECT_EQ(HexOf(peer.read(256)), HexOf(AllByteValues()));
}

TEST_F(Win32Port, OneByteReadGivesUpAfterItsTimeOut) {
    Probe probe;
    ASSERT_EQ(probe.ask("open " + com), "opened");
    const auto [result, ms] = probe.read(1, 2000);
    EXPECT_EQ(result, "timeout -");
    // The lower bound catches a wait that ends early; the upper one leaves 150 ms for scheduling
    // and Wine.
    EXPECT_GE(ms, 2000);
    EXPECT_LE(ms, 2150);
}

TEST_F(Win32Port, BytesWaitingBeforeTheOpenAreDropped) {
    peer.write("stale");
    Probe probe;
    ASSERT_EQ(probe.ask("open " + com), "opened");
    // Sent only after "opened" has come back, so the clearing at open cannot take it. Had "stale"
    // survived, the read would give 73, its 's', instead of 41.
    peer.write("A");
    EXPECT_EQ(probe.read(1, 2000).first, "byte 41");
}

TEST_F(Win32Port, VanishedPeerFailsTheReadAtOnce) {
    Probe probe;
    ASSERT_EQ(probe.ask("open " + com), "opened");
    peer.hangUp();
    const auto [result, ms] = probe.read(1, 2000);
    EXPECT_EQ(result, "failed -");
    // Far below the 2000 ms asked for, which tells a failure noticed at once from a wait that ran
    // out.
    EXPECT_LT(ms, 150);
}

TEST_F(Win32Port, PortThatIsNotThereSaysSo) {
    Probe probe;
    // Relies on the Wine session having no COM7.
    EXPECT_EQ(probe.ask("open COM7"), "error COM7: no such device");
}

} // namespace
} // namespace cd::test
