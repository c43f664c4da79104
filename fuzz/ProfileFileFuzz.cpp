// Any bytes as the INI file, then one key set: the key reads back as written, no other line of
// the file changes, and no other key's value changes.
#include "core/settings/ProfileFile.h"
#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Lines as a profile file has them: split at LF, one CR before it dropped, no line after the
// final LF.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool StartsWithBom(const std::string& text) {
    return text.compare(0, kBom.size(), kBom) == 0;
}

// The lines as the profile rules see them: a leading byte-order mark is no part of the first.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = StartsWithBom(text) ? kBom.size() : 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Memory-backed when there is one: every run writes and renames a file. Plain arrays, so the
// clean-up at exit never meets a destroyed string.
char gFolder[] = "/dev/shm/cd-fuzz-XXXXXX";
char gPath[sizeof gFolder + 16];

const char* Path() {
    if (gPath[0] == '\0') {
        if (access("/dev/shm", W_OK) != 0)
            std::memcpy(gFolder, "/tmp/cd-fuzz-XXXXXX", sizeof "/tmp/cd-fuzz-XXXXXX");
        FUZZ_CHECK(mkdtemp(gFolder) != nullptr);
        std::snprintf(gPath, sizeof gPath, "%s/Counter.INI", gFolder);
        std::atexit([] {
            unlink(gPath);
            rmdir(gFolder);
        });
    }
    return gPath;
}

// Takes bytes until `stop` or the end; the stop byte is consumed.
std::string Take(const std::uint8_t*& data, const std::uint8_t* end, char stop) {
    std::string out;
    while (data < end && static_cast<char>(*data) != stop)
        out += static_cast<char>(*data++);
    if (data < end)
        ++data;
    return out;
}

// Names as the program writes them: letters, digits and '_', never empty.
std::string Name(std::string text, const char* fallback) {
    std::string out;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
            out += c;
    return out.empty() ? fallback : out;
}

// A value a write can carry: one line, no blanks or matching quotes around it (a read removes
// those).
std::string Value(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!out.empty() && blank(out.front()))
        out.erase(0, 1);
    for (;;) {
        while (!out.empty() && blank(out.back()))
            out.pop_back();
        if (out.size() < 2 || (out.front() != '"' && out.front() != '\'') ||
            out.back() != out.front())
            return out;
        out.pop_back();
    }
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Input: "section|key|value|other section|other key|" then the file's bytes. A first byte '!'
// means no file at all.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* at = data;
    const std::uint8_t* end = data + size;
    const bool noFile = at < end && *at == '!';
    if (noFile)
        ++at;
    const std::string section = Name(Take(at, end, '|'), "Settings");
    const std::string key = Name(Take(at, end, '|'), "comport");
    const std::string value = Value(Take(at, end, '|'));
    const std::string otherSection = Name(Take(at, end, '|'), "Ports");
    const std::string otherKey = Name(Take(at, end, '|'), "COM1");
    const std::string content(reinterpret_cast<const char*>(at),
                              static_cast<std::size_t>(end - at));

    const std::string path = Path();
    unlink(path.c_str());
    if (!noFile)
        std::ofstream(path, std::ios::binary) << content;

    cd::ProfileFile file(path);
    const auto otherBefore = file.ReadString(otherSection, otherKey);
    file.ReadInteger(section, key, -1);
    file.WriteString(section, key, value);

    FUZZ_CHECK(file.ReadString(section, key) == value);
    if (!SameName(section, otherSection) || !SameName(key, otherKey))
        FUZZ_CHECK(file.ReadString(otherSection, otherKey) == otherBefore);

    // Every line before stays, in order; the only new or changed line is the entry, after its
    // section header when it needed one.
    const auto before = Lines(noFile ? std::string() : content);
    const std::string written = Slurp(path);
    const auto after = Lines(written);
    // A byte-order mark the file had is kept, and none is made up.
    FUZZ_CHECK(StartsWithBom(written) == (!noFile && StartsWithBom(content)));
    const std::string entry = key + "=" + value;
    std::size_t same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    if (after.size() == before.size() + 2) {
        FUZZ_CHECK(same == before.size());
        FUZZ_CHECK(after[same] == "[" + section + "]" && after[same + 1] == entry);
    } else if (after.size() == before.size() + 1) {
        FUZZ_CHECK(after[same] == entry);
        FUZZ_CHECK(std::equal(before.begin() + static_cast<std::ptrdiff_t>(same), before.end(),
                              after.begin() + static_cast<std::ptrdiff_t>(same) + 1));
    } else {
        FUZZ_CHECK(after.size() == before.size());
        if (same < before.size()) {
            FUZZ_CHECK(after[same] == entry);
            FUZZ_CHECK(std::equal(before.begin() + static_cast<std::ptrdiff_t>(same) + 1,
                                  before.end(),
                                  after.begin() + static_cast<std::ptrdiff_t>(same) + 1));
        }
    }
    return 0;
}
