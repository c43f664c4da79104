/*
 * Creates a file only where none exists: the text is written and synced to a temporary file, which
 * is then hard-linked to the target name. Where links are not supported, an exclusive create of
 * the target takes over. Both ways return false for an existing target and throw for other
 * failures.
 */
#include "SiteFile.h"

#include "core/settings/SettingsPlatform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd::site {

namespace {

// write() may take only part of the text, so each turn goes on from `done`; success also needs the
// fsync.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// "/etc/site.csv" gives "/etc/", a bare name "./". link() cannot cross file systems, so the
// temporary file must sit beside the target.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace

bool CreateNewFile(const std::string& target, const std::string& text,
                   const std::string& shownPath) {
    // The whole file is written aside and then linked into place: link() never replaces what is
    // there, so the name appears once, complete.
    std::string temp = FolderOf(target) + ".site-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw ProfileWriteFailure(shownPath, std::strerror(errno));
    // mkstemp() makes the file private to its owner; fchmod() sets 0644 whatever the umask.
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text);
    int error = ok ? 0 : errno;
    // close() stands first so that it runs after a failed write too.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        throw ProfileWriteFailure(shownPath, std::strerror(error != 0 ? error : EIO));
    }
    const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
    // Saved before unlink() can change errno.
    error = errno;
    ::unlink(temp.c_str());
    if (linked)
        return true;
    if (error == EEXIST)
        return false;
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EXDEV)
        throw ProfileWriteFailure(shownPath, std::strerror(error));
    // A file system without hard links: the exclusive create still lets only one writer in.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        if (errno == EEXIST)
            return false;
        throw ProfileWriteFailure(shownPath, std::strerror(errno));
    }
    ok = WriteAll(out, text);
    error = errno;
    ok = ::close(out) == 0 && ok;
    if (!ok)
        throw ProfileWriteFailure(shownPath, std::strerror(error != 0 ? error : EIO));
    return true;
}

} // namespace cd::site
