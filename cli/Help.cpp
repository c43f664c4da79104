/*
 * Builds the two texts that --help prints one after the other: UsageText, which takes no input,
 * and SettingsInEffect, which depends on the process and on --ini. The platform's wording is
 * chosen at compile time and spliced into the usage text, partly in mid-sentence, so a fragment
 * and the text that follows it have to be read as one. SettingsInEffect gets its answers from
 * SettingsFile and PortVariableSet; the ports command resolves its file through SettingsFile too,
 * so both name the same one. Both functions only return strings, and Run writes them to its output
 * stream.
 */
#include "Help.h"

#include "Invocation.h"
#include "core/bus/CommandTable.h"
#include "core/password/MachineStore.h"
#include "core/port/PortNames.h"
#include "core/text/Text.h"

namespace cd::cli {

namespace {

// What differs between the platforms: how a device and a variable are written, what the port
// layer can do, who may change the password store, and how a console ends a program.
#ifdef _WIN32
constexpr const char* kPortOption =
    "  --port PORT    COM1..COM256 (the desktop tool's menu offers COM1..COM8), also\n"
    "                 in the device form \\\\.\\COM12, or a port\n";
// Spelled as the platform's command prompt expands it, for the usage text alone; SettingsInEffect
// writes the bare name on both platforms.
constexpr const char* kPortVariable = "%COUNTERCTL_PORT%";
// Breaks off at "when the driver" because UsageText goes on with "cannot; ignored for network
// ports". A reworded fragment still has to lead into that line, on both platforms.
constexpr const char* kRs485Option =
    "  --rs485        let the driver raise RTS while it sends (RS-485 mode), for\n"
    "                 adapters that need it; fails when the driver\n";
constexpr const char* kPasswordHeading =
    "Access password of the board settings (no port is opened; changing it needs a\n"
    "command prompt opened with \"Run as administrator\"):\n";
// Ends in "default" because UsageText puts MachineStore::kDefaultRoot on the next line, indented
// by 31 spaces to the column where the descriptions start.
constexpr const char* kStoreOption =
    "  --store-root KEY             the registry key the store lives under; default\n";
// Finishes the "Exit status" sentence begun in UsageText, hence the start in mid-list with status
// 2. It is also the last piece, so its newline ends the whole text.
constexpr const char* kInterrupts =
    "2 bad usage or a bad argument (no port is opened); 130 after Ctrl+C or\n"
    "Ctrl+Break, 129 when the console window was closed, 143 at logoff or shutdown,\n"
    "the port closed first.\n";
#else
// This branch defines the same six names as the Windows one, since UsageText uses each of them on
// both platforms. A name missing here would break only the builds that are not for Windows.
constexpr const char* kPortOption =
    "  --port PORT    COM1..COM256 (the desktop tool's menu offers COM1..COM8), a\n"
    "                 device path such as /dev/ttyUSB0, or a port\n";
constexpr const char* kPortVariable = "$COUNTERCTL_PORT";
constexpr const char* kRs485Option =
    "  --rs485        switch the port to the kernel's RS-485 mode (RTS on while\n"
    "                 sending), for adapters that need it; fails when the driver\n";
constexpr const char* kPasswordHeading =
    "Access password of the board settings (no port is opened; changing it needs root):\n";
constexpr const char* kStoreOption =
    "  --store-root DIR             where the password store lives; default\n";
// The numbers follow ExitStatusForSignal, 128 plus the signal: SIGINT is 2 and gives 130, SIGTERM
// is 15 and gives 143, SIGHUP is 1 and gives 129.
constexpr const char* kInterrupts =
    "2 bad usage or a bad argument (no port is opened); 130 after Ctrl+C, 143 after\n"
    "SIGTERM, 129 after SIGHUP, the port closed first.\n";
#endif

} // namespace

// Of the command line only --ini has a say here. Run answers --help before it looks at the bus
// variable or any command, so the lines below show defaults, not what --port, --site or --bus on
// the same command line would select.
std::string SettingsInEffect(const ProcessContext& context,
                             const std::optional<std::string>& iniOption) {
    std::string text = "\nIn effect here:\n  settings file  ";
    // Empty only when --ini is absent and the program folder is unknown. A path given with --ini
    // comes back as typed, so it is shown here without a check that the file exists.
    const auto ini = SettingsFile(context, iniOption);
    // Whole, not cut as an argument repeated in a message is: the path is what the user looks for.
    const auto whole = [](const std::string& path) {
        std::string quoted = "'";
        quoted += cd::text::Shown(path);
        return quoted + "'";
    };
    // With no settings file there is no [Ports] section to map COMn names, so the rule that then
    // applies is printed in place of a path.
    text += ini ? whole(*ini) : "none, so COMn is " + std::string(DefaultDeviceRule());
    text += "\n  default port   ";
    // PortVariableSet is true only when the optional holds a non-empty string, which is what
    // permits the dereference. A variable set to nothing therefore reads as not set, and COM1 is
    // shown.
    text += PortVariableSet(context)
                ? cd::text::Quoted(*context.portVariable) + " from COUNTERCTL_PORT"
                : std::string("COM1 (COUNTERCTL_PORT is not set)");
    text += "\n  site file      ";
    text += context.defaultSite.empty() ? std::string("none") : whole(context.defaultSite);
    return text + "\n";
}

std::string UsageText() {
    // Adjacent literals are joined before any + is applied, so each run of lines is one operand.
    // The std::string around kPortOption makes the first sum a string; two character pointers
    // could not be added. Option descriptions start after 17 columns and command descriptions
    // after 31, which the spliced fragments have to match.
    return "Usage: counterctl [OPTION]... COMMAND ARGS...\n"
           "       counterctl --help | --version\n"
           "Sends one command to a display board (or the wireless module) on a serial port\n"
           "at 9600 8N1, exactly as the desktop tool does.\n"
           "\n"
           "Options:\n" +
           std::string(kPortOption) +
           "                 behind a network serial server: tcp://HOST:PORT (raw) or\n"
           "                 rfc2217://HOST:PORT (sets 9600 8N1 remotely); default\n"
           "                 " +
           kPortVariable +
           " when set, else COM1\n"
           "  --ini PATH     the settings file whose [Ports] section maps COMn names;\n"
           "                 default the desktop tool's (counter-display --help names it)\n" +
           kRs485Option +
           "                 cannot; ignored for network ports (the server's adapter\n"
           "                 drives the bus)\n"
           "  --rs485-delay-before MS, --rs485-delay-after MS\n"
           "                 with --rs485: raise RTS MS milliseconds before sending and\n"
           "                 hold it MS after (0..1000; default 0); -v says what the\n"
           "                 driver accepted\n"
           "  --echo MODE    auto (default): drop the adapter's echo of each frame where\n"
           "                 it comes; on: the echo must come; off: nothing comes back\n"
           "  -v, --verbose  print every frame written and every reply byte read, with its\n"
           "                 time from the start of the command, on stderr\n"
           "  --wait SECONDS when another program holds the port, ask for it again until\n"
           "                 it is free or SECONDS have passed (0..3600; default 0: fail at\n"
           "                 once), with a progress line on a terminal; Ctrl+C stops it\n"
           "  --site FILE    the site file: the boards of each bus by name (default the\n"
           "                 user's site.csv, see below); names, @groups and 'site' are\n"
           "                 taken wherever IDS are\n"
           "  --bus NAME     the site's bus to work on (needed when it has several); its\n"
           "                 port is the default port\n"
           "COMn is the device or network port that the settings file's [Ports] section\n"
           "names for it, else " +
           std::string(DefaultDeviceRule()) +
           ".\n"
           "\n"
           "  ID     a board ID, two hexadecimal digits, either case (sent upper case)\n"
           "  IDS    an ID, or IDs and ranges separated by commas (00-0F,20): one command\n"
           "         per board, in that order, on one open port; a list prints one line\n"
           "         per board with its outcome (sent, port lost, not sent and why, ...)\n"
           "         and a summary over the whole list, after an interrupt too; with a\n"
           "         site also a board's name (\"line 3 output\"), @GROUP, and 'site' for\n"
           "         all of the bus's boards\n"
           "\n"
           "Commands:\n" +
           words::CommandHelp() +
           "  scan [IDS] [--window MS] [--json|--csv] [--expect IDS]\n"
           "       [--save-site FILE [--force]]\n"
           "                               asks every ID (default 00-FF) for its status on\n"
           "                               one open port, waiting MS (default 30) after\n"
           "                               each query; prints each board that answers and\n"
           "                               a summary; reports boards missing and unexpected\n"
           "                               and exits 1 when an expected board is silent:\n"
           "                               the --expect ones, and with --site or --bus every\n"
           "                               board of the bus; --save-site writes the boards\n"
           "                               found as a site (names to fill in), never over\n"
           "                               an existing file unless --force\n"
           "  site [--json]                lists the site's boards: bus, port, ID, name,\n"
           "                               kind, place, group (no port is opened)\n"
           "  ports [--json] [--ini FILE]  the serial devices present and the device or\n"
           "                               network port of each COMn in the settings file\n"
           "                               (no port is opened)\n"
           "\n" +
           kPasswordHeading +
           "  password set                 asks for the new password twice (empty: none)\n"
           "  password clear               no password is asked for any more\n"
           "  password check               exit 0 when the password entered matches\n" +
           kStoreOption + "                               " +
           std::string(MachineStore::kDefaultRoot) +
           "\n"
           "The password is read from the terminal without echo, or one line per entry from\n"
           "standard input when that is not a terminal.\n"
           "\n"
           "Output: the outcome's message; successes on stdout, failures on stderr. A list\n"
           "of IDs prints each board's line on stdout when it was done, else on stderr,\n"
           "and then the summary (on stderr when any board was not done). On a terminal,\n"
           "a command that waits for an answer shows on stderr what it waits for.\n"
           "Exit status: 0 success, 1 the command failed (port, no reply, bad reply; any\n"
           "board of a list; a password that does not match or could not be stored),\n" +
           kInterrupts;
}

} // namespace cd::cli
