#include "SiteWords.h"

#include "core/bus/CommandWords.h"
#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cctype>

namespace cd::cli {

using namespace cd::words;

namespace {

bool IsIdList(const std::string& text) {
    try {
        ParseBoardIdList(text);
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

} // namespace

SiteInEffect ReadSite(const Invocation& inv, const ProcessContext& context) {
    SiteInEffect in;
    // $COUNTERCTL_SITE names the site where --site does not; set empty it is as unset, as a
    // service's configuration leaves it.
    auto named = inv.site;
    if (!named && context.siteVariable && !context.siteVariable->empty())
        named = context.siteVariable;
    in.site = site::LoadSite(named, context.defaultSite);
    in.file = named ? *named : context.defaultSite;
    in.named = named.has_value() || inv.bus.has_value();
    if (!in.site) {
        if (inv.bus)
            throw UsageError("--bus " + text::Quoted(*inv.bus) +
                             ": no site file (--site FILE names one)");
        return in;
    }
    in.bus = in.site->chooseBus(inv.bus.value_or(""));
    if (inv.bus && !in.bus)
        throw UsageError("the site " + text::Quoted(in.file) + " has no bus " +
                         text::Quoted(*inv.bus));
    return in;
}

std::string IdListText(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids)
        text += (text.empty() ? "" : ",") + frames::BoardIdText(id);
    return text;
}

std::string ResolveIdWord(const std::string& word, const SiteInEffect& in, bool clocksOnly) {
    if (!in.bus) {
        const bool siteWord =
            word.size() == 4 && std::equal(word.begin(), word.end(), "site", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            });
        // Without a site the IDs' own checks say what is wrong with a word.
        if (IsIdList(word) || (!in.site && !siteWord && word.rfind('@', 0) != 0))
            return word;
        if (!in.site)
            throw UsageError(text::Quoted(word) +
                             ": @groups and 'site' need a site file (--site FILE)");
        throw UsageError("the site " + text::Quoted(in.file) +
                         " has several buses: --bus NAME says which one");
    }
    std::vector<int> ids;
    const bool isSite =
        word.size() == 4 && std::equal(word.begin(), word.end(), "site", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    if (clocksOnly && isSite) {
        for (const auto& board : in.bus->boards)
            if (board.kind == site::Kind::Clock)
                ids.push_back(board.id);
        if (ids.empty())
            throw UsageError("the site has no clock on bus " + text::Quoted(in.bus->name));
    } else {
        ids = site::ResolveBoards(word, &*in.site, in.bus);
    }
    return IdListText(ids);
}

std::string WithName(const std::string& line, const SiteInEffect& in) {
    if (!in.bus || line.rfind("board ", 0) != 0 || line.size() < 8)
        return line;
    int id = 0;
    try {
        id = ParseBoardId(line.substr(6, 2));
    } catch (const UsageError&) {
        return line;
    }
    const site::Board* board = in.site->findId(*in.bus, id);
    if (!board || board->name.empty())
        return line;
    return line.substr(0, 8) + " (" + text::Shown(board->name) + ")" + line.substr(8);
}

std::optional<std::string> TakeExpect(std::vector<std::string>& words, const SiteInEffect& site) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--expect") {
            if (i + 1 >= words.size())
                throw UsageError("--expect needs IDS, see --help");
            value = words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            --i;
        } else if (words[i].rfind("--expect=", 0) == 0) {
            value = words[i].substr(9);
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
    }
    // Empty: nothing expected, as a service's EXPECT= left empty says.
    if (value && value->empty())
        return std::nullopt;
    if (value)
        value = ResolveIdWord(*value, site, false);
    return value;
}

} // namespace cd::cli
