#include "MachineStore.h"
#include "StoreKeyPath.h"

#include "core/platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cd {

namespace {

using store_key::IsPlainName;
using store_key::KeyParts;

std::string Describe(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

} // namespace

MachineStore::MachineStore(std::string root) : root_(std::move(root)) {}

bool MachineStore::NeedsMoreRights(int errorNumber) {
    return errorNumber == EACCES || errorNumber == EPERM;
}

std::string MachineStore::Location(std::string_view keyPath, std::string_view valueName) const {
    const auto parts = KeyParts(keyPath);
    if (parts.empty() || !IsPlainName(valueName))
        return {};
    std::string path = root_;
    for (const auto& part : parts) {
        if (!IsPlainName(part))
            return {};
        path += "/" + part;
    }
    return path + "/" + std::string(valueName);
}

MachineStore::ReadResult MachineStore::Read(std::string_view keyPath,
                                            std::string_view valueName) const {
    ReadResult result;
    const std::string path = Location(keyPath, valueName);
    if (path.empty())
        return result;
    // Only ENOENT means missing. Whatever else is in the way (a file where a key folder should
    // be, a special file, no permission) is unreadable: taken for missing, a damaged store would
    // read as an empty one.
    RegularFileRead file = ReadRegularFile(path);
    if (file.status == RegularFileRead::Status::Missing)
        return result;
    if (file.status == RegularFileRead::Status::Unreadable) {
        result.status = ReadStatus::Unreadable;
        result.error = path + ": " + file.reason;
        return result;
    }
    std::string value = std::move(file.content);
    // One line of text; a line end added by hand is not part of the value.
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    result.status = ReadStatus::Ok;
    result.value = std::move(value);
    return result;
}

bool MachineStore::Write(std::string_view keyPath, std::string_view valueName,
                         std::string_view value, std::string& error, int* errorNumber) const {
    const auto fail = [&](const std::string& what, int err) {
        error = Describe(what, err);
        if (errorNumber != nullptr)
            *errorNumber = err;
        return false;
    };
    const std::string path = Location(keyPath, valueName);
    if (path.empty()) {
        error = "invalid key path";
        if (errorNumber != nullptr)
            *errorNumber = 0;
        return false;
    }
    // Create the root and every key folder: world-readable, writable by the owner only. The mode
    // is set outright, not left to the umask: an administrator's umask of 077 (kept through sudo)
    // would otherwise leave a key no user can read, and the password gate shut for everyone.
    std::string dir = root_;
    const auto makeDir = [&](const std::string& d) {
        if (::mkdir(d.c_str(), 0755) == 0) {
            if (::chmod(d.c_str(), 0755) != 0)
                return fail(d, errno);
        } else if (errno != EEXIST) {
            return fail(d, errno);
        }
        return true;
    };
    for (std::size_t pos = 1; pos <= root_.size(); ++pos) {
        if (pos == root_.size() || root_[pos] == '/')
            if (!makeDir(root_.substr(0, pos)))
                return false;
    }
    for (const auto& part : KeyParts(keyPath)) {
        dir += "/" + part;
        if (!makeDir(dir))
            return false;
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail(dir, errno);
    bool ok = ::fchmod(fd, 0644) == 0;
    std::size_t written = 0;
    while (ok && written < value.size()) {
        const ssize_t n = ::write(fd, value.data() + written, value.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int writeErr = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = ok ? errno : writeErr;
        ::unlink(temp.c_str());
        return fail(path, err);
    }
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace cd
