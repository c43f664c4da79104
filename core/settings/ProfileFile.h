#pragma once

#include "core/port/PortNames.h"
#include "core/port/SerialDevice.h"

#include <optional>
#include <string>

namespace cd {

// A Windows-style profile (INI) file: "[Section]" lines and "key=value" lines. Section and key
// names compare case-insensitively and the first match wins; every other line, comments
// included, is kept as it was. Nothing stays open: every call reads the file afresh, and a write
// rewrites it atomically (temporary file, then rename), creating it on first use. Only a regular
// file is read, without blocking and up to a size cap; a file that is there but cannot be read
// gives the defaults and is never rewritten. A symbolic link is written through to its target.
class ProfileFile {
public:
    explicit ProfileFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // The value with surrounding blanks (and one pair of matching quotes) removed, or nothing
    // when the file, the section or the key is missing.
    std::optional<std::string> ReadString(const std::string& section, const std::string& key) const;
    // Decimal, or hexadecimal after "0x" or "$"; `fallback` when missing or not an integer.
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;

    // Throws std::runtime_error("Unable to write to <path> (<reason>)") when the file cannot be
    // written: the folder takes no file, or the file is there but cannot be read or written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    // Takes the key's line out (its first match), so the default applies again; a missing file,
    // section or key is left as it is. Fails as a write does.
    void DeleteKey(const std::string& section, const std::string& key);

private:
    // Sets the key to `value`, or takes it out when there is none.
    void Rewrite(const std::string& section, const std::string& key,
                 const std::optional<std::string>& value);
    std::string path_;
};

// The whole text must be an integer: an optional sign, then decimal digits or "0x"/"$" and
// hexadecimal digits. Blanks around it are allowed, anything else is not.
std::optional<int> ParseProfileInteger(const std::string& text);

// The executable's path with its extension replaced by ".INI".
std::string IniPathForExecutable(const std::string& executablePath);

// Why a settings file that is there cannot be read ("'/x/a.INI' cannot be read (larger than
// 1048576 bytes)"); none when it reads, or is not there at all.
std::optional<std::string> SettingsUnreadable(const std::string& iniPath);

// COMn -> the device named in section "Ports", key "COMn", else the default device. The file is
// read at every call, so a changed mapping applies to the next command. A file that is there but
// cannot be read maps nothing: the call throws std::runtime_error with SettingsUnreadable's
// reason, as a frame sent to the default device would go to the wrong one.
PortResolver IniPortResolver(std::string iniPath);

// How the port drives the line, from section "Sign": key "rs485" = 1 switches the kernel's RS-485
// mode on (RTS on while sending); missing or any other value leaves it off. "rs485_delay_before"
// and "rs485_delay_after" are milliseconds, 0 to kMaxRs485DelayMs (outside: the nearer end);
// "echo" is auto, on or off in any case (anything else: auto).
LineOptions IniLineOptions(const std::string& iniPath);
inline constexpr int kMaxRs485DelayMs = 1000;

} // namespace cd
