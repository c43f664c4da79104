/*
 * Reads and edits an INI settings file as a list of text lines, and derives the port's device and
 * line options from it. Nothing is cached: each read loads the file again, finds the section and
 * then the key within its range, and so sees edits made in between. A write loads the file too,
 * changes the lines for one key and hands the whole text to ReplaceProfile, so comments and
 * unrelated keys are carried over. A missing key reads as nothing or as the caller's default,
 * while a file that cannot be read makes writes and the port resolver throw.
 */
#include "ProfileFile.h"

#include "IniKeys.h"
#include "SettingsPlatform.h"
#include "core/platform/RegularFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace cd {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Compares byte by byte after std::tolower, which needs unsigned char values: a negative char
// would be outside its range.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A loaded file split into lines without their ends. The line-end style, the mark and the mode are
// kept beside them so that Rewrite can put them back.
struct Lines {
    std::vector<std::string> lines;
    bool crlf = false;
    bool bom = false; // a UTF-8 byte-order mark before the first line, as Notepad saves
    RegularFileRead::Status status = RegularFileRead::Status::Missing;
    std::string reason; // why the file could not be read
    unsigned mode = 0;
};

// A file that is there but cannot be read gives no lines, and says so in `status`: reading it
// then gives every key's default, and writing it is refused.
Lines Load(const std::string& path) {
    Lines result;
    RegularFileRead file = ReadRegularFile(path);
    result.status = file.status;
    result.reason = std::move(file.reason);
    result.mode = file.mode;
    const std::string& text = file.content;
    std::size_t start = 0;
    // Left on the first line, the mark would hide its section header: every key of that
    // section would read as missing and a command would go to the default port.
    if (text.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
        result.bom = true;
        start = kUtf8Bom.size();
    }
    // A last line without a line end still counts, and a final line end adds no empty line: "a\nb"
    // and "a\nb\n" both give two lines. One CRLF anywhere sets `crlf`, and a rewrite then ends
    // every line that way.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            result.crlf = true;
        }
        result.lines.push_back(std::move(line));
        start = end + 1;
    }
    return result;
}

// "[name]" -> name, or nothing when the line is no section header.
std::optional<std::string> SectionName(const std::string& line) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    const auto close = t.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    // Text after the bracket is ignored, and blanks inside it are trimmed: "[ Sign ] x" names
    // "Sign".
    return Trim(t.substr(1, close - 1));
}

// The trimmed text before the first '=', or nothing for a blank line, a ';' comment or a line
// without '='.
std::optional<std::string> KeyName(const std::string& line) {
    const std::string t = Trim(line);
    if (t.empty() || t.front() == ';')
        return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    return Trim(line.substr(0, eq));
}

// Index range [first, last) of the first section called `section`; first is the header.
std::optional<std::pair<std::size_t, std::size_t>>
FindSection(const std::vector<std::string>& lines, const std::string& section) {
    // Only the first section of that name is found; its range runs to the next header or the end
    // of the file, so a later section with the same name is not searched.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i]);
        if (!name || !EqualNoCase(*name, section))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !SectionName(lines[end]))
            ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

// `first` is the header's index, so the search starts one line below it. Of duplicate keys the
// first counts, for reading and rewriting alike.
std::optional<std::size_t> FindKey(const std::vector<std::string>& lines, std::size_t first,
                                   std::size_t last, const std::string& key) {
    for (std::size_t i = first + 1; i < last; ++i) {
        const auto name = KeyName(lines[i]);
        if (name && EqualNoCase(*name, key))
            return i;
    }
    return std::nullopt;
}

} // namespace

// Accepts an optional sign, then decimal digits or hexadecimal ones after "$" or "0x": "-$10" is
// -16, and "010" is decimal 10. The whole text must fit the form, so "12ms", a lone "$" and an
// empty text give nothing rather than a partial number.
std::optional<int> ParseProfileInteger(const std::string& text) {
    const std::string t = Trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return std::nullopt;
    unsigned long long value = 0;
    for (; i < t.size(); ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        int digit = -1;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Checked after every digit, so `value` is at most 32 bits wide before the next
        // multiplication and cannot overflow its 64-bit type, however long the text is.
        if (value > 0xFFFFFFFFULL)
            return std::nullopt;
    }
    if (base == 16) {
        // Hexadecimal is a 32-bit pattern: $FFFFFFFF is -1.
        const auto bits = static_cast<std::uint32_t>(value);
        const auto pattern = static_cast<std::int32_t>(bits);
        return negative ? static_cast<int>(-static_cast<std::int64_t>(pattern)) : pattern;
    }
    // The sign is applied in the wider type before the range check, so "-2147483648" is accepted
    // while "2147483648" is refused.
    const long long signedValue =
        negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    if (signedValue < INT_MIN || signedValue > INT_MAX)
        return std::nullopt;
    return static_cast<int>(signedValue);
}

// Nothing means the section or key was not found; a key with nothing after its '=' gives an empty
// string instead. IniPortResolver treats the two alike.
std::optional<std::string> ProfileFile::ReadString(const std::string& section,
                                                   const std::string& key) const {
    const Lines file = Load(path_);
    const auto range = FindSection(file.lines, section);
    if (!range)
        return std::nullopt;
    const auto at = FindKey(file.lines, range->first, range->second, key);
    if (!at)
        return std::nullopt;
    const std::string& line = file.lines[*at];
    std::string value = Trim(line.substr(line.find('=') + 1));
    // One matching pair of quotes is removed after trimming, so blanks inside the quotes survive.
    // The size test keeps a lone quote character from being taken as both ends of a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

int ProfileFile::ReadInteger(const std::string& section, const std::string& key,
                             int fallback) const {
    const auto text = ReadString(section, key);
    if (!text)
        return fallback;
    return ParseProfileInteger(*text).value_or(fallback);
}

void ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
    Rewrite(section, key, value);
}

void ProfileFile::DeleteKey(const std::string& section, const std::string& key) {
    Rewrite(section, key, std::nullopt);
}

// Sets the key, or removes it when `value` is empty of content (nullopt). An empty string is still
// a value and writes "key=".
void ProfileFile::Rewrite(const std::string& section, const std::string& key,
                          const std::optional<std::string>& value) {
    // The file is loaded from the same target that is replaced below, while failures are reported
    // under the path the caller gave.
    const std::string target = ProfileWriteTarget(path_);
    Lines file = Load(target);
    // What could not be read cannot be rewritten without losing every other line in it.
    if (file.status == RegularFileRead::Status::Unreadable)
        throw ProfileWriteFailure(path_, file.reason);
    // The atomic rename needs only the folder's permission: the file's own is checked here.
    const bool existed = file.status == RegularFileRead::Status::Ok;
    if (existed)
        CheckProfileWritable(target, path_);
    auto& lines = file.lines;
    if (!value) {
        const auto range = FindSection(lines, section);
        const auto at = range ? FindKey(lines, range->first, range->second, key) : std::nullopt;
        // Deleting a key that is not there ends here, so the file is neither replaced nor created.
        if (!at)
            return;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
    } else if (const auto range = FindSection(lines, section)) {
        const std::string entry = key + "=" + *value;
        if (const auto at = FindKey(lines, range->first, range->second, key)) {
            lines[*at] = entry;
        } else {
            // After the section's last non-blank line, so a blank separator line stays last.
            std::size_t insertAt = range->second;
            // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, this
            // steps from 3 back to 2. The lower bound keeps the entry below its header even when
            // the section holds only blank lines.
            while (insertAt > range->first + 1 && Trim(lines[insertAt - 1]).empty())
                --insertAt;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        }
    } else {
        lines.push_back("[" + section + "]");
        lines.push_back(key + "=" + *value);
    }
    const char* eol = file.crlf ? "\r\n" : "\n";
    std::string text = file.bom ? std::string(kUtf8Bom) : std::string();
    for (const auto& line : lines)
        text += line + eol;
    ReplaceProfile(target, text, existed ? file.mode : 0644, path_);
}

void ProfileFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

// Swaps the extension for ".INI", or appends it where there is none. A dot counts only after the
// first character of the file name: "app.exe" becomes "app.INI", while ".app" becomes ".app.INI",
// and a dot in a folder's name is left alone.
std::string IniPathForExecutable(const std::string& executablePath) {
    const auto slash = executablePath.find_last_of(kPathSeparators);
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = executablePath.rfind('.');
    if (dot != std::string::npos && dot > nameStart)
        return executablePath.substr(0, dot) + ".INI";
    return executablePath + ".INI";
}

// A missing file is no error here: it gives nothing, and the settings then take their defaults.
std::optional<std::string> SettingsUnreadable(const std::string& iniPath) {
    const RegularFileRead file = ReadRegularFile(iniPath);
    if (file.status != RegularFileRead::Status::Unreadable)
        return std::nullopt;
    return "the settings file '" + iniPath + "' cannot be read (" + file.reason + ")";
}

// The returned function owns its copy of the path and reads the file at each call, so a changed
// port entry applies from the next open.
PortResolver IniPortResolver(std::string iniPath) {
    return [iniPath = std::move(iniPath)](int comNumber) {
        // This must come before the lookup: ReadString also finds nothing in an unreadable file,
        // and the command would go to the default port. SerialLink::OpenComPort catches the
        // exception and reports its text as a failed open.
        if (const auto unreadable = SettingsUnreadable(iniPath))
            throw std::runtime_error(*unreadable);
        const auto device = ProfileFile(iniPath).ReadString(ini::kPorts, ini::PortKey(comNumber));
        if (device && !device->empty())
            return *device;
        return DefaultDeviceForCom(comNumber);
    };
}

// Only the value 1 turns RS-485 on. Delays are clamped, so -5 becomes 0 and anything above
// kMaxRs485DelayMs becomes that limit.
LineOptions IniLineOptions(const std::string& iniPath) {
    LineOptions options;
    const ProfileFile file(iniPath);
    options.rs485 = file.ReadInteger(ini::kSign, ini::kRs485, 0) == 1;
    const auto delay = [&](const char* key) {
        return std::clamp(file.ReadInteger(ini::kSign, key, 0), 0, kMaxRs485DelayMs);
    };
    options.rs485DelayBeforeMs = delay(ini::kRs485DelayBefore);
    options.rs485DelayAfterMs = delay(ini::kRs485DelayAfter);
    if (const auto echo = file.ReadString(ini::kSign, ini::kEcho)) {
        std::string word;
        // Blanks are dropped even inside the word and letters lowered, so "O N" reaches
        // ParseEchoMode as "on".
        for (const char c : *echo)
            if (c != ' ' && c != '\t')
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ParseEchoMode(word, options.echo);
    }
    return options;
}

} // namespace cd
