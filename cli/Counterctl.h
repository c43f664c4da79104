#pragma once

#include "serial/Clock.h"
#include "serial/SerialDevice.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace cd::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::string UsageText();

class SecretSource;

// Runs one counterctl invocation (arguments without the program name) on the given port layer.
// Bad usage is refused before any port is opened. The password commands take their entries
// from `secrets`, or from the terminal when it is null.
int Run(const std::vector<std::string>& args, SerialDevice& device, Clock& clock, std::ostream& out,
        std::ostream& err, SecretSource* secrets = nullptr);

} // namespace cd::cli
