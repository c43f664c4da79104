#pragma once

#include <QString>

#include <functional>

namespace cd {

// Hands a file to the desktop's viewer for its type. The result is not looked at: a missing
// file or a missing viewer shows nothing, and the tool says nothing either.
using FileOpener = std::function<void(const QString& path)>;

FileOpener DesktopFileOpener();

// The manual beside the executable.
QString ReadMePathBeside(const QString& executableFolder);

} // namespace cd
