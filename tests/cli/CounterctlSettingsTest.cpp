// Where counterctl's port comes from on Linux: the desktop tool's settings file beside the
// program or in the user's folder, COUNTERCTL_PORT, and the Linux devices they name.
#include "CliFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace cd::cli {
namespace {

// ---- Where the port comes from: the desktop tool's settings file and COUNTERCTL_PORT ----

class TempFolder {
public:
    // mkdtemp replaces the six X characters in the buffer it is given and creates the folder, so
    // the pattern must be a writable string. Each object thus gets a folder of its own.
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "counterctl-test-XXXXXX").string();
        // The returned pointer leads into `pattern`, which ends with the constructor, so the text
        // is copied into path_.
        path_ = ::mkdtemp(pattern.data());
    }
    // Gives the owner full rights on the folder again before deleting it. The error_code forms are
    // used so that a failed clean-up does not throw out of the destructor.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // Writes `text` to `name` (folders made as needed) and gives its path.
    std::string write(const std::string& name, const std::string& text) const {
        // `name` has to be relative: joining an absolute path would discard the temporary folder.
        const auto path = std::filesystem::path(path_) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }
    // Only joins the names and creates nothing, so it also serves for paths that must not exist
    // yet.
    std::string at(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// One row of the port table: the settings and options going in, and the device path that must be
// opened. For the two pointers null and "" differ, as null leaves the thing out while "" sets it
// to empty text.
struct PortCase {
    const char* name;
    const char* besideIni; // counter-display.INI beside counterctl; null: none
    const char* variable;  // COUNTERCTL_PORT; null: unset
    // Placed before the command. "@named" stands for the path of named.INI, which is not known
    // until the test has made its folder.
    std::vector<std::string> options;
    const char* opened;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const PortCase& row, std::ostream* os) {
    *os << row.name;
}

class CliPort : public Cli, public ::testing::WithParamInterface<PortCase> {};

// Lays out a program folder for the row, runs "inc 05" with the row's options, and checks which
// path was opened and what was written.
TEST_P(CliPort, OpensTheDeviceTheSettingsAndTheVariableName) {
    TempFolder folder;
    ProcessContext context;
    context.programFolder = folder.at("bin");
    std::filesystem::create_directories(context.programFolder);
    // Without a file the folder still exists but is empty, which is the case of no settings at
    // all.
    if (GetParam().besideIni)
        folder.write("bin/counter-display.INI", GetParam().besideIni);
    // Written for every row, though only those with "--ini @named" should use it. Its COM3 differs
    // from the one in kMapped, so the path opened shows which file was read.
    folder.write("named.INI", "[Ports]\nCOM3=/dev/named-in-option\n");
    // An empty string passes this test and is set, which is how EmptyVariableIsUnset differs from
    // a row with null.
    if (GetParam().variable)
        context.portVariable = GetParam().variable;
    std::vector<std::string> args;
    for (const auto& option : GetParam().options)
        args.push_back(option == "@named" ? folder.at("named.INI") : option);
    args.insert(args.end(), {"inc", "05"});
    EXPECT_EQ(cli::Run(args, device, clock, out, err, context), kExitOk) << err.str();
    // Compares the whole list, so a second open or a try at another port would fail too.
    EXPECT_EQ(device.openedPaths, std::vector<std::string>{GetParam().opened});
    // The frame has to be the same for every row: the port's source changes where it goes, not
    // what is sent.
    EXPECT_EQ(device.written, "<STX><05><IN><ETX>");
}

// COM2 has no entry here, so it shows the fallback. The comport=2 under [Sign] must not become the
// default: without a port option the rows expect COM1, /dev/ttyUSB0, and not /dev/ttyS1.
constexpr const char* kMapped =
    "[Sign]\ncomport=2\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM3=/dev/serial/by-id/usb-adapter\n"
    "COM12=/dev/ttyUSB7\n";

// The rows fix the order of precedence: --port, then COUNTERCTL_PORT, then COM1. A COM name is
// looked up in [Ports] and otherwise becomes ttyS with the number less one, so COM2 gives
// /dev/ttyS1 and com256 gives /dev/ttyS255. With --port present the variable is not even checked,
// so COM0 in it does no harm.
INSTANTIATE_TEST_SUITE_P(
    Settings, CliPort,
    ::testing::Values(
        PortCase{"ComThroughPorts",
                 kMapped,
                 nullptr,
                 {"--port", "COM3"},
                 "/dev/serial/by-id/usb-adapter"},
        PortCase{"UnmappedComIsTtyS", kMapped, nullptr, {"--port=com2"}, "/dev/ttyS1"},
        PortCase{"DefaultIsComOneThroughPorts", kMapped, nullptr, {}, "/dev/ttyUSB0"},
        PortCase{"DefaultWithoutSettingsFile", nullptr, nullptr, {}, "/dev/ttyS0"},
        PortCase{"ByteOrderMarkBeforePorts",
                 "\xEF\xBB\xBF[Ports]\r\nCOM1=/dev/ttyUSB1\r\n",
                 nullptr,
                 {},
                 "/dev/ttyUSB1"},
        PortCase{"DevicePathAsGiven", kMapped, nullptr, {"--port", "/dev/ttyACM1"}, "/dev/ttyACM1"},
        // USB adapters land above COM8: any COMn goes through [Ports] as COM1..COM8 do.
        PortCase{"HighComThroughPorts", kMapped, nullptr, {"--port", "COM12"}, "/dev/ttyUSB7"},
        PortCase{"UnmappedHighComIsTtyS", kMapped, nullptr, {"--port", "com256"}, "/dev/ttyS255"},
        PortCase{
            "Win32DeviceFormAsGiven", kMapped, nullptr, {"--port", "\\\\.\\COM12"}, "\\\\.\\COM12"},
        PortCase{"IniOptionWinsOverTheFileBeside",
                 kMapped,
                 nullptr,
                 {"--ini", "@named", "--port", "COM3"},
                 "/dev/named-in-option"},
        PortCase{"MissingIniOptionFileMapsNothing",
                 kMapped,
                 nullptr,
                 {"--port", "COM3", "--ini=/nonexistent/counter-display.INI"},
                 "/dev/ttyS2"},
        PortCase{"VariableComThroughPorts", kMapped, "COM3", {}, "/dev/serial/by-id/usb-adapter"},
        PortCase{"VariableDevicePath", kMapped, "/dev/ttyACM0", {}, "/dev/ttyACM0"},
        PortCase{"EmptyVariableIsUnset", kMapped, "", {}, "/dev/ttyUSB0"},
        PortCase{"PortOptionWinsOverVariable", kMapped, "COM3", {"--port", "COM2"}, "/dev/ttyS1"},
        PortCase{
            "PortOptionWinsOverBadVariable", kMapped, "COM0", {"--port", "COM1"}, "/dev/ttyUSB0"}),
    [](const auto& info) { return std::string(info.param.name); });

// An installed counterctl sits in a folder the user cannot write, as the desktop tool does: both
// then use the user's own settings file.
TEST_F(Cli, InstalledCopyMapsThroughTheUsersSettingsFile) {
    TempFolder folder;
    ProcessContext context;
    context.programFolder = folder.at("usr/bin");
    // The folder has to be made before the mode 0555 takes its write permission away.
    std::filesystem::create_directories(context.programFolder);
    ::chmod(context.programFolder.c_str(), 0555);
    // Keeps the search for the user's file inside the temporary folder.
    context.settings.home = folder.at("home");
    folder.write("home/.config/counter-display/counter-display.INI",
                 "[Ports]\nCOM4=/dev/ttyUSB3\n");
    // No --ini is given and no file lies beside the program, so /dev/ttyUSB3 can only come from
    // the file under home; an unmapped COM4 would open /dev/ttyS3.
    EXPECT_EQ(cli::Run({"--port", "COM4", "reset", "01"}, device, clock, out, err, context),
              kExitOk);
    EXPECT_EQ(device.openedPaths, std::vector<std::string>{"/dev/ttyUSB3"});
}

// One network name comes from the variable, one from --port and one from a [Ports] entry. Each
// must arrive unchanged, with its upper-case scheme or its bracketed IPv6 address intact.
TEST_F(Cli, NetworkPortNamesGoToTheDeviceAsTheyAreFromEverySource) {
    TempFolder folder;
    const std::string ini =
        folder.write("counter-display.INI", "[Ports]\nCOM2=rfc2217://[::1]:2002\n");
    ProcessContext context;
    // Stays set for the next two runs as well, where --port has to win over it.
    context.portVariable = "tcp://bus-hall.local:4001";
    EXPECT_EQ(cli::Run({"inc", "01"}, device, clock, out, err, context), kExitOk) << err.str();
    EXPECT_EQ(cli::Run({"--port", "RFC2217://10.0.0.7:2001", "inc", "01"}, device, clock, out, err,
                       context),
              kExitOk);
    EXPECT_EQ(
        cli::Run({"--ini", ini, "--port", "COM2", "inc", "01"}, device, clock, out, err, context),
        kExitOk);
    // The device adds to its list over the three runs, so the order here is the order of the
    // calls.
    EXPECT_EQ(device.openedPaths,
              (std::vector<std::string>{"tcp://bus-hall.local:4001", "RFC2217://10.0.0.7:2001",
                                        "rfc2217://[::1]:2002"}));
}

// `make` puts something unreadable at the path it is given, and `reason` is the text expected in
// brackets in the message.
struct UnreadableCase {
    const char* name;
    void (*make)(const std::string& path);
    const char* reason;
};

void PrintTo(const UnreadableCase& row, std::ostream* os) {
    *os << row.name;
}

class CliUnreadableSettings : public Cli, public ::testing::WithParamInterface<UnreadableCase> {};

// A settings file that is there but cannot be read does not say which device COM2 is: nothing
// goes to the default device, which may be another one altogether.
TEST_P(CliUnreadableSettings, IsAnErrorAndNothingIsSent) {
    // Tries the same obstacle in two places, first as the file named by --ini and then as the file
    // beside the program, and ends with a port that needs no settings file.
    TempFolder folder;
    ProcessContext context;
    context.programFolder = folder.at("bin");
    std::filesystem::create_directories(context.programFolder);
    const std::string named = folder.at("named.INI");
    GetParam().make(named);
    const std::string message = std::string("counterctl: the settings file '") + named +
                                "' cannot be read (" + GetParam().reason + "); nothing was sent\n";
    // A bad file named on the command line is a usage error; the one found beside the program,
    // further down, gives kExitFailed.
    EXPECT_EQ(
        cli::Run({"--ini", named, "--port", "COM2", "inc", "01"}, device, clock, out, err, context),
        kExitUsage);
    EXPECT_EQ(err.str(), message);
    // The stream gathers text over several runs, so it is emptied before the next exact
    // comparison.
    err.str("");
    EXPECT_EQ(cli::Run({"ports", "--ini", named}, device, clock, out, err, context), kExitUsage);
    // The ports command sends nothing in any case, so its message ends before the semicolon.
    EXPECT_EQ(err.str(), message.substr(0, message.find(';')) + "\n");

    // The file in effect beside counterctl: the same message, for every command on a COM port.
    const std::string beside = folder.at("bin/counter-display.INI");
    GetParam().make(beside);
    const std::string besideMessage = std::string("counterctl: the settings file '") + beside +
                                      "' cannot be read (" + GetParam().reason +
                                      "); nothing was sent\n";
    // One command relies on the default port and the other names COM1. Both need [Ports], so both
    // must stop.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"inc", "01"}, {"--port", "COM1", "number", "00-03", "42"}}) {
        err.str("");
        EXPECT_EQ(cli::Run(args, device, clock, out, err, context), kExitFailed);
        EXPECT_EQ(err.str(), besideMessage);
    }
    // Covers all the runs so far, so none of them opened a port before giving up.
    EXPECT_TRUE(device.openedPaths.empty());
    EXPECT_EQ(device.written, "");

    // A port named outright needs no [Ports].
    EXPECT_EQ(cli::Run({"--port", "/dev/ttyACM1", "inc", "01"}, device, clock, out, err, context),
              kExitOk);
    // A single entry, because the refused runs above added nothing to the list.
    EXPECT_EQ(device.openedPaths, std::vector<std::string>{"/dev/ttyACM1"});
}

// The three kinds fail at different points: by size, by file type, and with the system's own error
// for a folder. A FIFO with no writer would block a plain open for reading.
INSTANTIATE_TEST_SUITE_P(
    Files, CliUnreadableSettings,
    ::testing::Values(
        UnreadableCase{"AboveTheSizeCap",
                       [](const std::string& path) {
                           // A usable COM2 entry comes first and the filler after it, so a reader
                           // that took only the start of the file would open /dev/ttyUSB0 instead
                           // of failing. The filler alone is 1048576 bytes, and the lines around
                           // it push the file over the cap.
                           std::ofstream(path) << "[Ports]\nCOM2=/dev/ttyUSB0\n"
                                               << std::string(1024 * 1024, ';') << "\n";
                       },
                       "larger than 1048576 bytes"},
        UnreadableCase{"Fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
                       "not a regular file"},
        UnreadableCase{"Folder",
                       [](const std::string& path) { std::filesystem::create_directory(path); },
                       "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// No --port is given, so the variable is used and has to be valid. The name lacks its /dev/ and is
// refused, and the message says that it came from COUNTERCTL_PORT, since the user did not type it
// on this command line.
TEST_F(Cli, BadPortVariableIsRefusedAndNamed) {
    ProcessContext context;
    context.portVariable = "ttyUSB0";
    EXPECT_EQ(cli::Run({"inc", "05"}, device, clock, out, err, context), kExitUsage);
    EXPECT_EQ(err.str(), "counterctl: bad port 'ttyUSB0' in COUNTERCTL_PORT: COM1..COM256, a "
                         "device path such as /dev/ttyUSB0, or a network port (tcp://HOST:PORT, "
                         "rfc2217://HOST:PORT)\n");
    EXPECT_TRUE(device.openedPaths.empty());
}

// Runs help twice, first with the file beside the program and no variable, then with --ini and the
// variable set, and looks for the settings path and port in each.
TEST_F(Cli, HelpNamesTheSettingsFileAndTheDefaultPortInEffect) {
    TempFolder folder;
    ProcessContext context;
    context.programFolder = folder.at("bin");
    std::filesystem::create_directories(context.programFolder);
    folder.write("bin/counter-display.INI", kMapped);
    EXPECT_EQ(cli::Run({"--help"}, device, clock, out, err, context), kExitOk);
    EXPECT_NE(out.str().find("settings file  '" + folder.at("bin/counter-display.INI") + "'\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("default port   COM1 (COUNTERCTL_PORT is not set)\n"),
              std::string::npos)
        << out.str();

    // Without this the text of the first run would still be there and could satisfy the searches
    // below.
    out.str("");
    context.portVariable = "COM3";
    EXPECT_EQ(cli::Run({"--ini", "/etc/cd.INI", "--help"}, device, clock, out, err, context),
              kExitOk);
    EXPECT_NE(out.str().find("settings file  '/etc/cd.INI'\n"), std::string::npos) << out.str();
    // Help shows the variable's text in quotes as it was set, not the device that COM3 maps to.
    EXPECT_NE(out.str().find("default port   'COM3' from COUNTERCTL_PORT\n"), std::string::npos)
        << out.str();
    // Asking for help must not open a port, even with one configured.
    EXPECT_TRUE(device.openedPaths.empty());
}

// The first run shows that the option is off by default; the second, on the same device object,
// shows that it is passed on.
TEST_F(Cli, Rs485OptionReachesThePortLayer) {
    EXPECT_EQ(run({"inc", "05"}), kExitOk);
    EXPECT_FALSE(device.lineOptions.rs485);
    EXPECT_EQ(run({"--rs485", "--port", "COM2", "inc", "05"}), kExitOk);
    EXPECT_TRUE(device.lineOptions.rs485);
}

// The echo and the direction delays reach the port layer as given; a bad value sends nothing.
TEST_F(Cli, EchoAndRs485DelaysReachThePortLayer) {
    EXPECT_EQ(run({"inc", "05"}), kExitOk);
    EXPECT_EQ(device.lineOptions.echo, EchoMode::Auto);
    // Gives one delay as a separate argument and the other after "=", so both spellings are
    // covered. 1000 is the largest delay allowed.
    EXPECT_EQ(run({"--echo", "off", "--rs485", "--rs485-delay-before", "2",
                   "--rs485-delay-after=1000", "inc", "05"}),
              kExitOk);
    EXPECT_EQ(device.lineOptions.echo, EchoMode::Off);
    EXPECT_EQ(device.lineOptions.rs485DelayBeforeMs, 2);
    EXPECT_EQ(device.lineOptions.rs485DelayAfterMs, 1000);
    // The good runs above have already opened ports, so the refused ones are checked against this
    // count and not against an empty list.
    const std::size_t opened = device.openedPaths.size();
    struct Row {
        std::vector<std::string> args;
        const char* error;
    };
    // Each row breaks one rule: the echo mode must be lower case, 1001 is one above the limit, and
    // "-1" is read as the option's value and refused as a number, not taken for another option.
    for (const Row& row :
         {Row{{"--echo", "ON", "inc", "05"}, "counterctl: bad --echo 'ON': auto, on or off\n"},
          Row{{"--rs485-delay-before", "1001", "inc", "05"},
              "counterctl: bad --rs485-delay-before '1001': milliseconds, a whole number "
              "0..1000\n"},
          Row{{"--rs485-delay-after", "-1", "inc", "05"},
              "counterctl: bad --rs485-delay-after '-1': milliseconds, a whole number "
              "0..1000\n"}}) {
        err.str("");
        EXPECT_EQ(run(row.args), kExitUsage) << row.error;
        EXPECT_EQ(err.str(), row.error);
    }
    EXPECT_EQ(device.openedPaths.size(), opened);
}

} // namespace
} // namespace cd::cli
