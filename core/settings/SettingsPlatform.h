#pragma once

// What the settings file and its location need from the system, one implementation per platform
// (SettingsPosix.cpp, SettingsWin32.cpp).
#include <stdexcept>
#include <string>

namespace cd {

// The characters that end a folder name in a path, and the one a path made here is joined with.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr const char* kPathSeparators = "/";
inline constexpr char kPathSeparator = '/';
#endif

inline std::runtime_error ProfileWriteFailure(const std::string& path, const std::string& reason) {
    return std::runtime_error("Unable to write to " + path + " (" + reason + ")");
}

// The file a write really replaces: where `path` leads when it is a link, else `path` itself.
// Replacing the link instead would cut it off from its target. Throws ProfileWriteFailure.
std::string ProfileWriteTarget(const std::string& path);

// Throws ProfileWriteFailure naming `shownPath` when the existing file `target` may not be
// written: the atomic replacement needs only the folder's permission, so the file's own is
// checked here.
void CheckProfileWritable(const std::string& target, const std::string& shownPath);

// Replaces `target` by a temporary file in its own folder, so the replacement is atomic; `mode`
// gives the new file's permission bits where the platform has them. Failures name `shownPath`,
// the file the user knows.
void ReplaceProfile(const std::string& target, const std::string& text, unsigned mode,
                    const std::string& shownPath);

// Whether anything is at `path`, a dangling link too: the file is written through it.
bool PathExists(const std::string& path);

} // namespace cd
