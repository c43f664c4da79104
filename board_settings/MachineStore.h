#pragma once

#include <string>
#include <string_view>

namespace cd {

// A machine-wide store of string values in the shape of the Windows registry: a root folder,
// a key path ("\SOFTWARE\...\KEY", one folder per part) and a value name (one file). The root is
// admin-writable and world-readable; writes are atomic.
class MachineStore {
public:
    static constexpr const char* kDefaultRoot = "/etc/counter-display/machine";

    explicit MachineStore(std::string root = kDefaultRoot);

    enum class ReadStatus {
        Ok,
        Missing,    // the key or the value does not exist (ENOENT, nothing else)
        Unreadable, // something is there but cannot be read: permissions, I/O error, a file
                    // where a key folder should be, a special file, a value above the size cap
    };

    struct ReadResult {
        ReadStatus status = ReadStatus::Missing;
        std::string value;
        std::string error;
    };

    ReadResult Read(std::string_view keyPath, std::string_view valueName) const;

    // Creates the key (and its parents) as needed. False with `error` set when the value could
    // not be stored; the old value is then unchanged. `errorNumber`, when given, receives the
    // system's error code of the step that failed (0 for a key path that is not a name list), so
    // a caller can tell missing rights from other faults.
    bool Write(std::string_view keyPath, std::string_view valueName, std::string_view value,
               std::string& error, int* errorNumber = nullptr) const;

    // Where a value lives, or "" when the key path or value name is not a plain name list.
    std::string FilePath(std::string_view keyPath, std::string_view valueName) const;

private:
    std::string root_;
};

} // namespace cd
