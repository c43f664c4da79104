#include "SettingsLocation.h"

#include "ProfileFile.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cd {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Anything under that name counts, a dangling link too: the file is written through it.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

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

SettingsLocation ChooseSettingsFile(const std::string& executablePath,
                                    const SettingsEnvironment& environment,
                                    const std::optional<std::string>& iniOption,
                                    const FolderWritable& folderWritable) {
    using Source = SettingsLocation::Source;
    if (iniOption)
        return {*iniOption, Source::Option};
    const std::string beside = IniPathForExecutable(executablePath);
    if (Exists(beside) || folderWritable(FolderOf(beside)))
        return {beside, Source::BesideExecutable};
    // A relative XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    std::string base = environment.xdgConfigHome;
    if (base.empty() || base.front() != '/')
        base = environment.home.empty() ? std::string() : environment.home + "/.config";
    if (base.empty())
        return {beside, Source::BesideExecutable}; // nowhere better; a save names this path
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return {base + "/counter-display/counter-display.INI", Source::PerUser};
}

bool CreateSettingsFolder(const std::string& iniPath) {
    const std::string folder = FolderOf(iniPath);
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
