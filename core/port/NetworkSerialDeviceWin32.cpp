#include "NetworkSerialDevice.h"

#include <utility>

// The Windows build has no network ports yet: a tcp:// or rfc2217:// name fails its open with
// that reason, and the local ports work as ever.
namespace cd {

NetworkSerialDevice::NetworkSerialDevice(NameLookup lookup) : lookup_(std::move(lookup)) {}

NetworkSerialDevice::~NetworkSerialDevice() = default;

int NetworkSerialDevice::open(const std::string& path, int /*baud*/, std::string& error) {
    error = path + ": network ports are not available in the Windows build";
    return -1;
}

bool NetworkSerialDevice::writeByte(std::uint8_t /*byte*/) {
    return false;
}

ReadResult NetworkSerialDevice::readByte(std::uint8_t& /*byte*/, int /*timeoutMs*/) {
    return ReadResult::Failed;
}

bool NetworkSerialDevice::confirmWritten(std::string& /*error*/) {
    return true;
}

bool NetworkSerialDevice::confirmSoFar(std::string& /*error*/) {
    return true;
}

void NetworkSerialDevice::close() {}

} // namespace cd
