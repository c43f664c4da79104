#include "SerialDevicePosix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#ifdef __linux__
#include <linux/serial.h>
#endif
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace cd {

namespace {

// Beyond the wire time of what is queued: room for a USB adapter's latency and its own buffer.
constexpr int kDrainMarginMs = 2000;

speed_t SpeedFor(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600;
    }
}

std::int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bytes still on their way when the port opened (the rest of a reply or an echo meant for the
// command before, held back by a USB adapter's latency timer) would land after the flush and be
// taken for this command's: they are read and dropped until the line has been quiet a few byte
// times, for a bounded time.
void SettleInput(int fd) {
    constexpr int kQuietMs = 3;
    constexpr std::int64_t kMostMs = 100;
    const std::int64_t deadline = MonotonicMs() + kMostMs;
    char buffer[256];
    while (MonotonicMs() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, kQuietMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (pfd.revents & POLLIN) == 0)
            return;
        if (::read(fd, buffer, sizeof buffer) <= 0)
            return;
    }
}

#ifdef __linux__
int SwitchRs485(int fd, serial_rs485& config) {
    // The kernel writes back what the driver made of the request.
    return ::ioctl(fd, TIOCSRS485, &config) == 0 ? 0 : errno;
}

int SwitchLowLatency(int fd, bool on) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return errno;
    const int flags = on ? serial.flags | ASYNC_LOW_LATENCY : serial.flags & ~ASYNC_LOW_LATENCY;
    if (flags == serial.flags)
        return on ? EALREADY : 0;
    serial.flags = flags;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0 ? 0 : errno;
}

std::string Rs485Report(const serial_rs485& accepted) {
    std::string report = "RS-485 mode: RTS ";
    report += (accepted.flags & SER_RS485_RTS_ON_SEND) != 0 ? "on" : "off";
    report += " while sending, delays " + std::to_string(accepted.delay_rts_before_send) +
              " ms before and " + std::to_string(accepted.delay_rts_after_send) +
              " ms after, receiving while sending ";
    report += (accepted.flags & SER_RS485_RX_DURING_TX) != 0 ? "on" : "off";
    return report + " (as the driver accepted it)";
}
#endif

} // namespace

std::string DescribeRs485Error(const std::string& path, int err) {
    switch (err) {
    case ENOTTY:
    case EINVAL:
    case EOPNOTSUPP:
        return path + ": RS-485 mode not supported by the driver (" + std::strerror(err) + ")";
    default:
        return path + ": RS-485 mode could not be switched on (" + std::strerror(err) + ")";
    }
}

std::string DescribeOpenError(const std::string& path, int err) {
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return path + ": no such device";
    case EBUSY:
    case EWOULDBLOCK:
        return path + ": busy, another program is using the port";
    case EACCES:
    case EPERM:
        return path + ": permission denied (add your user to the dialout group: "
                      "sudo usermod -aG dialout $USER, then log in again)";
    case ENOTTY:
        return path + ": not a serial port";
    default:
        return path + ": " + std::strerror(err);
    }
}

PosixSerialDevice::PosixSerialDevice(Rs485Switch rs485Switch, LatencySwitch latencySwitch)
    : rs485Switch_(std::move(rs485Switch)), latencySwitch_(std::move(latencySwitch)) {}

PosixSerialDevice::~PosixSerialDevice() {
    close();
}

int PosixSerialDevice::open(const std::string& path, int baud, std::string& error) {
    if (fd_ >= 0) {
        error = DescribeOpenError(path, EBUSY);
        return -1;
    }
    // O_NONBLOCK only for the open itself: without CLOCAL yet, a real port could block on carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = DescribeOpenError(path, errno);
        return -1;
    }
    // Another program may hold the line in exclusive mode, which does not stop root from opening
    // it. Such a line is busy: leave it exactly as it is (no flush, no settings, no write, and
    // its exclusive mode kept). Where the kernel cannot answer, the open goes on.
#ifdef TIOCGEXCL
    int alreadyExclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0) {
        ::close(fd);
        error = DescribeOpenError(path, EBUSY);
        return -1;
    }
#endif
    // TIOCEXCL does not stop root; flock does, even within this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        error = DescribeOpenError(path, err == EWOULDBLOCK ? EBUSY : err);
        return -1;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int err = errno;
        ::close(fd);
        error = DescribeOpenError(path, err);
        return -1;
    }
#ifdef __linux__
    // Before anything else changes on the line: a driver that cannot switch the transmitter
    // would send every frame into a bus it never reaches, so it fails the open instead.
    std::string report;
    if (options_.rs485) {
        // Receiving while sending stays off: the line's own echo is not asked for.
        serial_rs485 config{};
        config.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        config.delay_rts_before_send = static_cast<__u32>(std::max(options_.rs485DelayBeforeMs, 0));
        config.delay_rts_after_send = static_cast<__u32>(std::max(options_.rs485DelayAfterMs, 0));
        const int err = rs485Switch_ ? rs485Switch_(fd, config) : SwitchRs485(fd, config);
        if (err != 0) {
            ::close(fd);
            error = DescribeRs485Error(path, err);
            return -1;
        }
        report = Rs485Report(config);
    }
    // A USB adapter holds short replies back until its latency timer runs out (16 ms on the
    // common chips); low latency makes it pass them on at once. Asked for while the port is open
    // and given back at its close; a driver without the setting, or that refuses it, is fine.
    const int latencyErr = latencySwitch_ ? latencySwitch_(fd, true) : SwitchLowLatency(fd, true);
    const bool lowLatencySet = latencyErr == 0;
    if (latencyErr == 0 || latencyErr == EALREADY) {
        report += std::string(report.empty() ? "" : "; ") + "low latency on" +
                  (latencyErr == EALREADY ? " (already)" : "");
    } else if (latencyErr != ENOTTY && latencyErr != EINVAL) {
        report += std::string(report.empty() ? "" : "; ") + "low latency refused by the driver (" +
                  std::strerror(latencyErr) + ")";
    }
#else
    if (options_.rs485) {
        ::close(fd);
        error = DescribeRs485Error(path, ENOTTY);
        return -1;
    }
#endif
    const bool setExclusive = ::ioctl(fd, TIOCEXCL) == 0;

    // Raw mode matters: the tty defaults (ICANON, ICRNL, ECHO) would corrupt replies.
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 20; // a one-byte read gives up after 2000 ms
    ::cfsetispeed(&tio, SpeedFor(baud));
    ::cfsetospeed(&tio, SpeedFor(baud));
    // Failures of the line settings are not fatal, as on the boards' original platform; the
    // bytes written still go out.
    ::tcsetattr(fd, TCSANOW, &tio);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A Windows port starts empty; a tty may still hold bytes that arrived before the open, and
    // output that an earlier program left stuck. The output queue is flushed only when it holds
    // something: on a pty it is always empty, and a flush there throws away what the last command
    // wrote and the peer has not read yet.
    int queuedOutput = 0;
    const bool outputQueued = ::ioctl(fd, TIOCOUTQ, &queuedOutput) != 0 || queuedOutput > 0;
    ::tcflush(fd, outputQueued ? TCIOFLUSH : TCIFLUSH);
    SettleInput(fd);
    fd_ = fd;
    baud_ = baud > 0 ? baud : 9600;
    ownsExclusive_ = setExclusive;
#ifdef __linux__
    report_ = std::move(report);
    lowLatencySet_ = lowLatencySet;
#endif
    return fd;
}

bool PosixSerialDevice::writeByte(std::uint8_t byte) {
    if (fd_ < 0)
        return false;
    for (;;) {
        const ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool PosixSerialDevice::drain() {
    if (fd_ < 0)
        return false;
    // The driver's queue, waited out at the line's pace and never longer than its bytes take
    // plus a margin, so a driver that stalls cannot hold the command: tcdrain alone has no bound.
    const auto wireMs = [this](int bytes) {
        return static_cast<int>((static_cast<std::int64_t>(bytes) * 10 * 1000 + baud_ - 1) / baud_);
    };
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
        const std::int64_t deadline = MonotonicMs() + wireMs(queued) + kDrainMarginMs;
        while (queued > 0) {
            const std::int64_t left = deadline - MonotonicMs();
            if (left <= 0)
                return false;
            ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, wireMs(queued))));
            if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
                return false;
        }
    }
    // What is left sits in the UART's own FIFO, a few bytes that only the driver's drain sees.
    for (;;) {
        if (::tcdrain(fd_) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

ReadResult PosixSerialDevice::readByte(std::uint8_t& byte, int timeoutMs) {
    if (fd_ < 0)
        return ReadResult::Failed;
    // poll rather than VTIME alone: with VMIN=0 a hung-up port returns 0 bytes at once, which a
    // plain read cannot tell apart from a time-out.
    const std::int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const std::int64_t left = deadline - MonotonicMs();
        pollfd pfd{fd_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (r == 0)
            return ReadResult::TimedOut;
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::read(fd_, &byte, 1);
            if (n == 1)
                return ReadResult::Byte;
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return ReadResult::Failed;
        }
        return ReadResult::Failed; // POLLHUP, POLLERR, POLLNVAL
    }
}

void PosixSerialDevice::close() {
    if (fd_ < 0)
        return;
    // The exclusive flag can outlive this handle on some ttys (a pty keeps it while its master
    // is open); clear it for the next command, but only where this handle set it.
    if (ownsExclusive_)
        ::ioctl(fd_, TIOCNXCL);
    ownsExclusive_ = false;
#ifdef __linux__
    if (lowLatencySet_) {
        if (latencySwitch_)
            latencySwitch_(fd_, false);
        else
            SwitchLowLatency(fd_, false);
    }
#endif
    lowLatencySet_ = false;
    report_.clear();
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace cd
