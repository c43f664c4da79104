#include "ReadMe.h"

#include "core/platform/RegularFile.h"
#ifdef Q_OS_WIN
#include "ShellOpen.h"
#endif

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace cd {

namespace {

const QString kManualName = QStringLiteral("TallyvaneManual.txt");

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
#elif defined(Q_OS_WIN)
        (void)context;
        (void)failedLater;
        // The shell answers at once whether it found a program for the file.
        return ShellOpen(path);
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
    const RegularFileRead read = ReadRegularFile(QFile::encodeName(path).toStdString(),
                                                 static_cast<std::size_t>(kMaxManualSize));
    if (read.status == RegularFileRead::Status::Ok)
        return QString::fromUtf8(read.content.data(), static_cast<qsizetype>(read.content.size()));
    // The manual's window names a folder as it names every other thing that is not a file.
    error = QFileInfo(path).isDir() ? QStringLiteral("not a regular file")
                                    : QString::fromLocal8Bit(read.reason.c_str());
    return std::nullopt;
}

} // namespace cd
