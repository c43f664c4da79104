#pragma once

#include <QString>

namespace cd {

// Hands `path` to the Windows shell's "open" verb: the viewer the user chose for its type. False
// when the shell refused (no program for the type, no such file).
bool ShellOpen(const QString& path);

} // namespace cd
