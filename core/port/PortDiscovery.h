#pragma once

#include <string>
#include <vector>

namespace cd {

// One serial device the kernel has, as the COM-port dialog and `counterctl ports` list it.
struct DetectedPort {
    std::string kernelName; // "ttyUSB0"
    std::string devicePath; // "<dev>/ttyUSB0"
    // "<dev>/serial/by-id/..." (else ".../by-path/...") when a link there leads to this device:
    // the name stays the same when adapters are plugged in another order. Empty when none.
    std::string stableName;
    // From sysfs, each empty when the kernel does not say. USB strings come from the device
    // itself, so anything but printable ASCII in them is shown as '?'.
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    std::string vendorId;  // "0403"
    std::string productId; // "6001"
    std::string driver;    // "ftdi_sio", "cdc_acm", "serial"
    // The USB chip's latency timer in milliseconds, where the driver shows it ("16").
    std::string latencyTimerMs;
    // Set when another adapter of the same kind without a serial number of its own is plugged
    // in too: the by-id name both would have (it leads to whichever came last), so this one is
    // named by its USB socket (by-path) instead.
    std::string sharedStableName;

    // The name to store in the settings: the stable name where there is one.
    const std::string& preferredName() const {
        return stableName.empty() ? devicePath : stableName;
    }
    // "FTDI FT232R USB UART, serial A50285BI, 0403:6001, ftdi_sio, latency timer 16 ms"; first
    // why the socket's name is offered where another adapter shares the by-id name.
    std::string description() const;
};

// The serial devices present, ordered by kernel name (ttyACM0, ttyS1, ttyS10, ttyUSB0).
//
// Read from sysfs and the device folder directly rather than through a serial-port class of the
// window toolkit: the port layer and counterctl carry no toolkit, the stable names under
// <dev>/serial are not something such a class reports, and taking both roots as arguments lets
// a test build the whole situation in a temporary folder.
//
// Which ttys count: each <sys>/class/tty/<name> with a `device` link (virtual consoles and ptys
// have none) whose node <dev>/<name> exists. A ttyS* counts only with a UART behind it: its
// `type` attribute, where the kernel gives one, is not 0 (no UART found); without it, the driver
// behind the port is not the serial8250 placeholder that reserves ttyS0..ttyS3 on every PC.
std::vector<DetectedPort> DiscoverSerialPorts(const std::string& sysRoot = "/sys",
                                              const std::string& devRoot = "/dev");

// The detected port that `path` (its node, its stable name or another link to it) leads to.
const DetectedPort* FindDetectedPort(const std::string& path,
                                     const std::vector<DetectedPort>& detected);

// A settings value such as "/dev/ttyS1" as a path below `devRoot`, so that a made-up device
// folder stands in for /dev throughout; other paths are left as they are.
std::string PathBelowDevRoot(const std::string& path, const std::string& devRoot);

// Whether `path` (a node, or a link to one) leads to a serial device that is there: one of
// `detected`, or a pseudo-terminal, which the kernel does not list (the board simulator gives
// one). A path that leads nowhere, to a ttyS* that discovery left out for having no UART, or to
// anything but a terminal (a FIFO, /dev/null, a folder) is not.
bool SerialDevicePresent(const std::string& path, const std::vector<DetectedPort>& detected,
                         const std::string& sysRoot = "/sys");

// What `path` leads to when that is there but no serial device ("a FIFO", "a folder", "a
// character device that is no terminal"); empty for a serial device and for nothing at all.
std::string NotASerialDevice(const std::string& path, const std::vector<DetectedPort>& detected,
                             const std::string& sysRoot = "/sys");

} // namespace cd
