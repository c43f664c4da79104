#pragma once

#include <cstddef>
#include <string>

namespace cd {

// Settings files and stored values are small; anything far larger is not one of ours, and
// reading it whole could take the memory of the machine.
inline constexpr std::size_t kMaxReadFileBytes = 1024 * 1024;

struct RegularFileRead {
    enum class Status {
        Ok,
        Missing,    // nothing there (ENOENT), or a link that leads nowhere
        Unreadable, // there, but not a regular file we may read whole
    };
    Status status = Status::Missing;
    std::string content;
    // Why it could not be read, for the user ("Permission denied", "not a regular file").
    std::string reason;
    // The file's permission bits when it was read.
    unsigned mode = 0;
};

// Reads a whole regular file (symbolic links followed) without ever blocking: the file is opened
// non-blocking and its type checked before any read, so a FIFO or a device in its place is
// unreadable rather than a hang, and at most `cap` bytes are accepted. Only ENOENT counts as
// missing: a path through something that is not a folder, a directory, a special file, a file
// above the cap or any I/O error is unreadable.
RegularFileRead ReadRegularFile(const std::string& path, std::size_t cap = kMaxReadFileBytes);

} // namespace cd
