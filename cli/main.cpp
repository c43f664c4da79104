#include "Counterctl.h"
#include "InterruptibleClock.h"
#include "ProcessPlatform.h"

#include "core/port/PortDevice.h"
#include "core/site/Site.h"

#include <iostream>
#include <optional>
#include <string>

namespace {

// Asks `question` on the terminal and reads one line: true for an answer that starts with y or
// Y. Nothing when standard input is no terminal, so a script is never held by a question.
std::optional<bool> AskOnTerminal(const std::string& question) {
    if (!cd::cli::StandardInputIsTerminal())
        return std::nullopt;
    std::cerr << question << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false; // end of input: no one said yes
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

} // namespace

int main(int argc, char** argv) {
    cd::cli::IgnoreHangUpSignals();
    cd::cli::PrepareConsole();
    const std::vector<std::string> args = cd::cli::ProgramArguments(argc, argv);
    cd::cli::ProcessContext context;
    context.programFolder = cd::cli::ProgramFolder(argc > 0 ? argv[0] : nullptr);
    context.settings = cd::SettingsEnvironmentOfProcess();
    context.defaultSite = cd::site::UserSiteFile(context.settings.xdgConfigHome,
                                                 context.settings.home, context.settings.appData);
    if (const auto site = cd::cli::EnvironmentVariable("COUNTERCTL_SITE"))
        context.siteVariable = *site;
    if (const auto bus = cd::cli::EnvironmentVariable("COUNTERCTL_BUS"))
        context.busVariable = *bus;
    if (const auto port = cd::cli::EnvironmentVariable("COUNTERCTL_PORT"))
        context.portVariable = *port;
    context.errIsTerminal = cd::cli::StandardErrorIsTerminal();
    context.catchInterrupts = cd::cli::CatchInterrupts;
    context.ask = AskOnTerminal;
    cd::PortDevice device;
    cd::SteadyClock time;
    cd::cli::InterruptibleClock clock(time, cd::cli::InterruptSignal, cd::cli::WaitForInterrupt);
    const int status = cd::cli::Run(args, device, clock, std::cout, std::cerr, context);
    // An interrupt that came too late to cut the command short still tells a calling script
    // that the user asked to stop.
    if (const int signal = cd::cli::InterruptSignal())
        return cd::cli::ExitStatusForSignal(signal);
    return status;
}
