#include "CommandWords.h"

#include "CommandTable.h"
#include "core/port/PortNames.h"
#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <algorithm>
#include <map>

namespace cd::words {

namespace {

bool AllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int HexValue(char c) {
    return text::HexDigitValue(c);
}

} // namespace

int ParseBoardId(const std::string& text) {
    if (text.size() != 2 || HexValue(text[0]) < 0 || HexValue(text[1]) < 0)
        throw UsageError("bad board ID " + cd::text::Quoted(text) +
                         ": two hexadecimal digits, 00 to FF");
    return HexValue(text[0]) * 16 + HexValue(text[1]);
}

// IDs and ranges separated by commas ("00-0F,20"), in the order given; a single ID as it is.
// The whole list is checked before anything is sent.
std::vector<int> ParseBoardIdList(const std::string& text) {
    if (text.find_first_of(",-") == std::string::npos)
        return {ParseBoardId(text)};
    const auto bad = [&](const std::string& why) {
        return UsageError("bad board ID list " + cd::text::Quoted(text) + ": " + why);
    };
    const auto id = [&](const std::string& piece) {
        if (piece.empty())
            throw bad("an empty entry; IDs and ranges are written like 00-0F,20");
        for (const char c : piece)
            if (HexValue(c) < 0)
                throw bad(cd::text::Quoted(piece) + " is not hexadecimal");
        if (piece.size() != 2) {
            const bool above = piece.find_first_not_of('0') < piece.size() - 2;
            throw bad(cd::text::Quoted(piece) +
                      (above ? " is above FF" : " is not two hexadecimal digits"));
        }
        return HexValue(piece[0]) * 16 + HexValue(piece[1]);
    };
    std::vector<int> ids;
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        const auto dash = item.find('-');
        const int first = id(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : id(item.substr(dash + 1));
        if (last < first)
            throw bad("the range " + cd::text::Quoted(item) + " runs backwards");
        for (int i = first; i <= last; ++i)
            ids.push_back(i);
        if (comma == std::string::npos)
            return ids;
        start = comma + 1;
    }
}

int ParseWhole(const std::string& text, int low, int high, const std::string& what) {
    if (!AllDigits(text) || text.size() > 6 || std::stoi(text) < low || std::stoi(text) > high)
        throw UsageError("bad " + what + " " + cd::text::Quoted(text) + ": a whole number " +
                         std::to_string(low) + ".." + std::to_string(high));
    return std::stoi(text);
}

int ParseFrequency(const std::string& text) {
    static const std::map<std::string, int> kIndex = {
        {"913", 0}, {"915", 1}, {"917", 2}, {"919", 3}};
    const auto it = kIndex.find(text);
    if (it == kIndex.end())
        throw UsageError("bad frequency " + cd::text::Quoted(text) +
                         ": 913, 915, 917 or 919 (MHz)");
    return it->second;
}

// "H:MM" or "HH:MM" (and ":SS" when `withSeconds`), a time of day; each part two digits out.
std::vector<std::string> ParseTime(const std::string& text, bool withSeconds) {
    const std::string form = withSeconds ? "HH:MM:SS" : "HH:MM";
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    const std::size_t expected = withSeconds ? 3 : 2;
    const int limits[] = {23, 59, 59};
    bool ok = parts.size() == expected;
    for (std::size_t i = 0; ok && i < parts.size(); ++i) {
        const auto& p = parts[i];
        ok = AllDigits(p) && (p.size() == 2 || (i == 0 && p.size() == 1)) &&
             std::stoi(p) <= limits[i];
        if (ok && p.size() == 1)
            parts[i] = "0" + p;
    }
    if (!ok)
        throw UsageError("bad time " + cd::text::Quoted(text) + ": " + form);
    return parts;
}

// The command's name as the traffic lines show it ("rf-power" -> "RF POWER"), with the board
// its first argument names, where it names one.
CommandLabel LabelFor(const std::string& command, const std::vector<std::string>& a) {
    CommandLabel label;
    const CommandRow* row = FindCommand(command);
    if (row)
        label.what = row->label;
    else
        for (const char c : command)
            label.what +=
                c == '-' ? ' ' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // An ID list names its boards one by one, as each command starts.
    if (row && row->takesList && !a.empty() && a[0].find_first_of(",-") == std::string::npos &&
        a[0] != "scan")
        label.boardId = ParseBoardId(a[0]);
    return label;
}

Request ParseCommand(const std::string& command, const std::vector<std::string>& a) {
    if (command != "status" && std::find(a.begin(), a.end(), "--json") != a.end())
        throw UsageError("--json is for status only, see --help");
    const CommandRow* row = FindCommand(command);
    if (!row)
        throw UsageError("unknown command " + cd::text::Quoted(command) + ", see --help");
    return row->build(*row, a);
}

// `source` says where a bad value came from, when not from the command line.
PortChoice ParsePort(const std::string& text, const std::string& source) {
    // Any COMn: [Ports] may map COM12 as well, and on Windows it is that port itself.
    if (const auto com = ParseAnyComName(text))
        return {*com, {}};
    if (IsNetworkPortName(text)) {
        if (!ParseNetworkPort(text))
            throw UsageError("bad port " + cd::text::Quoted(text) + source + ": " +
                             kNetworkPortForms + ", an IPv6 address in brackets");
        return {std::nullopt, text};
    }
    if (HasScheme(text))
        throw UsageError("bad port " + cd::text::Quoted(text) + source +
                         ": not a port name; network ports are " + kNetworkPortForms);
    // Any path will do, relative ones included (a simulator's link in the build tree).
    if (text.find('/') != std::string::npos || IsWin32DevicePath(text))
        return {std::nullopt, text};
    throw UsageError("bad port " + cd::text::Quoted(text) + source +
                     ": COM1..COM256, a device path such as " + DevicePathExample() +
                     ", or a network port (tcp://HOST:PORT, rfc2217://HOST:PORT)");
}

} // namespace cd::words
