#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace cd {

// Hands a file to the desktop's viewer for its type. False where no viewer could be asked: no
// handler on this desktop, or the desktop refused at once. Where the desktop's handler gives up
// later (it exits with an error), `failedLater` runs, unless `context` is gone by then.
using FileOpener =
    std::function<bool(const QString& path, QObject* context, std::function<void()> failedLater)>;
FileOpener DesktopFileOpener();

// The manual beside the executable.
QString ReadMePathBeside(const QString& executableFolder);

// The manual beside the executable (a build tree, a portable copy), else in the documentation
// folder of an installed copy, <prefix>/share/doc/counter-display beside <prefix>/bin. Where
// neither holds it, the path beside the executable.
QString FindReadMe(const QString& executableFolder);

// Far above the manual's size; a larger file is not the manual.
inline constexpr qint64 kMaxManualSize = 1024 * 1024;

// The manual's text, read as the tool reads every file: opened without blocking, a regular file
// only (through links), at most kMaxManualSize bytes. Nothing on failure, and `error` says why.
std::optional<QString> ReadManualText(const QString& path, QString& error);

} // namespace cd
