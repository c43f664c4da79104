#include "PortDevice.h"

#include "LocalSerialDevice.h"
#include "NetworkSerialDevice.h"
#include "PortNames.h"

namespace cd {

PortDevice::PortDevice(std::unique_ptr<SerialDevice> local, std::unique_ptr<SerialDevice> network)
    : local_(local ? std::move(local) : std::make_unique<LocalSerialDevice>()),
      network_(network ? std::move(network) : std::make_unique<NetworkSerialDevice>()) {}

PortDevice::~PortDevice() {
    close();
}

int PortDevice::open(const std::string& path, int baud, std::string& error) {
    // One port at a time, whichever kind holds it; the one open is left alone.
    if (open_ != nullptr) {
        error = path + ": busy, another command is using the port";
        return -1;
    }
    // A mistyped scheme ("udp://", "tcp:/") in a settings file is no device path to look for.
    if (HasScheme(path) && !IsNetworkPortName(path)) {
        error = path + ": not a port name; network ports are " + kNetworkPortForms;
        return -1;
    }
    SerialDevice& device = IsNetworkPortName(path) ? *network_ : *local_;
    const int handle = device.open(path, baud, error);
    if (handle >= 0)
        open_ = &device;
    return handle;
}

bool PortDevice::writeByte(std::uint8_t byte) {
    return open_ != nullptr && open_->writeByte(byte);
}

ReadResult PortDevice::readByte(std::uint8_t& byte, int timeoutMs) {
    return open_ != nullptr ? open_->readByte(byte, timeoutMs) : ReadResult::Failed;
}

bool PortDevice::refusesAfterWrite() const {
    return open_ != nullptr && open_->refusesAfterWrite();
}

bool PortDevice::confirmsInBand() const {
    return open_ != nullptr && open_->confirmsInBand();
}

bool PortDevice::confirmSoFar(std::string& error) {
    return open_ == nullptr || open_->confirmSoFar(error);
}

bool PortDevice::drain() {
    return open_ != nullptr && open_->drain();
}

bool PortDevice::confirmWritten(std::string& error) {
    return open_ == nullptr || open_->confirmWritten(error);
}

void PortDevice::close() {
    if (open_ == nullptr)
        return;
    open_->close();
    open_ = nullptr;
}

void PortDevice::setLineOptions(const LineOptions& options) {
    // The echo is the line's, wherever the port is: a device server in front of an echoing
    // adapter passes the echo on.
    options_ = options;
    local_->setLineOptions(options);
}

std::string PortDevice::lineReport() const {
    return open_ != nullptr ? open_->lineReport() : std::string();
}

bool ParseEchoMode(const std::string& text, EchoMode& mode) {
    for (const EchoMode m : {EchoMode::Auto, EchoMode::On, EchoMode::Off}) {
        if (text == EchoModeName(m)) {
            mode = m;
            return true;
        }
    }
    return false;
}

const char* EchoModeName(EchoMode mode) {
    switch (mode) {
    case EchoMode::Auto:
        break;
    case EchoMode::On:
        return "on";
    case EchoMode::Off:
        return "off";
    }
    return "auto";
}

} // namespace cd
