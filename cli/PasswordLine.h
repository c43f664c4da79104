#pragma once

#include "core/password/PasswordRecord.h"

#include <cstddef>
#include <string>

namespace cd::cli {

// What one read of one byte gave.
enum class ByteRead { Byte, End, Failed };

// A line longer than this is not a password typed by hand; it is refused, not cut.
inline constexpr std::size_t kMaxPasswordLineBytes = 1024;

// Collects one line byte by byte from `next(c, error)`, so nothing past it is taken from a shared
// input. A failed read has set `error`; what was collected is wiped on every failure.
template <typename NextByte>
bool ReadPasswordLine(NextByte next, std::string& line, std::string& error) {
    line.clear();
    line.reserve(kMaxPasswordLineBytes);
    for (;;) {
        char c = 0;
        const ByteRead got = next(c, error);
        if (got == ByteRead::Failed) {
            password::Wipe(line);
            return false;
        }
        if (got == ByteRead::End) {
            if (line.empty()) {
                error = "no password given (end of input)";
                return false;
            }
            break; // a last line without its line end
        }
        if (c == '\n')
            break;
        if (line.size() == kMaxPasswordLineBytes) {
            error = "the password line is too long";
            password::Wipe(line);
            return false;
        }
        line.push_back(c);
    }
    // A line end written by a Windows editor is not part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace cd::cli
