#include "SettingsLocation.h"
#include "SettingsPlatform.h"

#include "core/platform/TextWin32.h"

#include <algorithm>
#include <windows.h>

namespace cd {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
}

// Deletes the temporary file on every path out unless it was moved into place.
struct TempFile {
    std::wstring path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool moved = false;
    ~TempFile() {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        if (!path.empty() && !moved)
            ::DeleteFileW(path.c_str());
    }
};

} // namespace

// Links are rare on Windows and the replacement below goes through to what a link names only
// for some kinds of them, so the path is taken as it is.
std::string ProfileWriteTarget(const std::string& path) {
    return path;
}

void CheckProfileWritable(const std::string& target, const std::string& shownPath) {
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        throw ProfileWriteFailure(shownPath, win32::SystemMessage(ERROR_ACCESS_DENIED));
}

void ReplaceProfile(const std::string& target, const std::string& text, unsigned /*mode*/,
                    const std::string& shownPath) {
    const std::wstring folder = win32::Widen(FolderOf(target));
    TempFile temp;
    wchar_t name[MAX_PATH];
    if (::GetTempFileNameW(folder.c_str(), L"ini", 0, name) == 0)
        throw ProfileWriteFailure(shownPath, win32::SystemMessage(::GetLastError()));
    temp.path = name;
    temp.handle = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp.handle == INVALID_HANDLE_VALUE)
        throw ProfileWriteFailure(shownPath, win32::SystemMessage(::GetLastError()));
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        if (!::WriteFile(temp.handle, text.data() + done, chunk, &written, nullptr) || written == 0)
            throw ProfileWriteFailure(shownPath, win32::SystemMessage(::GetLastError()));
        done += written;
    }
    if (!::FlushFileBuffers(temp.handle))
        throw ProfileWriteFailure(shownPath, win32::SystemMessage(::GetLastError()));
    ::CloseHandle(temp.handle);
    temp.handle = INVALID_HANDLE_VALUE;
    if (!::MoveFileExW(temp.path.c_str(), win32::Widen(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ProfileWriteFailure(shownPath, win32::SystemMessage(::GetLastError()));
    temp.moved = true;
}

std::string ExecutablePathOfProcess(const char* argv0) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return argv0 != nullptr ? argv0 : "";
        if (length < path.size()) {
            path.resize(length);
            return win32::Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

bool PathExists(const std::string& path) {
    return ::GetFileAttributesW(win32::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Only %APPDATA% counts on Windows: the per-user folder of an installed copy, whose folder under
// Program Files its users cannot write.
SettingsEnvironment SettingsEnvironmentOfProcess() {
    SettingsEnvironment environment;
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
        if (length == 0)
            break;
        if (length < value.size()) {
            value.resize(length);
            environment.appData = win32::Narrow(value);
            break;
        }
        value.resize(length);
    }
    return environment;
}

// The folder's attributes do not tell: a read-only folder takes new files, and Program Files
// refuses them to a user by its access list. So a file is made and at once deleted (on close).
bool UserCanWriteFolder(const std::string& folder) {
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    std::wstring probe = win32::Widen(folder);
    if (!probe.empty() && probe.back() != L'\\' && probe.back() != L'/')
        probe += L'\\';
    probe += L"counter-display-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::GetTickCount64()) + L".tmp";
    const HANDLE handle = ::CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_EXISTS; // someone else's probe: writable all the same
    ::CloseHandle(handle);
    return true;
}

// An elevated token is an administrator's full one (with UAC off, every administrator's run).
bool ProcessIsPrivileged() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0 &&
        elevation.TokenIsElevated != 0;
    ::CloseHandle(token);
    return elevated;
}

bool CreateSettingsFolder(const std::string& iniPath) {
    const std::string folder = FolderOf(iniPath);
    bool ok = true;
    for (std::size_t at = folder.find_first_of(kPathSeparators, 1); at != std::string::npos;
         at = folder.find_first_of(kPathSeparators, at + 1)) {
        const std::string part = folder.substr(0, at);
        // "C:" itself, or a share's root, is no folder to create.
        if (part.empty() || part.back() == ':' ||
            part.find_first_not_of(kPathSeparators) == std::string::npos)
            continue;
        if (!::CreateDirectoryW(win32::Widen(part).c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            ok = false;
    }
    return ok || UserCanWriteFolder(folder);
}

} // namespace cd
