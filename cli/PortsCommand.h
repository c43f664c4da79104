#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cd::cli {

// `counterctl ports [--json] [--ini FILE]`: the serial devices present, each with the COMn that
// stands for it, and the device of every COMn as the settings file maps it. Opens no port.
// Hidden options for tests: --sys-root DIR and --dev-root DIR stand in for /sys and /dev.
int RunPorts(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The settings file the desktop tool uses when it is installed beside this program.
std::string UsualSettingsFile();

} // namespace cd::cli
