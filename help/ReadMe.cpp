#include "ReadMe.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    return [](const QString& path, QObject* context, std::function<void()> failedLater) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        // Qt would hand the file to xdg-open and call it a success once xdg-open started, also
        // where the handler it picks then fails (no viewer for text, a terminal program without a
        // terminal). xdg-open is run here instead, so its exit status can still bring up the
        // tool's own window.
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (xdgOpen.isEmpty())
            return false;
        // No parent: closing the tool must not end the viewer the user is reading.
        auto* process = new QProcess;
        process->setProgram(xdgOpen);
        // One argument, never a shell: blanks or quotes in the path stay part of the name.
        process->setArguments({path});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        QObject::connect(process, &QProcess::finished, context,
                         [failedLater](int exitCode, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit || exitCode != 0)
                                 failedLater();
                         });
        process->start();
        if (!process->waitForStarted(2000)) {
            delete process;
            return false;
        }
        return true;
#else
        (void)context;
        (void)failedLater;
        // A file URL carries the path as one name, blanks included; nothing parses it as a command.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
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
