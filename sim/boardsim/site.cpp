/*
 * Reads a site's CSV text into a map from board ID to what that board shows. read_site() checks
 * the file and its size and hands the text to parse_site(), which walks it record by record. Rows
 * before the header may be titles or notes; the header then fixes the separator, the column
 * positions and the width that each later row must have. The first error ends the walk and is
 * returned in `error`, with `boards` possibly half filled, so a caller must look at `error` first.
 */
#include "boardsim/site.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace boardsim {

namespace {

constexpr std::uintmax_t kMaxSiteBytes = 1 << 20;

std::string lower(std::string_view text) {
    // The cast to unsigned char below matters: tolower() is undefined for negative values, which
    // bytes above 0x7F may be in a plain char.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string trimmed(std::string_view text) {
    // Only blanks and tabs go; a '\r' stays.
    const auto first = text.find_first_not_of(" \t");
    if (first == text.npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// One record's fields: `separator` splits them, a field in double quotes may hold it, line
// breaks and "" for a quote. Blanks around a field are no part of it, in quotes or not. `at`
// moves past the record.
std::vector<std::string> next_record(std::string_view text, std::size_t& at, char separator) {
    // Starts with one field, so an empty line gives one empty field and "a,,b" gives three.
    std::vector<std::string> fields(1);
    bool quoted = false;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted) {
            // Must be tested before the closing quote: "a ""b""" in quotes reads as a "b", while a
            // lone quote ends the quoted part.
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
        } else if (c == separator) {
            fields.emplace_back();
        } else if (c == '\n') {
            // Only a line break outside quotes ends the record; an unclosed quote therefore runs
            // on to the end of the text.
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    for (auto& field : fields) {
        field = trimmed(field);
    }
    return fields;
}

std::size_t filled(const std::vector<std::string>& fields) {
    return static_cast<std::size_t>(std::count_if(fields.begin(), fields.end(),
                                                  [](const std::string& f) { return !f.empty(); }));
}

// Any run of hexadecimal digits whose value is a board ID: spreadsheets drop and add zeros.
std::optional<std::uint8_t> parse_id(const std::string& text) {
    // An empty cell must be refused by itself, since all_of() is true for no characters.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    // Leading zeros do not count: "0005" is 05 and "000" is 00, but "100" has three digits left
    // and is refused. At most two remain for stoi(), so the value fits a byte.
    const auto digits = text.find_first_not_of('0');
    if (digits == std::string::npos) {
        return 0;
    }
    if (text.size() - digits > 2) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(std::stoi(text.substr(digits), nullptr, 16));
}

std::optional<Shows> parse_kind(const std::string& text) {
    std::string word;
    // Keeps the letters only, so "Up/Down Counter" and "up-down counter" both become
    // "updowncounter".
    for (const char c : lower(text)) {
        if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
            word += c;
        }
    }
    if (word == "upcounter" || word == "updowncounter" || word == "counter" || word == "up" ||
        word == "updown") {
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

// Where each of bus, id and kind stands in a header row, or nothing when it is none: the row
// names the three, and no column twice.
std::optional<std::array<std::size_t, 3>> header_of(const std::vector<std::string>& fields) {
    // fields.size() is no valid index and stands for "not found". The header
    // "bus,port,id,name,kind" ends as 0, 2, 4.
    std::array<std::size_t, 3> at{fields.size(), fields.size(), fields.size()};
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string word = lower(fields[i]);
        if (word.empty()) {
            continue;
        }
        // A column the tool's site has and the simulator needs not is passed over: a new
        // column there must not stop the simulator reading the tool's files.
        if (std::find(seen.begin(), seen.end(), word) != seen.end()) {
            return std::nullopt;
        }
        seen.push_back(word);
        const std::size_t slot = word == "bus" ? 0 : word == "id" ? 1 : word == "kind" ? 2 : 3;
        if (slot < 3) {
            at[slot] = i;
        }
    }
    if (std::any_of(at.begin(), at.end(), [&](std::size_t i) { return i == fields.size(); })) {
        return std::nullopt;
    }
    return at;
}

// Matches the whole cell, with case. The last form is "Err:" and exactly three digits, seven
// characters in all, such as "Err:502".
bool spreadsheet_error(const std::string& cell) {
    return cell == "#DIV/0!" || cell == "#N/A" || cell == "#NAME?" || cell == "#NULL!" ||
           cell == "#NUM!" || cell == "#REF!" || cell == "#VALUE!" || cell == "#GETTING_DATA" ||
           cell == "#SPILL!" ||
           (cell.size() == 7 && cell.starts_with("Err:") &&
            std::all_of(cell.begin() + 4, cell.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

} // namespace

SiteBoards parse_site(std::string_view text, std::string_view bus) {
    SiteBoards site;
    // These two byte pairs are the UTF-16 byte order marks, little-endian and big-endian.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        site.error = "UTF-16: export the site as CSV in UTF-8";
        return site;
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3); // a spreadsheet's byte order mark
    }
    std::size_t at = 0;
    int line = 1;
    char separator = ',';
    std::optional<std::array<std::size_t, 3>> header;
    std::size_t width = 0;
    while (at < text.size()) {
        // Kept so that the record can be split again with another separator and its lines counted
        // from the same place.
        const std::size_t start = at;
        const int first_line = line;
        const auto end = text.find('\n', at);
        // The first physical line only, while next_record() may run over several when a quoted
        // field holds line breaks.
        const std::string raw = trimmed(text.substr(at, end == text.npos ? text.npos : end - at));
        auto fields = next_record(text, at, separator);
        // Computes `line` afresh from first_line instead of adding to it, so it can run again
        // after the header search has moved `at`.
        const auto count_lines = [&] {
            line =
                first_line +
                static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(start),
                                            text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        };
        count_lines();
        const std::string where = "line " + std::to_string(first_line) + ": ";
        if (raw.empty()) {
            continue;
        }
        // A note is one line of prose, or a first cell starting with '#' and nothing beside it.
        if (raw.front() == '#' && (!header || fields.size() != width || filled(fields) <= 1)) {
            // Goes back to the end of the physical line: a stray quote in the prose may have made
            // next_record() swallow the rows below.
            at = end == text.npos ? text.size() : end + 1;
            line = first_line + 1;
            continue;
        }
        if (!header) {
            // Each separator is tried on the same record, and the first that yields all three
            // columns is kept for the rest of the file.
            for (const char s : {',', ';', '\t'}) {
                std::size_t again = start;
                auto split = next_record(text, again, s);
                if (const auto found = header_of(split)) {
                    header = found;
                    separator = s;
                    width = split.size();
                    at = again;
                    count_lines();
                    break;
                }
                // Keeps the widest split, so that a faulty header written with ';' or tabs still
                // shows more than one filled cell and is reported below, not skipped as a title.
                if (split.size() > fields.size()) {
                    fields = split;
                }
            }
            if (!header && filled(fields) > 1) {
                site.error = where + "the header row is bus,port,id,name,kind,place,group";
                return site;
            }
            continue; // the header, a title row or an empty one
        }
        // Catches rows of bare separators, and blank lines ending in "\r\n", whose `raw` still
        // holds the '\r'.
        if (filled(fields) == 0) {
            continue;
        }
        if (fields.size() != width) {
            site.error = where + std::to_string(width) + " fields expected, found " +
                         std::to_string(fields.size());
            return site;
        }
        // This check, the width and the bus name apply to every row, even those of a bus that is
        // not wanted.
        for (const auto& cell : fields) {
            if (spreadsheet_error(cell)) {
                site.error = where + "the spreadsheet error " + cell + " in a cell";
                return site;
            }
        }
        const std::string& bus_name = fields[(*header)[0]];
        const std::string& id_text = fields[(*header)[1]];
        const std::string& kind_text = fields[(*header)[2]];
        if (bus_name.empty() || bus_name.front() == '#') {
            site.error = where + "bad bus name '" + bus_name + "'";
            return site;
        }
        // Compared without regard to case. It stands before the ID and kind checks, so a bad ID on
        // another bus does not stop the chosen one from loading.
        if (!bus.empty() && lower(bus_name) != lower(bus)) {
            continue;
        }
        const auto id = parse_id(id_text);
        const auto kind = parse_kind(kind_text);
        if (!id || !kind) {
            site.error = where + (id ? "bad kind '" + kind_text + "'" : "bad ID '" + id_text + "'");
            return site;
        }
        // emplace() leaves an existing entry alone and reports false. With no bus chosen, the same
        // ID on two buses ends here.
        if (!site.boards.emplace(*id, *kind).second) {
            site.error = where + "ID " + id_text + " is there twice (--bus NAME picks one bus)";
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
    // On failure file_size() returns the largest value, so the comparison is true as well; `error`
    // then decides which message is given.
    if (std::filesystem::file_size(path, error) > kMaxSiteBytes || error) {
        site.error = error ? error.message() : "larger than 1 MiB";
        return site;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        site.error = std::string("cannot be read: ") + std::strerror(errno);
        return site;
    }
    // One byte more than allowed, so that a file that grew after the size check fills the extra
    // byte and is refused below.
    std::string text(kMaxSiteBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end of the file early is the normal case and sets eof and fail, not bad;
    // gcount() then gives the true length.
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
