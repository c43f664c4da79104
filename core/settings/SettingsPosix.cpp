#include "SettingsLocation.h"
#include "SettingsPlatform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The folder a settings file is in, "." for a bare name.
std::string ParentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Far more links than any real set-up chains, few enough to stop a loop at once.
constexpr int kMaxLinks = 40;

} // namespace

// The file a write really replaces: the end of the chain of symbolic links at `path` (each
// link's text taken from the link's own folder), or `path` itself. Replacing the link instead
// would cut it off from its target.
std::string ProfileWriteTarget(const std::string& path) {
    std::string current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // Nothing there yet (also the end of a dangling link): the file is created there.
            if (errno == ENOENT)
                return current;
            throw ProfileWriteFailure(path, std::strerror(errno));
        }
        if (!S_ISLNK(info.st_mode))
            return current;
        std::string text(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), text.data(), text.size());
        if (n < 0)
            throw ProfileWriteFailure(path, std::strerror(errno));
        if (static_cast<std::size_t>(n) >= text.size())
            throw ProfileWriteFailure(path, std::strerror(ENAMETOOLONG));
        text.resize(static_cast<std::size_t>(n));
        current = !text.empty() && text.front() == '/' ? text : FolderOf(current) + text;
    }
    throw ProfileWriteFailure(path, std::strerror(ELOOP));
}

void CheckProfileWritable(const std::string& target, const std::string& shownPath) {
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        throw ProfileWriteFailure(shownPath, std::strerror(errno));
}

// Replaces `target` by a temporary file in its own folder, so the rename is atomic. Failures
// name `shownPath`, the file the user knows.
void ReplaceProfile(const std::string& target, const std::string& text, unsigned mode,
                    const std::string& shownPath) {
    std::string temp = FolderOf(target) + ".profile-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        throw ProfileWriteFailure(shownPath, std::strerror(errno));
    int error = 0;
    const auto check = [&error](bool ok) {
        if (!ok && error == 0)
            error = errno != 0 ? errno : EIO;
        return ok;
    };
    bool ok = check(fchmod(fd, static_cast<mode_t>(mode)) == 0);
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = check(n > 0);
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && check(fsync(fd) == 0);
    ok = check(close(fd) == 0) && ok;
    ok = ok && check(std::rename(temp.c_str(), target.c_str()) == 0);
    if (!ok) {
        unlink(temp.c_str());
        throw ProfileWriteFailure(shownPath, std::strerror(error));
    }
}

std::string ExecutablePathOfProcess(const char* argv0) {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(argv0 != nullptr ? argv0 : "") : path.string();
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

SettingsEnvironment SettingsEnvironmentOfProcess() {
    SettingsEnvironment environment{Variable("XDG_CONFIG_HOME"), Variable("HOME")};
    if (environment.home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
            environment.home = user->pw_dir;
    }
    return environment;
}

bool UserCanWriteFolder(const std::string& folder) {
    // Every folder is writable for root, /usr/bin included: a settings file made there by one
    // run under sudo would become every user's file, which they can read but never save.
    return ::geteuid() != 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool ProcessIsPrivileged() {
    return ::geteuid() == 0;
}

bool CreateSettingsFolder(const std::string& iniPath) {
    const std::string folder = ParentFolder(iniPath);
    bool ok = true;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            ok = false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    return ok || (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

} // namespace cd
