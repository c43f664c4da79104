/*
 * Creates the file under its final name and writes it through one handle that shares nothing, so
 * other opens for reading fail until it is closed. The first write or flush error ends the work,
 * and the file is deleted before the throw; a name already taken gives false.
 */
#include "SiteFile.h"

#include "core/platform/TextWin32.h"
#include "core/settings/SettingsPlatform.h"

#include <algorithm>
#include <windows.h>

namespace cd::site {

bool CreateNewFile(const std::string& target, const std::string& text,
                   const std::string& shownPath) {
    // CREATE_NEW fails where anything is: only one writer gets the file.
    const HANDLE file = ::CreateFileW(win32::Widen(target).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return false;
        throw ProfileWriteFailure(shownPath, win32::SystemMessage(error));
    }
    std::size_t done = 0;
    DWORD error = 0;
    while (done < text.size() && error == 0) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so a turn asks for at most 1 MiB: 2.5 MiB go as 1, 1 and
        // 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0)
            error = ::GetLastError();
        done += written;
    }
    if (error == 0 && !::FlushFileBuffers(file))
        error = ::GetLastError();
    ::CloseHandle(file);
    // Deleting has to follow CloseHandle, as the unshared handle would block it.
    if (error != 0) {
        ::DeleteFileW(win32::Widen(target).c_str());
        throw ProfileWriteFailure(shownPath, win32::SystemMessage(error));
    }
    return true;
}

} // namespace cd::site
