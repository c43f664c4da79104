#include "MachineStore.h"
#include "StoreKeyPath.h"

#include "core/platform/RegularFile.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <optional>
#include <vector>

namespace cd {

namespace {

// Every build reads and writes the 64-bit view of HKEY_LOCAL_MACHINE\SOFTWARE: a 32-bit build
// would otherwise be sent to WOW6432Node and see a store of its own.
constexpr REGSAM kView = KEY_WOW64_64KEY;

using store_key::IsPlainName;
using store_key::KeyParts;

std::optional<std::wstring> Wide(std::string_view text) {
    if (text.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
    return wide;
}

std::optional<std::string> Utf8(std::wstring_view wide) {
    if (wide.empty())
        return std::string();
    const int size =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), size, nullptr, nullptr);
    return text;
}

// The system's wording for an error code, as strerror gives it: one line, no final period.
std::string Describe(LSTATUS code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::optional<std::string> text;
    if (length > 0 && buffer != nullptr)
        text = Utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
    std::string message = text.value_or(std::string());
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "error " + std::to_string(code);
    return message;
}

const char* TypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
        return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "REG_LINK";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "an unknown type";
    }
}

struct Hive {
    const char* name;
    const char* shortName;
    HKEY key;
};

// The hives a store may live in: the machine's for the programs, the user's for tests and for
// anyone who wants a store of their own.
const Hive kHives[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
};

bool SameAsciiIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A key the store opens: its hive, the path below it, and how the user would write it.
struct KeyName {
    HKEY hive = nullptr;
    std::wstring subKey;
    std::string location;
};

// The root and the key path together, or nothing when the root names no hive. The key path
// must already be a valid name list.
std::optional<KeyName> ResolveKey(const std::string& root, const std::vector<std::string>& parts) {
    const auto rootParts = KeyParts(root);
    if (rootParts.empty())
        return std::nullopt;
    KeyName name;
    for (const Hive& hive : kHives)
        if (SameAsciiIgnoringCase(rootParts[0], hive.name) ||
            SameAsciiIgnoringCase(rootParts[0], hive.shortName)) {
            name.hive = hive.key;
            name.location = hive.name;
        }
    if (name.hive == nullptr)
        return std::nullopt;
    std::string subKey;
    for (std::size_t i = 1; i < rootParts.size(); ++i)
        subKey += (subKey.empty() ? "" : "\\") + rootParts[i];
    for (const auto& part : parts)
        subKey += (subKey.empty() ? "" : "\\") + part;
    const auto wide = Wide(subKey);
    if (!wide)
        return std::nullopt;
    name.subKey = *wide;
    name.location += "\\" + subKey;
    return name;
}

std::string NotARegistryRoot(const std::string& root) {
    return root + ": not a registry key (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, optionally "
                  "followed by a key below it)";
}

class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

} // namespace

MachineStore::MachineStore(std::string root) : root_(std::move(root)) {}

bool MachineStore::NeedsMoreRights(int errorNumber) {
    return errorNumber == ERROR_ACCESS_DENIED || errorNumber == ERROR_PRIVILEGE_NOT_HELD;
}

std::string MachineStore::Location(std::string_view keyPath, std::string_view valueName) const {
    const auto parts = KeyParts(keyPath);
    if (parts.empty() || !IsPlainName(valueName))
        return {};
    for (const auto& part : parts)
        if (!IsPlainName(part))
            return {};
    if (const auto key = ResolveKey(root_, parts))
        return key->location + "\\" + std::string(valueName);
    std::string location = root_;
    for (const auto& part : parts)
        location += "\\" + part;
    return location + "\\" + std::string(valueName);
}

MachineStore::ReadResult MachineStore::Read(std::string_view keyPath,
                                            std::string_view valueName) const {
    ReadResult result;
    const std::string location = Location(keyPath, valueName);
    if (location.empty())
        return result;
    const auto key = ResolveKey(root_, KeyParts(keyPath));
    const auto name = Wide(valueName);
    if (!key || !name) {
        result.status = ReadStatus::Unreadable;
        result.error = NotARegistryRoot(root_);
        return result;
    }
    const auto unreadable = [&](const std::string& reason) {
        result.status = ReadStatus::Unreadable;
        result.error = location + ": " + reason;
        return result;
    };
    // Only "not found" means missing, as ENOENT does for the file store: anything else in the
    // way would otherwise read as no password at all.
    OpenKey open;
    LSTATUS status =
        RegOpenKeyExW(key->hive, key->subKey.c_str(), 0, KEY_QUERY_VALUE | kView, open.Out());
    if (status == ERROR_FILE_NOT_FOUND)
        return result;
    if (status != ERROR_SUCCESS)
        return unreadable(Describe(status));
    // The value may change between asking for its size and reading it: ask again then.
    std::vector<BYTE> data;
    DWORD type = REG_NONE;
    for (int attempt = 0;; ++attempt) {
        DWORD size = 0;
        status = RegQueryValueExW(open.Get(), name->c_str(), nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND)
            return result;
        if (status != ERROR_SUCCESS)
            return unreadable(Describe(status));
        if (type != REG_SZ)
            return unreadable(std::string("holds ") + TypeName(type) + ", not a string (REG_SZ)");
        if (size > kMaxReadFileBytes)
            return unreadable("larger than " + std::to_string(kMaxReadFileBytes) + " bytes");
        data.assign(size, 0);
        status = RegQueryValueExW(open.Get(), name->c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA && attempt < 3)
            continue;
        if (status == ERROR_FILE_NOT_FOUND)
            return result;
        if (status != ERROR_SUCCESS)
            return unreadable(Describe(status));
        if (type != REG_SZ)
            return unreadable(std::string("holds ") + TypeName(type) + ", not a string (REG_SZ)");
        data.resize(size);
        break;
    }
    // A REG_SZ usually ends in one terminating NUL, but nothing enforces it: there may be none,
    // or several.
    std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0')
        wide.pop_back();
    auto value = Utf8(wide);
    if (!value)
        return unreadable("not valid text (a broken UTF-16 surrogate)");
    result.status = ReadStatus::Ok;
    result.value = std::move(*value);
    return result;
}

bool MachineStore::Write(std::string_view keyPath, std::string_view valueName,
                         std::string_view value, std::string& error, int* errorNumber) const {
    const auto fail = [&](const std::string& message, int code) {
        error = message;
        if (errorNumber != nullptr)
            *errorNumber = code;
        return false;
    };
    if (Location(keyPath, valueName).empty())
        return fail("invalid key path", 0);
    const auto key = ResolveKey(root_, KeyParts(keyPath));
    const auto name = Wide(valueName);
    if (!key || !name)
        return fail(NotARegistryRoot(root_), 0);
    const auto wide = Wide(value);
    if (!wide)
        return fail(Location(keyPath, valueName) + ": the value is not UTF-8 text", 0);
    // Keys below the hive are created with the hive's inherited rights: under HKEY_LOCAL_MACHINE
    // every user may read them and only administrators change them, as with the file store.
    OpenKey open;
    LSTATUS status =
        RegCreateKeyExW(key->hive, key->subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | kView, nullptr, open.Out(), nullptr);
    if (status != ERROR_SUCCESS)
        return fail(key->location + ": " + Describe(status), static_cast<int>(status));
    // One call replaces the whole value: a reader sees the old one or the new one, never a mix.
    const auto bytes = static_cast<DWORD>((wide->size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(open.Get(), name->c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wide->c_str()), bytes);
    if (status != ERROR_SUCCESS)
        return fail(Location(keyPath, valueName) + ": " + Describe(status),
                    static_cast<int>(status));
    return true;
}

} // namespace cd
