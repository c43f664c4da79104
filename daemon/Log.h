#pragma once

#include <string>

namespace cd::daemon {

enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

// One line on stderr: the journal takes it with its priority when the service runs under
// systemd; a terminal shows it plain. Never given a secret.
void Log(LogLevel level, const std::string& text);

} // namespace cd::daemon
