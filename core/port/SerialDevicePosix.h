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
    // a refusal. The driver writes back what it accepted into `config`. A seam, so a test sees
    // what is asked for and can play any driver.
    using Rs485Switch = std::function<int(int fd, serial_rs485& config)>;
    // Asks the driver of an open tty for low latency (ASYNC_LOW_LATENCY through TIOCSSERIAL) when
    // `on`, or gives it back; 0, or the errno of a refusal (ENOTTY: no such setting, as on a
    // pseudo-terminal). A seam as the one above.
    using LatencySwitch = std::function<int(int fd, bool on)>;

    // An empty switch is the real ioctl.
    explicit PosixSerialDevice(Rs485Switch rs485Switch = {}, LatencySwitch latencySwitch = {});
    ~PosixSerialDevice() override;

    int open(const std::string& path, int baud, std::string& error) override;
    bool writeByte(std::uint8_t byte) override;
    bool drain() override;
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override;
    void close() override;
    void setLineOptions(const LineOptions& options) override { options_ = options; }
    EchoMode echoMode() const override { return options_.echo; }
    std::string lineReport() const override { return report_; }

private:
    Rs485Switch rs485Switch_;
    LatencySwitch latencySwitch_;
    std::string report_;         // what the driver made of this open's requests
    bool lowLatencySet_ = false; // this open asked for it, so its close gives it back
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
