#pragma once

#include "SerialDevice.h"

namespace cd {

// A COM port opened as Windows gives it: no sharing, so a port another program holds is busy;
// 9600 8N1 (or the speed asked for), every flow control off, both queues emptied after the open.
// A COMn name, or any \\.\ device name, is opened as such.
class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice() = default;
    ~Win32SerialDevice() override;
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    int open(const std::string& path, int baud, std::string& error) override;
    bool writeByte(std::uint8_t byte) override;
    bool drain() override;
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override;
    void close() override;
    void setLineOptions(const LineOptions& options) override { options_ = options; }
    EchoMode echoMode() const override { return options_.echo; }

private:
    bool setReadTimeout(int timeoutMs);

    LineOptions options_;
    void* handle_ = nullptr;
    int readTimeoutMs_ = -1; // what the port is set to now
};

// The name CreateFileW is given for a port setting: "COM12" (any case, any number) becomes
// "\\.\COM12", which is the only form that reaches ports above COM9; anything else stays as it is.
std::string Win32DeviceName(const std::string& path);

// A sentence for a failed open of `path` with the GetLastError() code `error`, with the same
// reasons as on other systems: no such device, busy, or the system's own words.
std::string DescribeWin32OpenError(const std::string& path, unsigned long error);

} // namespace cd
