#pragma once

#include <string>

// The settings file's sections and keys, every one that the programs read or write: the names are
// the file's own, kept as the first releases wrote them (the case of each included), so a file
// from any release reads the same.
namespace cd::ini {

// The port in use and how it drives the line.
inline constexpr const char* kSign = "Sign";
inline constexpr const char* kComPort = "comport"; // 1..8
inline constexpr const char* kRs485 = "rs485";     // 1: the kernel's RS-485 mode
// With rs485: milliseconds RTS is raised before sending and held after (0..1000).
inline constexpr const char* kRs485DelayBefore = "rs485_delay_before";
inline constexpr const char* kRs485DelayAfter = "rs485_delay_after";
inline constexpr const char* kEcho = "echo"; // auto (default), on, off: the adapter's echo

// The model the main window shows.
inline constexpr const char* kSelect = "SELECT";
inline constexpr const char* kSelectItem = "selectitem"; // 0 up-counter, else up/down counter
inline constexpr const char* kShowWindow = "showwindow"; // 1: the model selection at start

// The device or network port behind each COM name, one key a name.
inline constexpr const char* kPorts = "Ports";
inline std::string PortKey(int comNumber) {
    return "COM" + std::to_string(comNumber);
}

} // namespace cd::ini
