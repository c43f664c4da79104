#include "PortDiscovery.h"

#include "PortNames.h"
#include "core/platform/RegularFile.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace cd {

namespace fs = std::filesystem;

namespace {

// Sysfs attributes are one short line; anything longer is cut rather than trusted.
constexpr std::size_t kAttributeCap = 4096;
constexpr std::size_t kShownAttributeLength = 128;
// Far more levels than any real device path; it only stops a looped fake tree.
constexpr int kMaxParentLevels = 32;

std::optional<std::string> ReadAttribute(const fs::path& file) {
    RegularFileRead read = ReadRegularFile(file.string(), kAttributeCap);
    if (read.status != RegularFileRead::Status::Ok)
        return std::nullopt;
    std::string& text = read.content;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// USB descriptors are written by whoever made the device: only printable ASCII reaches a
// terminal or a list, and no more than a line of it.
std::string Shown(std::string text) {
    if (text.size() > kShownAttributeLength)
        text.resize(kShownAttributeLength);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            c = '?';
    }
    return text;
}

std::string LinkName(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

std::optional<fs::path> Canonical(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool IsUnder(const fs::path& path, const fs::path& root) {
    const auto [rootEnd, pathAt] =
        std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

// The device's own folder and its parents up to the sysfs root, nearest first.
std::vector<fs::path> DeviceChain(const fs::path& device, const fs::path& sysRoot) {
    std::vector<fs::path> chain;
    const auto start = Canonical(device);
    const auto root = Canonical(sysRoot);
    if (!start || !root)
        return chain;
    fs::path at = *start;
    for (int level = 0; level < kMaxParentLevels && at != *root && IsUnder(at, *root); ++level) {
        chain.push_back(at);
        if (at == at.parent_path())
            break;
        at = at.parent_path();
    }
    return chain;
}

// The driver that serves the port. Newer kernels put a "serial-base" port device between the tty
// and the UART's own device; its drivers ("port", "ctrl") say nothing, so they are passed by.
std::string DriverOf(const std::vector<fs::path>& chain) {
    for (const fs::path& node : chain) {
        if (LinkName(node / "subsystem") == "serial-base")
            continue;
        if (std::string name = LinkName(node / "driver"); !name.empty())
            return name;
    }
    return {};
}

bool HasUart(const fs::path& ttyFolder, const std::string& driver) {
    // The port's type: 0 is the kernel's "unknown", a slot with no UART found behind it.
    if (const auto type = ReadAttribute(ttyFolder / "type"))
        return *type != "0";
    return !driver.empty() && driver != "serial8250";
}

// Natural order: the number at the end of a name compares as a number.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& name) {
        std::size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
            --digits;
        const std::string number = name.substr(digits);
        return std::make_tuple(name.substr(0, digits), number.size(), number);
    };
    return split(a) < split(b);
}

// Every link in <dev>/serial/<kind> by the device it leads to; dangling links lead nowhere and
// are left out. In name order, so the choice among several links to one device is stable.
std::vector<std::pair<fs::path, std::string>> StableLinks(const fs::path& devRoot,
                                                          const char* kind) {
    std::vector<std::pair<fs::path, std::string>> links;
    std::error_code error;
    for (fs::directory_iterator it(devRoot / "serial" / kind, error), end; !error && it != end;
         it.increment(error)) {
        if (const auto target = Canonical(it->path()))
            links.emplace_back(*target, it->path().string());
    }
    std::sort(links.begin(), links.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    return links;
}

} // namespace

// COMn is /dev/ttyS<n-1>, the first on-board serial ports.
std::string DefaultDeviceForCom(int comNumber) {
    return "/dev/ttyS" + std::to_string(comNumber - 1);
}

const char* DefaultDeviceRule() {
    return "/dev/ttyS<n-1>";
}

const char* DevicePathExample() {
    return "/dev/ttyUSB0";
}

bool NamesLocalDevice(const std::string& name) {
    return !name.empty() && name.front() == '/';
}

const char* DeviceNameHint() {
    return "/dev/...";
}

const char* DeviceNameForm() {
    return "its full path (/dev/...)";
}

std::vector<DetectedPort> DiscoverSerialPorts(const std::string& sysRoot,
                                              const std::string& devRoot) {
    const fs::path sys(sysRoot);
    const fs::path dev(devRoot);
    std::vector<DetectedPort> ports;
    std::vector<fs::path> usbDevices; // each port's USB device folder, empty for none
    std::error_code error;
    for (fs::directory_iterator it(sys / "class" / "tty", error), end; !error && it != end;
         it.increment(error)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        std::error_code linkError;
        if (!fs::is_symlink(folder / "device", linkError))
            continue;
        if (!Exists(dev / name))
            continue;
        const std::vector<fs::path> chain = DeviceChain(folder / "device", sys);
        DetectedPort port;
        port.kernelName = name;
        port.devicePath = (dev / name).string();
        port.driver = Shown(DriverOf(chain));
        if (name.rfind("ttyS", 0) == 0 && !HasUart(folder, port.driver))
            continue;
        for (const fs::path& node : chain) {
            if (const auto latency = ReadAttribute(node / "latency_timer")) {
                port.latencyTimerMs = Shown(*latency);
                break;
            }
        }
        fs::path usbDevice;
        // The USB device is the nearest parent that carries a vendor ID.
        for (const fs::path& node : chain) {
            const auto vendor = ReadAttribute(node / "idVendor");
            if (!vendor)
                continue;
            port.vendorId = Shown(*vendor);
            port.productId = Shown(ReadAttribute(node / "idProduct").value_or(""));
            port.manufacturer = Shown(ReadAttribute(node / "manufacturer").value_or(""));
            port.product = Shown(ReadAttribute(node / "product").value_or(""));
            port.serialNumber = Shown(ReadAttribute(node / "serial").value_or(""));
            usbDevice = node;
            break;
        }
        ports.push_back(std::move(port));
        usbDevices.push_back(std::move(usbDevice));
    }

    // Two adapters of one kind on different USB devices get the same by-id name from udev (it
    // is made of the vendor, the model and the serial number, which most cheap chips leave
    // empty), and it leads to whichever was plugged in last. They are named by their sockets.
    const auto byId = StableLinks(dev, "by-id");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        for (std::size_t j = 0; j < ports.size(); ++j) {
            const DetectedPort& a = ports[i];
            const DetectedPort& b = ports[j];
            if (i == j || usbDevices[i].empty() || usbDevices[j].empty() ||
                usbDevices[i] == usbDevices[j])
                continue;
            if (a.vendorId != b.vendorId || a.productId != b.productId ||
                a.manufacturer != b.manufacturer || a.product != b.product ||
                a.serialNumber != b.serialNumber)
                continue;
            // The shared name is the link that leads to one of the two, where udev made one.
            std::string shared = "one by-id name";
            for (const auto& [target, link] : byId) {
                if (target == Canonical(a.devicePath) || target == Canonical(b.devicePath)) {
                    shared = link;
                    break;
                }
            }
            ports[i].sharedStableName = shared;
        }
    }

    // The by-id name stays with the adapter wherever it is plugged in; the by-path name stays
    // with the socket, which is still better than a number given in plug-in order.
    for (const char* kind : {"by-id", "by-path"}) {
        const auto links = StableLinks(dev, kind);
        for (DetectedPort& port : ports) {
            if (!port.stableName.empty() ||
                (!port.sharedStableName.empty() && std::string(kind) == "by-id"))
                continue;
            const auto node = Canonical(port.devicePath);
            for (const auto& [target, link] : links) {
                if (node && target == *node) {
                    port.stableName = link;
                    break;
                }
            }
        }
    }
    std::sort(ports.begin(), ports.end(), [](const DetectedPort& a, const DetectedPort& b) {
        return NaturalLess(a.kernelName, b.kernelName);
    });
    return ports;
}

const DetectedPort* FindDetectedPort(const std::string& path,
                                     const std::vector<DetectedPort>& detected) {
    const auto node = Canonical(path);
    if (!node)
        return nullptr;
    for (const DetectedPort& port : detected) {
        if (Canonical(port.devicePath) == node)
            return &port;
    }
    return nullptr;
}

std::string PathBelowDevRoot(const std::string& path, const std::string& devRoot) {
    const std::string dev = "/dev/";
    if (path.rfind(dev, 0) != 0)
        return path;
    return devRoot + "/" + path.substr(dev.size());
}

namespace {

// A pseudo-terminal's node (/dev/pts/N): a terminal the kernel does not list.
bool IsPseudoTerminal(const fs::path& node) {
    std::error_code error;
    return node.parent_path().filename() == "pts" && fs::is_character_file(node, error);
}

bool KernelTty(const fs::path& node, const std::string& sysRoot) {
    std::error_code error;
    return fs::exists(fs::path(sysRoot) / "class" / "tty" / node.filename(), error);
}

} // namespace

bool SerialDevicePresent(const std::string& path, const std::vector<DetectedPort>& detected,
                         const std::string& sysRoot) {
    const auto node = Canonical(path);
    if (!node)
        return false;
    if (FindDetectedPort(path, detected))
        return true;
    // A kernel tty that discovery left out has nothing behind it (a ttyS* without a UART).
    if (KernelTty(*node, sysRoot))
        return false;
    return IsPseudoTerminal(*node);
}

std::string NotASerialDevice(const std::string& path, const std::vector<DetectedPort>& detected,
                             const std::string& sysRoot) {
    const auto node = Canonical(path);
    if (!node || FindDetectedPort(path, detected) || KernelTty(*node, sysRoot) ||
        IsPseudoTerminal(*node))
        return {};
    std::error_code error;
    switch (fs::status(*node, error).type()) {
    case fs::file_type::directory:
        return "a folder";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::regular:
        return "a regular file";
    case fs::file_type::character:
        return "a character device that is no terminal";
    default:
        return {};
    }
}

} // namespace cd
