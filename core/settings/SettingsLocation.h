#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cd {

// What the choice of the settings file depends on besides the executable; main() reads it from
// the process, tests make it up.
struct SettingsEnvironment {
    std::string xdgConfigHome; // $XDG_CONFIG_HOME, empty when unset
    std::string home;          // $HOME, else the user's home folder from the user database
    std::string appData{};     // %APPDATA% on Windows, the per-user folder there; empty elsewhere
};

// The running program's own file, as the system knows it, so a link or a PATH lookup does not
// hide it; `argv0` when that cannot be told.
std::string ExecutablePathOfProcess(const char* argv0);

// $XDG_CONFIG_HOME and $HOME of this process, the home folder from the user database when
// $HOME is unset; on Windows %APPDATA% alone.
SettingsEnvironment SettingsEnvironmentOfProcess();

struct SettingsLocation {
    enum class Source {
        Option,           // named with --ini
        BesideExecutable, // a portable copy or a build tree
        PerUser,          // an installed copy: the user's configuration folder
    };
    std::string path;
    Source source = Source::BesideExecutable;
};

// Whether the user may create files in `folder`.
using FolderWritable = std::function<bool(const std::string& folder)>;
bool UserCanWriteFolder(const std::string& folder);

// Whether the process holds rights that the users of the machine lack: root, or on Windows an
// administrator's elevated run. Every folder is writable then, Program Files too.
bool ProcessIsPrivileged();

// Whether a new settings file may be made in `folder` beside the program: the user can write
// there, and the process is not privileged (a file made by one such run would become every
// user's file, which they can read but never save).
bool FolderTakesNewSettingsFile(const std::string& folder);

// The settings file: the one named by `iniOption`; else the INI file beside the executable when
// it is there or its folder is writable; else counter-display/counter-display.INI in the user's
// configuration folder (on Windows %APPDATA%\\counter-display\\counter-display.INI). Decides
// only; nothing is created.
SettingsLocation
ChooseSettingsFile(const std::string& executablePath, const SettingsEnvironment& environment,
                   const std::optional<std::string>& iniOption,
                   const FolderWritable& folderWritable = FolderTakesNewSettingsFile);

// Creates the folders above a per-user settings file that are missing (mode 0700), so that the
// first save can create the file. False when a folder could not be made; the save then reports it.
bool CreateSettingsFolder(const std::string& iniPath);

} // namespace cd
