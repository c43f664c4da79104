#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cd {

// Maps a COM port number (1..8) to the device to open. The desktop tool fills it from the
// settings file's "Ports" section; the port layer never reads settings itself.
using PortResolver = std::function<std::string(int comNumber)>;

// The device COMn stands for when the settings do not say: /dev/ttyS<n-1>, the first on-board
// serial ports, on Linux; the port of that name, \\.\COMn, on Windows.
std::string DefaultDeviceForCom(int comNumber);

// "COM3" (any case) -> 3 when it names COM1..COM8.
std::optional<int> ParseComName(const std::string& text);

} // namespace cd
