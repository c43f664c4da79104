#pragma once

#include "Counterctl.h"
#include "core/site/Site.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// One counterctl invocation: the options before the command, read once, and what every command
// works with.
namespace cd::cli {

// The options before the command, the command and its own words.
struct Invocation {
    std::optional<std::string> port;
    std::optional<std::string> ini;
    std::optional<std::string> storeRoot;
    std::optional<std::string> wait;
    std::optional<std::string> site;
    std::optional<std::string> bus;
    std::optional<std::string> echo;
    std::optional<std::string> rs485DelayBefore;
    std::optional<std::string> rs485DelayAfter;
    int rs485 = 0;
    int verbose = 0;
    int help = 0;
    int version = 0;
    int listCommands = 0;
    int listOptions = 0;
    std::vector<std::string> longOptions; // every one the program takes, for --list-options
    std::string command;
    std::vector<std::string> words;
};

// The site in effect and the bus this invocation works on (null: none chosen).
struct SiteInEffect {
    std::optional<site::Site> site;
    const site::Bus* bus = nullptr;
    std::string file;
    // --site or --bus said which bus: its boards are the ones expected on the port.
    bool named = false;
    // Why the default site file gives no site: it blocks only what needs the site (a name, a
    // group, the site listing), not a command to IDs.
    std::string problem;
};

// Everything one invocation works with.
struct Env {
    SerialDevice& device;
    Clock& clock;
    std::ostream& out;
    std::ostream& err;
    const ProcessContext& context;
    SecretSource* secrets;
    SiteInEffect site{};
};

// The global options, read up to the first word that is none: the command. Throws UsageError.
Invocation ReadInvocation(const std::vector<std::string>& args);

// The long options after a command word, for --list-options.
std::vector<std::string> CommandOptions();

// --wait's seconds (0 without it); throws UsageError.
int WaitSeconds(const Invocation& inv);

// How the port drives the line: --rs485 with its delays, and --echo; throws UsageError.
LineOptions ReadLineOptions(const Invocation& inv);

// The desktop tool's settings file: the one --ini names, else the one that tool would choose
// beside counterctl. None when counterctl does not know where it runs from.
std::optional<std::string> SettingsFile(const ProcessContext& context,
                                        const std::optional<std::string>& iniOption);

bool PortVariableSet(const ProcessContext& context);

} // namespace cd::cli
