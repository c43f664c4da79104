#pragma once

#include "SerialDevice.h"

namespace cd {

// A tty opened exclusively (flock and TIOCEXCL), raw, 8N1, no flow control. A tty that another
// program already holds in exclusive mode is busy, also for root.
class PosixSerialDevice final : public SerialDevice {
public:
    ~PosixSerialDevice() override;

    int open(const std::string& path, int baud, std::string& error) override;
    bool writeByte(std::uint8_t byte) override;
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override;
    void close() override;

private:
    int fd_ = -1;
    bool ownsExclusive_ = false; // this handle set TIOCEXCL, so its close clears it
};

// A sentence for a failed open of `path` with errno `err`, with a hint where one helps.
std::string DescribeOpenError(const std::string& path, int err);

} // namespace cd
