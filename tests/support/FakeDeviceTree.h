#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace cd::test {

// A made-up sysfs and /dev in a temporary folder, laid out as the kernel and udev lay out theirs:
// class/tty entries are links into devices/, `device` and `driver` are links, attributes are
// one-line files; device nodes are plain files (only their names and links matter here).
class FakeDeviceTree {
public:
    FakeDeviceTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "devtree-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(sys() + "/class/tty");
        std::filesystem::create_directories(dev());
    }
    ~FakeDeviceTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeDeviceTree(const FakeDeviceTree&) = delete;
    FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

    std::string sys() const { return root_ + "/sys"; }
    std::string dev() const { return root_ + "/dev"; }

    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    void link(const std::string& path, const std::string& target) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_symlink(target, path);
    }
    void node(const std::string& name) { write(dev() + "/" + name, ""); }

    // A tty whose device folder is `deviceFolder` (below <sys>/devices), served by `driver` of
    // bus `bus`, with its node in <dev>.
    void tty(const std::string& name, const std::string& deviceFolder, const std::string& bus,
             const std::string& driver) {
        const std::string device = sys() + "/devices/" + deviceFolder;
        const std::string ttyFolder = device + "/tty/" + name;
        std::filesystem::create_directories(ttyFolder);
        link(ttyFolder + "/device", "../..");
        link(sys() + "/class/tty/" + name, "../../devices/" + deviceFolder + "/tty/" + name);
        bindDriver(deviceFolder, bus, driver);
        node(name);
    }
    void bindDriver(const std::string& deviceFolder, const std::string& bus,
                    const std::string& driver) {
        const std::string device = sys() + "/devices/" + deviceFolder;
        std::filesystem::create_directories(sys() + "/bus/" + bus + "/drivers/" + driver);
        link(device + "/driver", sys() + "/bus/" + bus + "/drivers/" + driver);
        link(device + "/subsystem", sys() + "/bus/" + bus);
    }

    // A USB serial adapter: the USB device `usbFolder` with its descriptor strings, and its
    // first interface serving `name`.
    void usbTty(const std::string& name, const std::string& usbFolder, const std::string& vendor,
                const std::string& product, const std::string& manufacturer,
                const std::string& productName, const std::string& serial,
                const std::string& driver, bool viaUsbSerialPort) {
        const std::string usb = sys() + "/devices/" + usbFolder;
        write(usb + "/idVendor", vendor + "\n");
        write(usb + "/idProduct", product + "\n");
        if (!manufacturer.empty())
            write(usb + "/manufacturer", manufacturer + "\n");
        if (!productName.empty())
            write(usb + "/product", productName + "\n");
        if (!serial.empty())
            write(usb + "/serial", serial + "\n");
        const std::string usbName = std::filesystem::path(usbFolder).filename().string();
        const std::string interface = usbFolder + "/" + usbName + ":1.0";
        if (viaUsbSerialPort) {
            // ttyUSB: the usb-serial port device sits between the interface and the tty.
            bindDriver(interface, "usb", driver);
            tty(name, interface + "/" + name, "usb-serial", driver);
        } else {
            tty(name, interface, "usb", driver);
        }
    }

private:
    std::string root_;
};

} // namespace cd::test
