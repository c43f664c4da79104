#pragma once

#include "SerialDevice.h"

#include <memory>

namespace cd {

// The port the user named, local or on the network: at every open it picks the network device
// for "tcp://" and "rfc2217://" names and the local device for everything else. Line options
// go to the local device only: RS-485 switching belongs to the adapter that drives the bus, and
// behind a device server that is the server's own setting.
class PortDevice final : public SerialDevice {
public:
    // Empty devices are the real ones: the platform's port (LocalSerialDevice) and the network
    // device.
    explicit PortDevice(std::unique_ptr<SerialDevice> local = {},
                        std::unique_ptr<SerialDevice> network = {});
    ~PortDevice() override;

    int open(const std::string& path, int baud, std::string& error) override;
    bool writeByte(std::uint8_t byte) override;
    bool drain() override;
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override;
    bool confirmWritten(std::string& error) override;
    bool refusesAfterWrite() const override;
    bool confirmsInBand() const override;
    bool confirmSoFar(std::string& error) override;
    void close() override;
    void setLineOptions(const LineOptions& options) override;
    EchoMode echoMode() const override { return options_.echo; }
    std::string lineReport() const override;

private:
    LineOptions options_;
    std::unique_ptr<SerialDevice> local_;
    std::unique_ptr<SerialDevice> network_;
    SerialDevice* open_ = nullptr; // the one holding the port
};

} // namespace cd
