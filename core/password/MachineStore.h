#pragma once

#include <string>
#include <string_view>

namespace cd {

// A machine-wide store of string values: a root, a key path ("\SOFTWARE\...\KEY") and a value
// name. On Windows it is the registry: the root names a hive, optionally with a key below it
// ("HKEY_CURRENT_USER\Software\Tests"), and values are REG_SZ strings. Elsewhere it is a file
// store of the same shape: the root is a folder, each key part a folder and each value a file;
// the root is admin-writable and world-readable, and writes are atomic.
class MachineStore {
public:
#ifdef _WIN32
    static constexpr const char* kDefaultRoot = "HKEY_LOCAL_MACHINE";
#else
    static constexpr const char* kDefaultRoot = "/etc/counter-display/machine";
#endif

    explicit MachineStore(std::string root = kDefaultRoot);

    enum class ReadStatus {
        Ok,
        Missing,    // the key or the value does not exist (ENOENT or its registry counterpart,
                    // nothing else)
        Unreadable, // something is there but cannot be read: permissions, I/O error, a file
                    // where a key folder should be, a special file, a value above the size cap,
                    // a registry value that is not a string, a root that is not a registry key
    };

    struct ReadResult {
        ReadStatus status = ReadStatus::Missing;
        std::string value;
        std::string error;
    };

    ReadResult Read(std::string_view keyPath, std::string_view valueName) const;

    // Creates the key (and its parents) as needed. False with `error` set when the value could
    // not be stored; the old value is then unchanged. `errorNumber`, when given, receives the
    // system's error code of the step that failed (errno, or a Win32 error code on Windows; 0 for
    // a key path that is not a name list), so a caller can tell missing rights from other faults
    // through NeedsMoreRights.
    bool Write(std::string_view keyPath, std::string_view valueName, std::string_view value,
               std::string& error, int* errorNumber = nullptr) const;

    // Where a value lives, as the user knows it (a file path, or a registry path on Windows), or
    // "" when the key path or value name is not a plain name list.
    std::string Location(std::string_view keyPath, std::string_view valueName) const;

    // Does a Write's error code mean the user lacks the rights to change the store? Then
    // kMoreRightsHint tells what to do.
    static bool NeedsMoreRights(int errorNumber);
#ifdef _WIN32
    static constexpr const char* kMoreRightsHint =
        "Changing it needs an administrator: run the command again from a command prompt opened "
        "with \"Run as administrator\".";
#else
    static constexpr const char* kMoreRightsHint = "Changing it needs root: try sudo.";
#endif

private:
    std::string root_;
};

} // namespace cd
