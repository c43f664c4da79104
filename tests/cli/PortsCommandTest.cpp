/*
 * Runs the `ports` command in-process through cli::Run and compares its text and JSON output with
 * what a made-up device tree and settings file should give. The fixture builds the tree, a test
 * then writes its own settings file, and run() adds the options that point the command at the
 * tree. Output collects in two string streams that live as long as the test, so a test that runs
 * the command twice empties them in between. The scripted device is handed to the command too, and
 * several tests check that its list of opened paths stays empty, since listing ports must not open
 * one.
 */
#include "cli/Counterctl.h"
#include "tests/support/FakeDeviceTree.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace cd::cli {
namespace {

using test::FakeDeviceTree;
using test::ScriptedDevice;
using test::VirtualClock;

// Starts with a slash because it is appended directly to tree.dev(), both to create the link and
// to name it in a settings file.
const char* const kById = "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// `counterctl ports` on a made-up device tree: an FTDI adapter with its by-id link, an ACM
// device without one, ttyS0 with a UART and ttyS1 without.
struct Ports : ::testing::Test {
    Ports() {
        tree.usbTty("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1", "0403", "6001", "FTDI",
                    "FT232R USB UART", "A50285BI", "ftdi_sio", true);
        // The target is relative to the link's own folder: from dev/serial/by-id two steps up lead
        // back to dev, where ttyUSB0 is.
        tree.link(tree.dev() + kById, "../../ttyUSB0");
        // Product and serial number are empty here, so the description must leave them out without
        // stray commas: "Arduino, 2341:0043, cdc_acm".
        tree.usbTty("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-2", "2341", "0043", "Arduino", "",
                    "", "cdc_acm", false);
        tree.tty("ttyS0", "pnp0/00:00", "pnp", "serial");
        tree.write(tree.sys() + "/class/tty/ttyS0/type", "4\n");
        tree.tty("ttyS1", "platform/serial8250", "platform", "serial8250");
        // ttyS0 and ttyS1 differ in this type value, 4 against 0, and the expected listings
        // contain ttyS0 but not ttyS1.
        tree.write(tree.sys() + "/class/tty/ttyS1/type", "0\n");
    }

    // The ".." is not resolved by the command, so expected output holds the path as
    // <root>/dev/../counter-display.INI.
    std::string ini() const { return tree.dev() + "/../counter-display.INI"; }

    int run(std::vector<std::string> args) {
        // One root is given as a separate word and the other after an equals sign, so each run
        // covers both ways of writing an option. They go at the end, so a test whose last word
        // must stay last has to call cli::Run itself.
        args.insert(args.end(), {"--sys-root", tree.sys(), "--dev-root=" + tree.dev()});
        return cli::Run(args, device, clock, out, err);
    }
    // The output with the tree's folder written as <root>.
    std::string shown() const {
        std::string text = out.str();
        // Cuts the four characters of "/dev" off the end, which relies on dev() ending in exactly
        // that.
        const std::string root = tree.dev().substr(0, tree.dev().size() - 4);
        // Each search starts again from the beginning, and the loop ends because the replacement
        // does not contain the root. An empty root would be found at position 0 for ever.
        for (std::size_t at; (at = text.find(root)) != std::string::npos;)
            text.replace(at, root.size(), "<root>");
        return text;
    }

    FakeDeviceTree tree;
    VirtualClock clock;
    // Built from clock, so clock has to be declared above it: members are constructed in order of
    // declaration.
    ScriptedDevice device{clock};
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(Ports, ListsTheDevicesAndTheMappingOfEachCom) {
    // Covers each kind of mapping: COM2 names a by-id link, COM3 a plain device, COM4 a link that
    // does not exist, and the rest have no entry. COM3 says /dev/ttyACM0, yet it must match
    // <root>/dev/ttyACM0, so names under /dev are looked up below the given dev root.
    tree.write(ini(), "[Sign]\ncomport=2\n[Ports]\nCOM2=" + tree.dev() + kById +
                          "\nCOM3=/dev/ttyACM0\nCOM4=/dev/serial/by-id/usb-gone\n");
    EXPECT_EQ(run({"ports", "--ini", ini()}), kExitOk) << err.str();
    // A device with a by-id link is listed under that link, with its kernel name moved to the
    // detail line; the others go by their device path. A COM port without an entry falls back to
    // ttyS of its number less one, so COM5 is /dev/ttyS4, and is marked "default". The mapping
    // shows names as the settings spell them, hence /dev/ttyACM0 without the root.
    EXPECT_EQ(shown(), "Serial devices present:\n"
                       "  <root>/dev/ttyACM0  COM3\n"
                       "      Arduino, 2341:0043, cdc_acm\n"
                       "  <root>/dev/ttyS0  COM1\n"
                       "      serial\n"
                       "  <root>/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  "
                       "COM2\n"
                       "      ttyUSB0: FTDI FT232R USB UART, serial A50285BI, 0403:6001, ftdi_sio\n"
                       "COM ports (settings file <root>/dev/../counter-display.INI):\n"
                       "  COM1  /dev/ttyS0  present, default\n"
                       "  COM2  <root>/dev/serial/by-id/"
                       "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0  present\n"
                       "  COM3  /dev/ttyACM0  present\n"
                       "  COM4  /dev/serial/by-id/usb-gone  not present\n"
                       "  COM5  /dev/ttyS4  not present, default\n"
                       "  COM6  /dev/ttyS5  not present, default\n"
                       "  COM7  /dev/ttyS6  not present, default\n"
                       "  COM8  /dev/ttyS7  not present, default\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(device.openedPaths.empty());
}

TEST_F(Ports, JsonForScripts) {
    // Only COM2 is mapped this time, so COM3 falls back to /dev/ttyS2 and the com_ports list of
    // ttyACM0 must be empty.
    tree.write(ini(), "[Ports]\nCOM2=" + tree.dev() + kById + "\n");
    EXPECT_EQ(run({"ports", "--json", "--ini=" + ini()}), kExitOk) << err.str();
    const std::string dev = "<root>/dev";
    // The whole document is compared, so key order counts as well. Unknown values are empty
    // strings rather than missing keys, and "mapped":false takes the place of the word "default"
    // in the text.
    EXPECT_EQ(
        shown(),
        "{\"settings_file\":\"<root>/dev/../counter-display.INI\",\"devices\":["
        "{\"name\":\"<root>/dev/ttyACM0\",\"device\":\"<root>/dev/ttyACM0\",\"stable_name\":\"\","
        "\"kernel_name\":\"ttyACM0\",\"description\":\"Arduino, 2341:0043, cdc_acm\","
        "\"manufacturer\":\"Arduino\",\"product\":\"\",\"serial_number\":\"\",\"vendor_id\":"
        "\"2341\",\"product_id\":\"0043\",\"driver\":\"cdc_acm\",\"latency_timer_ms\":\"\","
        "\"shares_by_id\":\"\",\"com_ports\":[]},"
        "{\"name\":\"<root>/dev/ttyS0\",\"device\":\"<root>/dev/ttyS0\",\"stable_name\":\"\","
        "\"kernel_name\":\"ttyS0\",\"description\":\"serial\",\"manufacturer\":\"\",\"product\":"
        "\"\",\"serial_number\":\"\",\"vendor_id\":\"\",\"product_id\":\"\",\"driver\":"
        "\"serial\",\"latency_timer_ms\":\"\",\"shares_by_id\":\"\",\"com_ports\":[\"COM1\"]},"
        "{\"name\":\"<root>/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\","
        "\"device\":\"<root>/dev/ttyUSB0\",\"stable_name\":\"<root>/dev/serial/by-id/"
        "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\",\"kernel_name\":\"ttyUSB0\","
        "\"description\":\"FTDI FT232R USB UART, serial A50285BI, 0403:6001, ftdi_sio\","
        "\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB UART\",\"serial_number\":"
        "\"A50285BI\",\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"driver\":\"ftdi_sio\","
        "\"latency_timer_ms\":\"\",\"shares_by_id\":\"\",\"com_ports\":[\"COM2\"]}],"
        "\"com_ports\":["
        "{\"com\":\"COM1\",\"device\":\"/dev/ttyS0\",\"mapped\":false,\"present\":true},"
        "{\"com\":\"COM2\",\"device\":\"<root>/dev/serial/by-id/"
        "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\",\"mapped\":true,\"present\":true},"
        "{\"com\":\"COM3\",\"device\":\"/dev/ttyS2\",\"mapped\":false,\"present\":false},"
        "{\"com\":\"COM4\",\"device\":\"/dev/ttyS3\",\"mapped\":false,\"present\":false},"
        "{\"com\":\"COM5\",\"device\":\"/dev/ttyS4\",\"mapped\":false,\"present\":false},"
        "{\"com\":\"COM6\",\"device\":\"/dev/ttyS5\",\"mapped\":false,\"present\":false},"
        "{\"com\":\"COM7\",\"device\":\"/dev/ttyS6\",\"mapped\":false,\"present\":false},"
        "{\"com\":\"COM8\",\"device\":\"/dev/ttyS7\",\"mapped\":false,\"present\":false}]}\n");
}

// Two adapters of one kind share their by-id name: each is listed by its USB socket, with the
// reason, and an FTDI chip with its latency timer.
TEST_F(Ports, TwoAdaptersOfOneKindAreListedByTheirSocketsWithTheLatencyTimer) {
    for (const char* n : {"1", "2"}) {
        // ttyUSB1 sits in socket 5 and ttyUSB2 in socket 6. The by-path links below must use the
        // same numbers, as the expected names are built from them.
        tree.usbTty(std::string("ttyUSB") + n,
                    std::string("pci0000:00/0000:00:14.0/usb1/1-") + (n[0] == '1' ? "5" : "6"),
                    "067b", "2303", "Prolific", "USB-Serial Controller", "", "pl2303", true);
        tree.link(tree.dev() + "/serial/by-path/pci-0000:00:14.0-usb-0:" +
                      (n[0] == '1' ? "5" : "6") + ":1.0-port0",
                  std::string("../../ttyUSB") + n);
    }
    // A link has one target, so the shared name can lead to ttyUSB2 only. Even so, ttyUSB2 must
    // not be listed by it, because the name does not tell the two adapters apart.
    tree.link(tree.dev() + "/serial/by-id/usb-Prolific_USB-Serial_Controller-if00-port0",
              "../../ttyUSB2");
    // Belongs to the FTDI adapter from the fixture, so the path must repeat the USB position given
    // there, 1-1, followed by its interface folder 1-1:1.0.
    tree.write(tree.sys() + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/"
                            "latency_timer",
               "16\n");
    tree.write(ini(), "[Sign]\ncomport=1\n");
    EXPECT_EQ(run({"ports", "--ini", ini()}), kExitOk) << err.str();
    const std::string text = shown();
    EXPECT_NE(text.find("      ttyUSB0: FTDI FT232R USB UART, serial A50285BI, 0403:6001, "
                        "ftdi_sio, latency timer 16 ms\n"),
              std::string::npos)
        << text;
    // Name line and detail line are searched for as one string, which proves that each socket is
    // paired with the right ttyUSB number.
    for (const char* n : {"1", "2"})
        EXPECT_NE(text.find(std::string("  <root>/dev/serial/by-path/pci-0000:00:14.0-usb-0:") +
                            (n[0] == '1' ? "5" : "6") +
                            ":1.0-port0\n"
                            "      ttyUSB" +
                            n +
                            ": by its USB socket, as another adapter has the same by-id name, "
                            "Prolific USB-Serial Controller, 067b:2303, pl2303\n"),
                  std::string::npos)
            << text;
}

TEST_F(Ports, NetworkMappingsAreShownWithoutBeingProbed) {
    // COM2 and COM3 are well formed, the latter with an IPv6 address in brackets. COM4 lacks the
    // port number, which is reported on its own line while the command still succeeds.
    tree.write(ini(), "[Ports]\nCOM2=tcp://10.1.2.3:4001\nCOM3=rfc2217://[fd00::7]:2001\n"
                      "COM4=tcp://bus.local\n");
    EXPECT_EQ(run({"ports", "--ini", ini()}), kExitOk) << err.str();
    const std::string text = out.str();
    EXPECT_NE(text.find("  COM2  tcp://10.1.2.3:4001  network port, raw TCP\n"
                        "  COM3  rfc2217://[fd00::7]:2001  network port, RFC 2217\n"
                        "  COM4  tcp://bus.local  malformed network port name (tcp://HOST:PORT "
                        "or rfc2217://HOST:PORT)\n"),
              std::string::npos)
        << text;
    out.str("");
    EXPECT_EQ(run({"ports", "--json", "--ini", ini()}), kExitOk);
    // "present" is null, neither true nor false, because nothing was tried; "network" then carries
    // the kind, or "malformed".
    EXPECT_NE(out.str().find(R"({"com":"COM2","device":"tcp://10.1.2.3:4001","mapped":true,)"
                             R"("present":null,"network":"raw"},)"
                             R"({"com":"COM3","device":"rfc2217://[fd00::7]:2001","mapped":true,)"
                             R"("present":null,"network":"rfc2217"},)"
                             R"({"com":"COM4","device":"tcp://bus.local","mapped":true,)"
                             R"("present":null,"network":"malformed"},)"),
              std::string::npos)
        << out.str();
    EXPECT_TRUE(device.openedPaths.empty());
}

// A settings value is the user's own text: it reaches the terminal escaped, and JSON stays JSON.
TEST_F(Ports, SettingsValuesCannotDriveTheTerminalNorBreakTheJson) {
    // The value holds an escape character, a quote, a backslash and the byte FF, which is not
    // valid UTF-8 on its own.
    tree.write(ini(), "[Ports]\nCOM1=/dev/\x1b[2J\"x\\\xff\n");
    EXPECT_EQ(run({"ports", "--ini", ini()}), kExitOk);
    // In text only the two unprintable bytes are rewritten, as \x1B and \xFF. The quote and the
    // backslash stay as they are, so the value's own backslash stands right before \xFF.
    EXPECT_NE(out.str().find("  COM1  /dev/\\x1B[2J\"x\\\\xFF  not present\n"), std::string::npos)
        << out.str();
    out.str("");
    EXPECT_EQ(run({"ports", "--json", "--ini", ini()}), kExitOk);
    EXPECT_NE(out.str().find(R"({"com":"COM1","device":"/dev/\u001b[2J\"x\\\u00ff",)"),
              std::string::npos)
        << out.str();
}

// Present means a serial device: a file of another kind that a COM port names says what it is.
TEST_F(Ports, FilesThatAreNoSerialDeviceSayWhatTheyAre) {
    const std::string root = tree.dev().substr(0, tree.dev().size() - 4);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(root + "/folder");
    // These links lead to the machine's real devices, since making device nodes needs privileges.
    // The settings below say /dev/zero and /dev/null, which are looked up in the made-up dev
    // folder and so find the links.
    tree.link(tree.dev() + "/zero", "/dev/zero");
    tree.link(tree.dev() + "/null", "/dev/null");
    // COM5 names the settings file itself, a regular file that is certain to exist. COM6 is left
    // out to show that a missing file is still plainly "not present".
    tree.write(ini(), "[Ports]\nCOM1=" + root + "/fifo\nCOM2=/dev/zero\nCOM3=/dev/null\nCOM4=" +
                          root + "/folder\nCOM5=" + ini() + "\n");
    EXPECT_EQ(run({"ports", "--ini", ini()}), kExitOk) << err.str();
    EXPECT_NE(shown().find("  COM1  <root>/fifo  not a serial device: a FIFO\n"
                           "  COM2  /dev/zero  not a serial device: a character device that is no "
                           "terminal\n"
                           "  COM3  /dev/null  not a serial device: a character device that is no "
                           "terminal\n"
                           "  COM4  <root>/folder  not a serial device: a folder\n"
                           "  COM5  <root>/dev/../counter-display.INI  not a serial device: a "
                           "regular file\n"
                           "  COM6  /dev/ttyS5  not present, default\n"),
              std::string::npos)
        << shown();
    out.str("");
    EXPECT_EQ(run({"ports", "--json", "--ini", ini()}), kExitOk);
    // In JSON such a file counts as not present, and "not_serial" gives the reason that the text
    // prints.
    EXPECT_NE(shown().find(R"({"com":"COM1","device":"<root>/fifo","mapped":true,)"
                           R"("present":false,"not_serial":"a FIFO"},)"
                           R"({"com":"COM2","device":"/dev/zero","mapped":true,)"
                           R"("present":false,"not_serial":"a character device that is no )"
                           R"(terminal"},)"),
              std::string::npos)
        << shown();
    EXPECT_TRUE(device.openedPaths.empty());
}

TEST_F(Ports, NothingPresentAndNoSettingsFile) {
    FakeDeviceTree empty;
    // Calls cli::Run with its own roots, because run() would add those of the fixture's filled
    // tree.
    const std::vector<std::string> args = {"ports",      "--ini",     empty.dev() + "/none.INI",
                                           "--sys-root", empty.sys(), "--dev-root",
                                           empty.dev()};
    // A settings file that does not exist is no error: every COM port gets its default, down to
    // COM8.
    EXPECT_EQ(cli::Run(args, device, clock, out, err), kExitOk);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n')), "Serial devices present: none");
    EXPECT_NE(out.str().find("  COM8  /dev/ttyS7  not present, default\n"), std::string::npos);
}

TEST_F(Ports, RefusesOtherArguments) {
    EXPECT_EQ(run({"ports", "05"}), kExitUsage);
    EXPECT_EQ(err.str(), "counterctl: 'ports' takes --json and --ini FILE only, see --help\n");
    err.str("");
    // Bypasses run(), whose added options would follow --ini, so that it would no longer be the
    // last word.
    EXPECT_EQ(cli::Run({"ports", "--ini"}, device, clock, out, err), kExitUsage);
    EXPECT_EQ(err.str(), "counterctl: --ini needs a value, see --help\n");
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace cd::cli
