#include "PortDiscovery.h"
#include "PortNames.h"
#include "core/platform/TextWin32.h"

#include <algorithm>
#include <cctype>
#include <windows.h>

namespace cd {

namespace {

// "\\.\COM3" and "com3" name the same port as "COM3".
std::string PortKey(const std::string& path) {
    std::string key = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

// COM2 before COM10.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto digits = [](const std::string& s) { return s.find_first_of("0123456789"); };
    const auto da = digits(a);
    const auto db = digits(b);
    if (da == std::string::npos || db == std::string::npos || a.substr(0, da) != b.substr(0, db))
        return a < b;
    const std::string na = a.substr(da);
    const std::string nb = b.substr(db);
    return na.size() != nb.size() ? na.size() < nb.size() : na < nb;
}

} // namespace

// The plain name: the port layer opens it as \\.\COMn, and messages show it as the user knows it
// (the quoting of names in messages would double every backslash of the device form).
std::string DefaultDeviceForCom(int comNumber) {
    return "COM" + std::to_string(comNumber);
}

const char* DefaultDeviceRule() {
    return "the port of that name";
}

const char* DevicePathExample() {
    return "\\\\.\\COM12";
}

bool NamesLocalDevice(const std::string& name) {
    return ParseAnyComName(name).has_value() || IsWin32DevicePath(name);
}

const char* DeviceNameHint() {
    return "COM12";
}

const char* DeviceNameForm() {
    return "its COM name (COM12, or \\\\.\\COM12)";
}

// The ports Windows has: the serial device map, one value per port, named after its driver's
// device (\Device\Serial0, \Device\VCP0) and holding the port's name (COM3). The roots are the
// Linux folders and mean nothing here.
std::vector<DetectedPort> DiscoverSerialPorts(const std::string& /*sysRoot*/,
                                              const std::string& /*devRoot*/) {
    std::vector<DetectedPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        std::wstring portName(data, dataBytes / sizeof(wchar_t));
        while (!portName.empty() && portName.back() == L'\0')
            portName.pop_back();
        if (portName.empty())
            continue;
        DetectedPort port;
        port.kernelName = win32::Narrow(portName);
        port.devicePath = port.kernelName;
        std::wstring device(name, nameLength);
        port.driver = win32::Narrow(device.substr(device.find_last_of(L'\\') + 1));
        ports.push_back(std::move(port));
    }
    ::RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const DetectedPort& a, const DetectedPort& b) {
        return NaturalLess(a.kernelName, b.kernelName);
    });
    return ports;
}

const DetectedPort* FindDetectedPort(const std::string& path,
                                     const std::vector<DetectedPort>& detected) {
    const std::string key = PortKey(path);
    for (const DetectedPort& port : detected) {
        if (PortKey(port.devicePath) == key)
            return &port;
    }
    return nullptr;
}

std::string PathBelowDevRoot(const std::string& path, const std::string& /*devRoot*/) {
    return path;
}

bool SerialDevicePresent(const std::string& path, const std::vector<DetectedPort>& detected,
                         const std::string& /*sysRoot*/) {
    return FindDetectedPort(path, detected) != nullptr;
}

// A COM name is no file to be something else.
std::string NotASerialDevice(const std::string& /*path*/,
                             const std::vector<DetectedPort>& /*detected*/,
                             const std::string& /*sysRoot*/) {
    return {};
}

} // namespace cd
