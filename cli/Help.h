#pragma once

#include "Counterctl.h"

#include <optional>
#include <string>

namespace cd::cli {

// Which settings file and default port this invocation would use, for --help.
std::string SettingsInEffect(const ProcessContext& context,
                             const std::optional<std::string>& iniOption);

} // namespace cd::cli
