#include "RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

RegularFileRead Failed(int err) {
    RegularFileRead result;
    result.status =
        err == ENOENT ? RegularFileRead::Status::Missing : RegularFileRead::Status::Unreadable;
    result.reason = std::strerror(err);
    return result;
}

RegularFileRead Unreadable(std::string reason) {
    RegularFileRead result;
    result.status = RegularFileRead::Status::Unreadable;
    result.reason = std::move(reason);
    return result;
}

// Closes the descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

RegularFileRead ReadRegularFile(const std::string& path, std::size_t cap) {
    // A device is never opened at all (opening one may act on it); the type is checked again
    // on the open file, since the path may change in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Failed(errno);
    if (S_ISDIR(info.st_mode))
        return Failed(EISDIR);
    if (!S_ISREG(info.st_mode))
        return Unreadable("not a regular file");
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for good.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        return Failed(errno);
    if (::fstat(file.fd, &info) != 0)
        return Failed(errno);
    if (S_ISDIR(info.st_mode))
        return Failed(EISDIR);
    if (!S_ISREG(info.st_mode))
        return Unreadable("not a regular file");
    RegularFileRead result;
    result.mode = static_cast<unsigned>(info.st_mode & 07777);
    // Reading one byte past the cap tells a file at the cap from a larger one, whatever its
    // size claims (a file may grow while it is read).
    std::string& content = result.content;
    char buffer[4096];
    while (content.size() <= cap) {
        const std::size_t want = std::min(sizeof buffer, cap + 1 - content.size());
        const ssize_t n = ::read(file.fd, buffer, want);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed(errno);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (content.size() > cap)
        return Unreadable("larger than " + std::to_string(cap) + " bytes");
    result.status = RegularFileRead::Status::Ok;
    return result;
}

} // namespace cd
