/*
 * Converts text between UTF-8 and UTF-16 by measuring first and filling second, and builds UTF-8
 * messages for system error codes on top of that.
 */
#include "TextWin32.h"

#include <windows.h>

namespace cd::win32 {

std::wstring Widen(const std::string& text) {
    // The conversion call treats a size of zero as an error, so empty text returns early.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // An explicit size means no terminator is counted: the two bytes of "é" give length 1.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string SystemMessage(unsigned long error) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast and the
    // LocalFree; inserts such as %1 stay unexpanded because no arguments are passed.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Assigned, not chosen between it and L"": GCC's link-time optimiser then takes the empty
    // literal for the source of the copy and warns of an overread.
    std::wstring message;
    if (length > 0 && buffer != nullptr)
        message.assign(buffer, length);
    ::LocalFree(buffer);
    // Full stops and spaces go too: "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        return "error " + std::to_string(error);
    return Narrow(message);
}

} // namespace cd::win32
