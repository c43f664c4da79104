#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cd {

// Maps a COM port number (1..8) to the device to open. The desktop tool fills it from the
// settings file's "Ports" section; the port layer never reads settings itself.
using PortResolver = std::function<std::string(int comNumber)>;

// The device COMn stands for when the settings do not say: /dev/ttyS<n-1>, the first on-board
// serial ports, on Linux; the port of that name (opened as \\.\COMn) on Windows.
std::string DefaultDeviceForCom(int comNumber);

// The same rule in words, for help texts.
const char* DefaultDeviceRule();

// "COM3" (any case) -> 3 when it names COM1..COM8.
std::optional<int> ParseComName(const std::string& text);

// The highest COM port number Windows hands out.
inline constexpr int kHighestComNumber = 256;

// "COM12" (any case) -> 12 for any COM1..COM256: where USB adapters land, above the eight a
// menu offers. No leading zero.
std::optional<int> ParseAnyComName(const std::string& text);

// Whether `name` is written in Windows' device form, "\\.\COM12": a device path without a '/'.
bool IsWin32DevicePath(const std::string& name);

// A device path as the user of this platform would write one, for help texts and messages:
// "/dev/ttyUSB0" on Linux, "\\.\COM12" on Windows.
const char* DevicePathExample();

// Whether a typed `name` names a local serial device on this platform: a full path on Linux; on
// Windows any COMn or its device form \\.\COMn (a full path is no port there).
bool NamesLocalDevice(const std::string& name);

// How a local device is written, for the hints of a field that takes one: "/dev/..." on Linux,
// "COM12" on Windows; and the same in a sentence ("its full path (/dev/...)").
const char* DeviceNameHint();
const char* DeviceNameForm();

// A port behind a serial device server on the network: "tcp://HOST:PORT" carries the line's
// bytes as they are, "rfc2217://HOST:PORT" in a Telnet session that also sets the line.
struct NetworkPort {
    enum class Protocol { Raw, Rfc2217 };
    Protocol protocol = Protocol::Raw;
    std::string host; // a name, an IPv4 address, or an IPv6 address without its brackets
    std::string port; // 1..65535, decimal
};

// Whether `name` is meant as a network port (it starts with one of the two schemes, any case),
// well formed or not.
bool IsNetworkPortName(const std::string& name);

// Whether `name` is written as an address with a scheme ("udp://h:1", "tcp:/h:1"): meant for the
// network even when the scheme is not one of the two. A device path starts with '/' or '.', and a
// drive letter is one letter.
bool HasScheme(const std::string& name);

// The parts of a network port name; none when it is not one or is malformed. An IPv6 address
// goes in brackets: "tcp://[::1]:4001".
std::optional<NetworkPort> ParseNetworkPort(const std::string& name);

// Why `name` is no network port ("port must be 1 to 65535", "host names are letters, digits,
// dots and hyphens, at most 253 characters"); empty when it is one.
std::string NetworkPortProblem(const std::string& name);

// The name as it is written: scheme in lower case, an IPv6 address in brackets. It parses back to
// the same parts.
std::string NetworkPortName(const NetworkPort& port);

// How a network port name is written, for messages about a malformed one.
inline constexpr const char* kNetworkPortForms = "tcp://HOST:PORT or rfc2217://HOST:PORT";

} // namespace cd
