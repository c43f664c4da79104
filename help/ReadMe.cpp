#include "ReadMe.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace cd {

FileOpener DesktopFileOpener() {
    // A file URL carries the path as one name, blanks included; nothing parses it as a command.
    return [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

QString ReadMePathBeside(const QString& executableFolder) {
    return QDir(executableFolder).filePath(QStringLiteral("TallyvaneManual.txt"));
}

} // namespace cd
