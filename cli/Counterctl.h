#pragma once

#include "core/bus/Traffic.h"
#include "core/platform/Clock.h"
#include "core/port/SerialDevice.h"
#include "core/settings/SettingsLocation.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cd::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::string UsageText();

class SecretSource;

// What an invocation takes from its process besides the arguments; main() reads it, tests make
// it up. The default stands for a process with none of it: COMn is /dev/ttyS<n-1>, COM1 is the
// default port and nothing shows while a command waits.
struct ProcessContext {
    // The folder counterctl runs from. The desktop tool is installed (and built) beside it, so
    // its settings file is the one that tool would choose there. Empty: no settings file unless
    // --ini names one.
    std::string programFolder;
    SettingsEnvironment settings;
    std::optional<std::string> portVariable; // $COUNTERCTL_PORT
    std::optional<std::string> siteVariable; // $COUNTERCTL_SITE: as --site, where that is not given
    std::optional<std::string> busVariable;  // $COUNTERCTL_BUS: as --bus, where that is not given
    bool errIsTerminal = false;              // stderr is a terminal: say what a command waits for
    // Called once a port command is about to open the port, so that from there on an interrupt
    // ends the command through the clock (Interrupted) and the port is closed on the way out.
    // Password entry and the other commands keep the default, which ends the process.
    std::function<void()> catchInterrupts;
    // The site file used when --site names none (the per-user one); empty: none.
    std::string defaultSite;
    // The local time that set-clock sends, read as each frame is built; empty: the computer's.
    std::function<LocalTime()> wallClock;
    // Asks a person at the terminal a yes/no question; nothing when there is no one to ask
    // (input is not a terminal). Empty: never anyone, as for a script.
    std::function<std::optional<bool>(const std::string& question)> ask;
};

// Runs one counterctl invocation (arguments without the program name) on the given port layer.
// Bad usage is refused before any port is opened. The password commands take their entries
// from `secrets`, or from the terminal when it is null.
int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, SecretSource* secrets = nullptr);
int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, const ProcessContext& context, SecretSource* secrets = nullptr);

} // namespace cd::cli
