/*
 * Sorts the arguments into an Invocation and later turns its raw option texts into checked values.
 * ReadInvocation runs first and keeps values such as --wait as typed; WaitSeconds and
 * ReadLineOptions convert them when a command asks, so a bad number is reported only then.
 * SettingsFile and PortVariableSet work out defaults from the ProcessContext, for commands and
 * --help alike.
 */
#include "Invocation.h"

#include "Options.h"
#include "core/bus/CommandWords.h"
#include "core/settings/ProfileFile.h"
#include "core/settings/SettingsPlatform.h"
#include "core/text/Text.h"

namespace cd::cli {

using words::UsageError;

namespace {

// Has four digits, like the length limit in WaitSeconds; a maximum above 9999 would need that
// limit raised too.
constexpr int kMaxWaitSeconds = 3600;

// The options that follow a command word: status's and site's --json, set-clock's --expect,
// the scan's and ports' own.
constexpr const char* kCommandOptions[] = {"--json",      "--expect", "--window", "--csv",
                                           "--save-site", "--force",  "--yes"};

} // namespace

Invocation ReadInvocation(const std::vector<std::string>& args) {
    Invocation inv;
    OptionSet options;
    options.value("--port", "a value", inv.port);
    options.value("--ini", "a file", inv.ini);
    options.value("--store-root", "a folder", inv.storeRoot);
    options.value("--wait", "seconds", inv.wait);
    options.value("--site", "a file", inv.site);
    options.value("--bus", "a name", inv.bus);
    options.flag("--rs485", inv.rs485);
    options.value("--rs485-delay-before", "milliseconds", inv.rs485DelayBefore);
    options.value("--rs485-delay-after", "milliseconds", inv.rs485DelayAfter);
    options.value("--echo", "auto, on or off", inv.echo);
    options.flag("-v,--verbose", inv.verbose);
    options.flag("-h,--help", inv.help);
    options.flag("--version", inv.version);
    options.flag("--list-commands", inv.listCommands);
    options.flag("--list-options", inv.listOptions);
    std::vector<std::string> words = options.parse(args, true);
    // Taken before the early return below, because --list-options prints these names and needs no
    // command word.
    inv.longOptions = options.longNames();
    if (inv.help || inv.version || inv.listCommands || inv.listOptions)
        return inv;
    if (words.empty())
        throw UsageError("no command given, see --help");
    // An option still at the front was not recognised, so a typing slip such as --prot is reported
    // as an option, not as an unknown command.
    if (words.front().rfind("--", 0) == 0)
        throw UsageError("unknown option " + text::Quoted(words.front()) + ", see --help");
    inv.command = words.front();
    inv.words.assign(words.begin() + 1, words.end());
    return inv;
}

// Run prints these after the global names for --list-options, so a new command option has to join
// the array to be listed.
std::vector<std::string> CommandOptions() {
    return {std::begin(kCommandOptions), std::end(kCommandOptions)};
}

int WaitSeconds(const Invocation& inv) {
    if (!inv.wait)
        return 0;
    const std::string& t = *inv.wait;
    // The length is tested first, so stoi never meets a number too big for int. "3600" passes,
    // "3601" fails the last test and "12345" the first; a sign fails the digit test.
    if (t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(t) > kMaxWaitSeconds)
        throw UsageError("bad --wait " + text::Quoted(t) + ": seconds, a whole number 0.." +
                         std::to_string(kMaxWaitSeconds));
    return std::stoi(t);
}

LineOptions ReadLineOptions(const Invocation& inv) {
    LineOptions line;
    line.rs485 = inv.rs485 > 0;
    const auto delay = [](const std::optional<std::string>& given, const char* name) {
        if (!given)
            return 0;
        const std::string& t = *given;
        if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(t) > kMaxRs485DelayMs)
            throw UsageError(std::string("bad ") + name + " " + text::Quoted(t) +
                             ": milliseconds, a whole number 0.." +
                             std::to_string(kMaxRs485DelayMs));
        return std::stoi(t);
    };
    // Both delays are checked even without --rs485, so a bad value is refused although the mode is
    // off.
    line.rs485DelayBeforeMs = delay(inv.rs485DelayBefore, "--rs485-delay-before");
    line.rs485DelayAfterMs = delay(inv.rs485DelayAfter, "--rs485-delay-after");
    if (inv.echo && !ParseEchoMode(*inv.echo, line.echo))
        throw UsageError("bad --echo " + text::Quoted(*inv.echo) + ": auto, on or off");
    return line;
}

std::optional<std::string> SettingsFile(const ProcessContext& context,
                                        const std::optional<std::string>& iniOption) {
    if (iniOption)
        return iniOption;
    if (context.programFolder.empty())
        return std::nullopt;
    // The path passed is that of the desktop program, not of a settings file; ChooseSettingsFile
    // derives the file from it.
    return ChooseSettingsFile(context.programFolder + kPathSeparator + "counter-display",
                              context.settings, std::nullopt)
        .path;
}

bool PortVariableSet(const ProcessContext& context) {
    return context.portVariable && !context.portVariable->empty();
}

} // namespace cd::cli
