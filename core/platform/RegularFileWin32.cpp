#include "RegularFile.h"

#include "TextWin32.h"

#include <algorithm>
#include <windows.h>

namespace cd {

namespace {

RegularFileRead Failed(DWORD error) {
    RegularFileRead result;
    result.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                        ? RegularFileRead::Status::Missing
                        : RegularFileRead::Status::Unreadable;
    result.reason = win32::SystemMessage(error);
    return result;
}

RegularFileRead Unreadable(std::string reason) {
    RegularFileRead result;
    result.status = RegularFileRead::Status::Unreadable;
    result.reason = std::move(reason);
    return result;
}

struct Handle {
    HANDLE handle;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};

} // namespace

RegularFileRead ReadRegularFile(const std::string& path, std::size_t cap) {
    const std::wstring wide = win32::Widen(path);
    // A device is never opened at all (opening one may act on it): "COM1", "NUL" and their kind
    // are devices in every folder, and resolve to the \\.\ namespace.
    wchar_t full[MAX_PATH * 4];
    const DWORD length = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    if (length == 0)
        return Failed(::GetLastError());
    if (length < MAX_PATH * 4 && std::wstring_view(full, length).starts_with(L"\\\\.\\"))
        return Unreadable("not a regular file");
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failed(::GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Unreadable("Is a directory");
    const Handle file{::CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE)
        return Failed(::GetLastError());
    // The type again on the open file: the path may have changed in between.
    if (::GetFileType(file.handle) != FILE_TYPE_DISK)
        return Unreadable("not a regular file");
    RegularFileRead result;
    // Reading one byte past the cap tells a file at the cap from a larger one, whatever its
    // size claims (a file may grow while it is read).
    std::string& content = result.content;
    char buffer[4096];
    while (content.size() <= cap) {
        const auto want = static_cast<DWORD>(std::min(sizeof buffer, cap + 1 - content.size()));
        DWORD got = 0;
        if (!::ReadFile(file.handle, buffer, want, &got, nullptr))
            return Failed(::GetLastError());
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    if (content.size() > cap)
        return Unreadable("larger than " + std::to_string(cap) + " bytes");
    result.status = RegularFileRead::Status::Ok;
    return result;
}

} // namespace cd
