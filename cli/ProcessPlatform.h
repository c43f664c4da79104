#pragma once

// What counterctl's main() asks of the system it runs on, one implementation per platform
// (ProcessPosix.cpp, ProcessWin32.cpp).
#include <string>

namespace cd::cli {

// A board or module that vanished mid-command must not end the program by a signal.
void IgnoreHangUpSignals();

// The folder this program lies in, as the system knows it, so a link or a PATH lookup does not
// hide it; empty when that cannot be told.
std::string ProgramFolder(const char* argv0);

bool StandardErrorIsTerminal();

} // namespace cd::cli
