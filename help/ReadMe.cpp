#include "ReadMe.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

const QString kManualName = QStringLiteral("TallyvaneManual.txt");

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FileOpener DesktopFileOpener() {
    return [](const QString& path) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // Qt hands documents to xdg-open, and says nothing to the user where it is missing.
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            return false;
#endif
        // A file URL carries the path as one name, blanks included; nothing parses it as a command.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
}

QString ReadMePathBeside(const QString& executableFolder) {
    return QDir(executableFolder).filePath(kManualName);
}

QString FindReadMe(const QString& executableFolder) {
    const QString beside = ReadMePathBeside(executableFolder);
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QDir::cleanPath(
        QDir(executableFolder).filePath(QStringLiteral("../share/doc/counter-display/")) +
        QLatin1Char('/') + kManualName);
    return QFileInfo::exists(installed) ? installed : beside;
}

std::optional<QString> ReadManualText(const QString& path, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK a FIFO in the manual's place would stop the window until a writer came.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = SystemReason(errno);
        return std::nullopt;
    }
    struct stat info {};
    QByteArray bytes;
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok) {
        error = SystemReason(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = QStringLiteral("not a regular file");
        ok = false;
    }
    while (ok) {
        char buffer[16384];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = SystemReason(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (bytes.size() + n > kMaxManualSize) {
            error = QStringLiteral("larger than %1 bytes").arg(kMaxManualSize);
            ok = false;
        } else {
            bytes.append(buffer, n);
        }
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

} // namespace cd
