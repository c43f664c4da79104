#pragma once

#include <string>

namespace cd::win32 {

// The program keeps its text in UTF-8; the Windows calls take UTF-16.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// The system's own sentence for a GetLastError() code, without its trailing line end.
std::string SystemMessage(unsigned long error);

} // namespace cd::win32
