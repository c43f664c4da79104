#include "SettingsLocation.h"

#include "ProfileFile.h"
#include "SettingsPlatform.h"

#include <cctype>

namespace cd {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos)
        return ".";
    // The root keeps its separator: "/", and "C:\\" (plain "C:" is the drive's current folder).
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

// A folder named from the drive or the share: Windows' only folders that do not depend on the
// current one.
bool IsAbsoluteWindowsFolder(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        separator(path[2]))
        return true;
    return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

} // namespace

bool FolderTakesNewSettingsFile(const std::string& folder) {
    return !ProcessIsPrivileged() && UserCanWriteFolder(folder);
}

SettingsLocation ChooseSettingsFile(const std::string& executablePath,
                                    const SettingsEnvironment& environment,
                                    const std::optional<std::string>& iniOption,
                                    const FolderWritable& folderWritable) {
    using Source = SettingsLocation::Source;
    if (iniOption)
        return {*iniOption, Source::Option};
    const std::string beside = IniPathForExecutable(executablePath);
    if (PathExists(beside) || folderWritable(FolderOf(beside)))
        return {beside, Source::BesideExecutable};
    if (!environment.appData.empty()) {
        // A relative %APPDATA% would put the file wherever the program was started from.
        if (!IsAbsoluteWindowsFolder(environment.appData))
            return {beside, Source::BesideExecutable};
        std::string base = environment.appData;
        while (base.size() > 3 && (base.back() == '\\' || base.back() == '/'))
            base.pop_back();
        return {base + "\\counter-display\\counter-display.INI", Source::PerUser};
    }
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

} // namespace cd
