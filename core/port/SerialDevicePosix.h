#pragma once

#include "SerialDevice.h"

#include <functional>

struct serial_rs485;

namespace cd {

// A tty opened exclusively (flock and TIOCEXCL), raw, 8N1, no flow control. A tty that another
// program already holds in exclusive mode is busy, also for root.
class PosixSerialDevice final : public SerialDevice {
public:
    // Hands the kernel an RS-485 configuration for an open tty (TIOCSRS485); 0, or the errno of
    // a refusal. A seam, so a test sees what is asked for and can play any driver.
    using Rs485Switch = std::function<int(int fd, const serial_rs485& config)>;

    // An empty switch is the real ioctl.
    explicit PosixSerialDevice(Rs485Switch rs485Switch = {});
    ~PosixSerialDevice() override;

    int open(const std::string& path, int baud, std::string& error) override;
    bool writeByte(std::uint8_t byte) override;
    bool drain() override;
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override;
    void close() override;
    void setLineOptions(const LineOptions& options) override { options_ = options; }
    EchoMode echoMode() const override { return options_.echo; }

private:
    Rs485Switch rs485Switch_;
    LineOptions options_;
    int fd_ = -1;
    int baud_ = 9600;
    bool ownsExclusive_ = false; // this handle set TIOCEXCL, so its close clears it
};

// A sentence for a failed open of `path` with errno `err`, with a hint where one helps.
std::string DescribeOpenError(const std::string& path, int err);

// A sentence for a driver that refused RS-485 mode on `path` with errno `err`.
std::string DescribeRs485Error(const std::string& path, int err);

} // namespace cd
