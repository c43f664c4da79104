#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cd::cli {

// `counterctl ports [--json] [--ini FILE]`: the serial devices present, each with the COMn that
// stands for it, and the device of every COMn as the settings file maps it. Opens no port.
// Hidden options for tests: --sys-root DIR and --dev-root DIR stand in for /sys and /dev.
// settingsFile: the one counterctl itself uses (its --ini, else the desktop tool's usual file).
int RunPorts(const std::vector<std::string>& args, const std::string& settingsFile,
             std::ostream& out, std::ostream& err);

} // namespace cd::cli
