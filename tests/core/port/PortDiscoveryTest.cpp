/*
 * Runs serial port discovery against made-up sysfs and /dev trees and compares the result with
 * text written out in tables. In the first table a row's function fills a FakeDeviceTree,
 * DiscoverSerialPorts reads its two roots, and Line turns each port into one string, so names,
 * description and order are checked together. The second table uses one fixed tree and asks about
 * a single path per row, passing the list just discovered to SerialDevicePresent and
 * NotASerialDevice. In both, the tree must be finished before discovery runs, since later changes
 * would not be in the list.
 */
#include "core/port/PortDiscovery.h"

#include "tests/support/FakeDeviceTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace cd::test {
namespace {

// Device paths relative to <sys>/devices. The two end in different sockets, 1-1 and 1-2, so a row
// can hold both adapters without their directories colliding.
const char* const kFtdiUsb = "pci0000:00/0000:00:14.0/usb1/1-1";
const char* const kArduinoUsb = "pci0000:00/0000:00:14.0/usb1/1-2";

// Makes the adapter but no link under /dev/serial, so a row that expects a stable name has to add
// the link itself.
void AddFtdi(FakeDeviceTree& tree) {
    tree.usbTty("ttyUSB0", kFtdiUsb, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                "ftdi_sio", true);
}

struct DiscoveryRow {
    const char* name;
    std::function<void(FakeDeviceTree&)> build;
    // One line per port: kernel name | node | stable name | description; "<dev>" is the tree's.
    std::vector<std::string> expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing row would be shown as raw bytes.
void PrintTo(const DiscoveryRow& row, std::ostream* os) {
    *os << row.name;
}

std::string Line(const DetectedPort& port, const std::string& dev) {
    // A port without a stable name leaves that field empty, which shows as two spaces between the
    // bars: "ttyS0 | <dev>/ttyS0 |  | serial".
    std::string text = port.kernelName + " | " + port.devicePath + " | " + port.stableName + " | " +
                       port.description();
    // The search starts again from the front after each replacement. It ends because the
    // replacement does not contain the tree's path; an empty dev would match for ever.
    for (std::size_t at; (at = text.find(dev)) != std::string::npos;)
        text.replace(at, dev.size(), "<dev>");
    return text;
}

class Discovery : public ::testing::TestWithParam<DiscoveryRow> {};

TEST_P(Discovery, ListsTheSerialDevicesPresent) {
    FakeDeviceTree tree;
    GetParam().build(tree);
    std::vector<std::string> lines;
    for (const DetectedPort& port : DiscoverSerialPorts(tree.sys(), tree.dev()))
        lines.push_back(Line(port, tree.dev()));
    // Comparing whole vectors also fails on an extra port, a missing one or a different order.
    EXPECT_EQ(lines, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Discovery,
    ::testing::Values(
        DiscoveryRow{"ByIdLinkToUsbAdapter",
                     [](FakeDeviceTree& t) {
                         AddFtdi(t);
                         // Both kinds of link exist here and the expected stable name is the by-id
                         // one, so this link checks the preference. The target is relative to the
                         // link's own directory: two levels up from serial/by-path is the tree's
                         // /dev.
                         t.link(t.dev() + "/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                                "../../ttyUSB0");
                         t.link(t.dev() +
                                    "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                "../../ttyUSB0");
                     },
                     {"ttyUSB0 | <dev>/ttyUSB0 | "
                      "<dev>/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 | "
                      "FTDI FT232R USB UART, serial A50285BI, 0403:6001, ftdi_sio"}},
        // No by-id link (an adapter without a serial number): the socket's name is next best.
        DiscoveryRow{
            "AcmDeviceWithOnlyAPathName",
            [](FakeDeviceTree& t) {
                // Product and serial are empty, and the expected description leaves them out with
                // their separators: the maker is followed directly by 2341:0043.
                t.usbTty("ttyACM0", kArduinoUsb, "2341", "0043", "Arduino (www.arduino.cc)", "", "",
                         "cdc_acm", false);
                t.link(t.dev() + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", "../../ttyACM0");
            },
            {"ttyACM0 | <dev>/ttyACM0 | <dev>/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0 | "
             "Arduino (www.arduino.cc), 2341:0043, cdc_acm"}},
        // ttyS0 has a 16550A behind it, reached through the newer kernels' serial-base port
        // device; ttyS1 was probed and found empty; ttyS2 is an older kernel's placeholder.
        DiscoveryRow{"TtySOnlyWithAUart",
                     [](FakeDeviceTree& t) {
                         // The tty's nearest driver is "port" and the one above it "ctrl", both on
                         // the serial-base bus. The expected description is "serial", bound two
                         // levels above the port device, so the lookup has to climb past the
                         // serial-base levels.
                         t.tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
                         t.bindDriver("pnp0/00:00/00:00:0", "serial-base", "ctrl");
                         t.bindDriver("pnp0/00:00", "pnp", "serial");
                         t.write(t.sys() + "/class/tty/ttyS0/type", "4\n");
                         t.tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1",
                               "serial-base", "port");
                         t.bindDriver("platform/serial8250", "platform", "serial8250");
                         t.write(t.sys() + "/class/tty/ttyS1/type", "0\n");
                         // This one is to be left out by its bus and driver, as the row writes no
                         // type for it, unlike for the two before.
                         t.tty("ttyS2", "platform/serial8250-old", "platform", "serial8250");
                     },
                     {"ttyS0 | <dev>/ttyS0 |  | serial"}},
        // Two adapters without a serial number of their own: udev gives both the one by-id
        // name, which leads to the one plugged in last. Each is offered by its socket, and says
        // why; an FTDI chip shows its latency timer.
        DiscoveryRow{
            "TwoAdaptersOfOneKind",
            [](FakeDeviceTree& t) {
                for (const char* n : {"0", "1"}) {
                    // The same digit goes into the device path and the by-path link: ttyUSB0 sits
                    // in socket 3 and ttyUSB1 in socket 4.
                    const std::string usb =
                        std::string("pci0000:00/0000:00:14.0/usb1/1-") + (n[0] == '0' ? "3" : "4");
                    t.usbTty(std::string("ttyUSB") + n, usb, "1a86", "7523", "", "USB Serial", "",
                             "ch341", true);
                    t.link(t.dev() + "/serial/by-path/pci-0000:00:14.0-usb-0:" +
                               (n[0] == '0' ? "3" : "4") + ":1.0-port0",
                           std::string("../../ttyUSB") + n);
                }
                // One link for two like adapters. Although it resolves to ttyUSB1, that port too
                // is expected under its by-path name, because the by-id name could move to the
                // other adapter.
                t.link(t.dev() + "/serial/by-id/usb-1a86_USB_Serial-if00-port0", "../../ttyUSB1");
                // A third adapter of another kind, with no link at all: its stable name stays
                // empty and it must not get the remark about a shared by-id name.
                t.usbTty("ttyUSB2", kFtdiUsb, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                         "ftdi_sio", true);
                // The file lies in the port's own directory below the USB interface. Its trailing
                // newline must not reach the description, which ends in "latency timer 16 ms".
                t.write(t.sys() + "/devices/" + kFtdiUsb + "/1-1:1.0/ttyUSB2/latency_timer",
                        "16\n");
            },
            {"ttyUSB0 | <dev>/ttyUSB0 | <dev>/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0 | "
             "by its USB socket, as another adapter has the same by-id name, USB Serial, "
             "1a86:7523, "
             "ch341",
             "ttyUSB1 | <dev>/ttyUSB1 | <dev>/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0 | "
             "by its USB socket, as another adapter has the same by-id name, USB Serial, "
             "1a86:7523, "
             "ch341",
             "ttyUSB2 | <dev>/ttyUSB2 |  | FTDI FT232R USB UART, serial A50285BI, 0403:6001, "
             "ftdi_sio, latency timer 16 ms"}},
        // The ports of one chip with several (one USB device) are no two adapters: they keep
        // their by-id names, which differ by interface.
        DiscoveryRow{
            "PortsOfOneChip",
            [](FakeDeviceTree& t) {
                t.usbTty("ttyUSB0", kFtdiUsb, "0403", "6011", "FTDI", "Quad RS232-HS", "",
                         "ftdi_sio", true);
                // The second port hangs on interface 1.1 of the same USB device and is given no
                // ids or strings here. Its expected description still has them, so they must come
                // from the device directory both interfaces share.
                t.tty("ttyUSB1", std::string(kFtdiUsb) + "/1-1:1.1/ttyUSB1", "usb-serial",
                      "ftdi_sio");
                t.link(t.dev() + "/serial/by-id/usb-FTDI_Quad_RS232-HS-if00-port0",
                       "../../ttyUSB0");
                t.link(t.dev() + "/serial/by-id/usb-FTDI_Quad_RS232-HS-if01-port0",
                       "../../ttyUSB1");
            },
            {"ttyUSB0 | <dev>/ttyUSB0 | <dev>/serial/by-id/usb-FTDI_Quad_RS232-HS-if00-port0 | "
             "FTDI Quad RS232-HS, 0403:6011, ftdi_sio",
             "ttyUSB1 | <dev>/ttyUSB1 | <dev>/serial/by-id/usb-FTDI_Quad_RS232-HS-if01-port0 | "
             "FTDI Quad RS232-HS, 0403:6011, ftdi_sio"}},
        DiscoveryRow{"NothingAtAll", [](FakeDeviceTree&) {}, {}},
        // Consoles and the pty master have no device behind them; a tty without a node in /dev
        // cannot be opened.
        DiscoveryRow{"NoSerialDevice",
                     [](FakeDeviceTree& t) {
                         for (const char* name : {"tty0", "console", "ptmx"}) {
                             t.write(t.sys() + "/class/tty/" + name + "/dev", "4:0\n");
                             t.node(name);
                         }
                         AddFtdi(t);
                         // Removed after the adapter is built, so sysfs still lists ttyUSB0 while
                         // its node is gone.
                         std::filesystem::remove(t.dev() + "/ttyUSB0");
                     },
                     {}},
        // The link of an adapter that was pulled out is left behind for a moment; it names
        // nothing, and the adapter still there keeps its own name.
        DiscoveryRow{
            "DanglingByIdLink",
            [](FakeDeviceTree& t) {
                AddFtdi(t);
                // No ttyUSB1 is made in this row, so the link leads nowhere.
                t.link(t.dev() + "/serial/by-id/usb-Prolific_gone-if00-port0", "../../ttyUSB1");
                t.link(t.dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                       "../../ttyUSB0");
            },
            {"ttyUSB0 | <dev>/ttyUSB0 | "
             "<dev>/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 | "
             "FTDI FT232R USB UART, serial A50285BI, 0403:6001, ftdi_sio"}},
        // A device's own strings may hold anything, terminal escapes too.
        DiscoveryRow{
            "ControlBytesInDescriptorStrings",
            [](FakeDeviceTree& t) {
                t.usbTty("ttyACM0", kArduinoUsb, "1234", "abcd", "Evil\x1b[2J", "Caf\xc3\xa9",
                         "0\x07", "cdc_acm", false);
            },
            {"ttyACM0 | <dev>/ttyACM0 |  | Evil?[2J Caf??, serial 0?, 1234:abcd, cdc_acm"}},
        DiscoveryRow{"SeveralInNaturalOrder",
                     [](FakeDeviceTree& t) {
                         // Made with 10 before 2, but expected as ttyS2, ttyS10. Plain text order
                         // would put ttyS10 first, so the digits have to be compared as a number.
                         for (const char* n : {"10", "2"}) {
                             const std::string name = std::string("ttyS") + n;
                             t.tty(name, "pnp0/00:0" + std::string(n), "pnp", "serial");
                             t.write(t.sys() + "/class/tty/" + name + "/type", "4\n");
                         }
                         AddFtdi(t);
                         // With maker, product and serial all empty, the description starts at the
                         // ids.
                         t.usbTty("ttyACM0", kArduinoUsb, "2341", "0043", "", "", "", "cdc_acm",
                                  false);
                         t.link(t.dev() + "/serial/by-id/usb-FTDI_A50285BI-if00-port0",
                                "../../ttyUSB0");
                         t.link(t.dev() + "/serial/by-id/usb-Arduino_0043-if00", "../../ttyACM0");
                     },
                     {"ttyACM0 | <dev>/ttyACM0 | <dev>/serial/by-id/usb-Arduino_0043-if00 | "
                      "2341:0043, cdc_acm",
                      "ttyS2 | <dev>/ttyS2 |  | serial", "ttyS10 | <dev>/ttyS10 |  | serial",
                      "ttyUSB0 | <dev>/ttyUSB0 | <dev>/serial/by-id/usb-FTDI_A50285BI-if00-port0 | "
                      "FTDI FT232R USB UART, serial A50285BI, 0403:6001, ftdi_sio"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Roots that do not exist must give an empty list; an exception would fail the test.
TEST(Discovery, MissingRootsGiveNothing) {
    EXPECT_TRUE(DiscoverSerialPorts("/nonexistent/sys", "/nonexistent/dev").empty());
}

struct PresenceRow {
    const char* name;
    const char* path; // below the tree's <dev>
    bool present;
    // Stays empty for ports that are present, and also for a path where nothing is found and for a
    // ttyS without a UART.
    const char* notSerial = ""; // what it is when it is there but no serial device
};

void PrintTo(const PresenceRow& row, std::ostream* os) {
    *os << row.name;
}

class Presence : public ::testing::TestWithParam<PresenceRow> {};

// The whole tree is built anew for each row and then asked about one path, so anything added here
// is seen by the other rows too.
TEST_P(Presence, OfAMappedDevice) {
    FakeDeviceTree tree;
    AddFtdi(tree);
    tree.link(tree.dev() + "/serial/by-id/usb-FTDI-if00-port0", "../../ttyUSB0");
    tree.link(tree.dev() + "/serial/by-id/usb-gone-if00-port0", "../../ttyUSB1");
    tree.tty("ttyS1", "platform/serial8250/tty", "platform", "serial8250");
    tree.write(tree.sys() + "/class/tty/ttyS1/type", "0\n");
    // A pseudo-terminal, as the board simulator gives, and things that are no terminal.
    const int pty = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(pty, 0);
    // The slave side cannot be opened until grantpt and unlockpt have run on the master.
    ASSERT_EQ(::grantpt(pty), 0);
    ASSERT_EQ(::unlockpt(pty), 0);
    // The link leaves the tree for the real slave. Its node lasts only while the master is open,
    // so the master is closed after the checks.
    tree.link(tree.dev() + "/sim", ::ptsname(pty));
    // The name looks like a pseudo-terminal's but the node is expected to be reported as a regular
    // file, so a check by path alone would fail this row.
    tree.node("pts/3");
    ASSERT_EQ(::mkfifo((tree.dev() + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(tree.dev() + "/folder");
    // Links reach real character devices without the privilege that making device nodes takes.
    tree.link(tree.dev() + "/null", "/dev/null");
    tree.link(tree.dev() + "/zero", "/dev/zero");
    // Taken once the tree is complete; both checks below work from this same list.
    const auto detected = DiscoverSerialPorts(tree.sys(), tree.dev());
    const std::string path = tree.dev() + GetParam().path;
    EXPECT_EQ(SerialDevicePresent(path, detected, tree.sys()), GetParam().present);
    EXPECT_EQ(NotASerialDevice(path, detected, tree.sys()), GetParam().notSerial);
    ::close(pty);
}

// The names become part of the test names, so they must be unique and keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Paths, Presence,
    ::testing::Values(
        PresenceRow{"KernelName", "/ttyUSB0", true},
        PresenceRow{"StableName", "/serial/by-id/usb-FTDI-if00-port0", true},
        PresenceRow{"DanglingLink", "/serial/by-id/usb-gone-if00-port0", false},
        PresenceRow{"NoNode", "/ttyUSB5", false}, PresenceRow{"TtySWithoutUart", "/ttyS1", false},
        PresenceRow{"PseudoTerminal", "/sim", true},
        PresenceRow{"FileNamedLikeAPseudoTerminal", "/pts/3", false, "a regular file"},
        PresenceRow{"Fifo", "/fifo", false, "a FIFO"},
        PresenceRow{"Folder", "/folder", false, "a folder"},
        PresenceRow{"Null", "/null", false, "a character device that is no terminal"},
        PresenceRow{"Zero", "/zero", false, "a character device that is no terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd::test
