#include "boardsim/site.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace boardsim {

namespace {

constexpr std::uintmax_t kMaxSiteBytes = 1 << 20;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == text.npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// One record's fields: commas split them, a field in double quotes may hold commas, line breaks
// and "" for a quote. `at` moves past the record.
std::vector<std::string> next_record(std::string_view text, std::size_t& at) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted) {
            if (c == '"' && at < text.size() && text[at] == '"') {
                fields.back() += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

std::optional<std::uint8_t> parse_id(const std::string& text) {
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(std::stoi(text, nullptr, 16));
}

std::optional<Shows> parse_kind(const std::string& text) {
    std::string word;
    for (const char c : lower(text)) {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            word += c;
        }
    }
    if (word == "upcounter" || word == "updowncounter" || word == "counter") {
        return Shows::counter;
    }
    if (word == "clock") {
        return Shows::clock;
    }
    if (word == "timer") {
        return Shows::timer;
    }
    return std::nullopt;
}

} // namespace

SiteBoards parse_site(std::string_view text, std::string_view bus) {
    SiteBoards site;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3); // a spreadsheet's byte order mark
    }
    std::size_t at = 0;
    int line = 0;
    bool header = false;
    while (at < text.size()) {
        const std::size_t start = at;
        auto fields = next_record(text, at);
        line += 1 + static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(start),
                                                text.begin() + static_cast<std::ptrdiff_t>(at) - 1,
                                                '\n'));
        const std::string first = fields.size() == 1 ? trimmed(fields.front()) : std::string("x");
        if (first.empty() || first.front() == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(line) + ": ";
        if (!header) {
            std::string joined;
            for (const auto& f : fields) {
                if (!joined.empty()) {
                    joined += ',';
                }
                joined += lower(trimmed(f));
            }
            if (joined != "bus,port,id,name,kind,place,group") {
                site.error = where + "the header row is bus,port,id,name,kind,place,group";
                return site;
            }
            header = true;
            continue;
        }
        if (fields.size() != 7) {
            site.error = where + "7 fields expected, found " + std::to_string(fields.size());
            return site;
        }
        if (!bus.empty() && lower(trimmed(fields[0])) != lower(bus)) {
            continue;
        }
        const auto id = parse_id(trimmed(fields[2]));
        const auto kind = parse_kind(fields[4]);
        if (!id || !kind) {
            site.error =
                where + (id ? "bad kind '" + fields[4] + "'" : "bad ID '" + fields[2] + "'");
            return site;
        }
        if (!site.boards.emplace(*id, *kind).second) {
            site.error =
                where + "ID " + trimmed(fields[2]) + " is there twice (--bus NAME picks one bus)";
            return site;
        }
    }
    if (!header) {
        site.error = "no header row";
    } else if (site.boards.empty()) {
        site.error = bus.empty() ? "no boards" : "no boards on bus '" + std::string(bus) + "'";
    }
    return site;
}

SiteBoards read_site(const std::string& path, std::string_view bus) {
    SiteBoards site;
    std::error_code error;
    // Checked first, so that a FIFO or a device never blocks the read.
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        site.error = error ? error.message() : "not a regular file";
        return site;
    }
    if (std::filesystem::file_size(path, error) > kMaxSiteBytes || error) {
        site.error = error ? error.message() : "larger than 1 MiB";
        return site;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxSiteBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        site.error = "cannot be read";
        return site;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSiteBytes) {
        site.error = "larger than 1 MiB";
        return site;
    }
    return parse_site(text, bus);
}

} // namespace boardsim
