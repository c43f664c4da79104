#include "SettingsLocation.h"

#include "ProfileFile.h"
#include "SettingsPlatform.h"

namespace cd {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

} // namespace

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
