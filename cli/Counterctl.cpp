#include "Counterctl.h"

#include "Help.h"
#include "Invocation.h"
#include "PasswordCommand.h"
#include "PortCommand.h"
#include "PortsCommand.h"
#include "SiteCommand.h"
#include "core/bus/CommandTable.h"
#include "core/bus/CommandWords.h"
#include "core/password/MachineStore.h"
#include "version/Version.h"

#include <algorithm>
#include <ostream>
#include <string_view>

// counterctl's dispatch: the options before the command, then the command's own file.
namespace cd::cli {

using namespace cd::words;

namespace {

int RunPasswordCommand(const Invocation& inv, Env& env) {
    TerminalSecretSource terminal;
    return RunPassword(inv.words, inv.storeRoot.value_or(MachineStore::kDefaultRoot),
                       env.secrets != nullptr ? *env.secrets : terminal, env.out, env.err);
}

int RunPortsCommand(const Invocation& inv, Env& env) {
    return RunPorts(inv.words, SettingsFile(env.context, inv.ini).value_or(std::string()), env.out,
                    env.err);
}

// counterctl's own commands; every other word is a board or module command of the vocabulary
// that counterd shares (core/bus/CommandTable.h), which also says when a word is no command.
struct OwnCommand {
    std::string_view name;
    int (*run)(const Invocation&, Env&);
};

constexpr OwnCommand kCommands[] = {
    {"password", RunPasswordCommand},
    {"ports", RunPortsCommand},
    {"scan", RunOnPort},
    {"site", RunSiteCommand},
};

} // namespace

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, SecretSource* secrets) {
    return Run(args, device, clock, out, err, ProcessContext{}, secrets);
}

int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, const ProcessContext& context, SecretSource* secrets) {
    Invocation inv;
    try {
        inv = ReadInvocation(args);
    } catch (const UsageError& e) {
        err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }
    if (inv.help) {
        out << UsageText() << SettingsInEffect(context, inv.ini);
        return kExitOk;
    }
    if (inv.version) {
        out << "counterctl " << kVersion << "\n";
        return kExitOk;
    }
    // For the shell's completion and the documents' tests: what the program takes.
    if (inv.listCommands) {
        for (const CommandRow& row : CommandRows())
            out << row.word << "\n";
        for (const OwnCommand& own : kCommands)
            out << own.name << "\n";
        return kExitOk;
    }
    if (inv.listOptions) {
        for (const std::string& name : inv.longOptions)
            out << name << "\n";
        for (const std::string& name : CommandOptions())
            if (std::find(inv.longOptions.begin(), inv.longOptions.end(), name) ==
                inv.longOptions.end())
                out << name << "\n";
        return kExitOk;
    }
    // $COUNTERCTL_BUS picks the site's bus where --bus does not; set empty it is as unset, as a
    // service's configuration leaves it.
    if (!inv.bus && context.busVariable && !context.busVariable->empty())
        inv.bus = context.busVariable;
    Env env{device, clock, out, err, context, secrets};
    for (const OwnCommand& row : kCommands)
        if (row.name == inv.command)
            return row.run(inv, env);
    return RunOnPort(inv, env);
}

} // namespace cd::cli
