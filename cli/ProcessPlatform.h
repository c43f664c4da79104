#pragma once

// What counterctl's main() asks of the system it runs on, one implementation per platform
// (ProcessPosix.cpp, ProcessWin32.cpp).
#include <optional>
#include <string>
#include <vector>

namespace cd::cli {

// A board or module that vanished mid-command must not end the program by a signal.
void IgnoreHangUpSignals();

// From here on Ctrl+C, a request to terminate and a hang-up of the terminal no longer end the
// process where it stands: they are noted, and the waits of the command see them (see
// InterruptibleClock), so the port is closed and its lock released as on any failure.
void CatchInterrupts();

// The signal that asked the program to stop (SIGINT, SIGTERM or SIGHUP; on Windows the console
// event as the signal a POSIX shell would know), or 0.
int InterruptSignal();

// Waits up to `ms` milliseconds, less when an interrupt comes (or came before); true then.
bool WaitForInterrupt(int ms);

// The folder this program lies in, as the system knows it, so a link or a PATH lookup does not
// hide it; empty when that cannot be told.
std::string ProgramFolder(const char* argv0);

// Whether standard error is a terminal that takes the progress line's control sequences (on
// Windows a console whose virtual-terminal mode could be turned on).
bool StandardErrorIsTerminal();

// The arguments after the program's name, in UTF-8 whatever the system's code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// An environment variable's value in UTF-8; none when it is unset.
std::optional<std::string> EnvironmentVariable(const char* name);

// Makes the program's UTF-8 output show as such on the console it writes to, where that needs
// saying (Windows), for as long as the program runs.
void PrepareConsole();

// Standard input is a terminal (a console on Windows): someone there can be asked.
bool StandardInputIsTerminal();

} // namespace cd::cli
