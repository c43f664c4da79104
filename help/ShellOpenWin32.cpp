#include "ShellOpen.h"

#include <QDir>
#include <QFileInfo>

// <shellapi.h> builds on what <windows.h> declares.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace cd {

bool ShellOpen(const QString& path) {
    const QString file = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // The path is one parameter of its own, never part of a command line the shell would parse.
    const auto result =
        ::ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(file.utf16()), nullptr,
                        reinterpret_cast<LPCWSTR>(folder.utf16()), SW_SHOWNORMAL);
    // Anything above 32 is success, as the call has always answered.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace cd
