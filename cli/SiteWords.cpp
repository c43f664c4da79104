/*
 * Finds the site a command works with and uses it to translate between board names and IDs.
 * ReadSite comes first: the SiteInEffect it fills is what the other functions consult, to turn
 * words into ID lists and to add names to output lines. A missing site or bus is not an error in
 * itself; ResolveIdWord complains only once a word needs it.
 */
#include "SiteWords.h"

#include "core/bus/CommandWords.h"
#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace cd::cli {

using namespace cd::words;

namespace {

// Only asks whether the word parses; the IDs themselves are dropped.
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
    // Set before loading, so that messages can name the file even when there is no site.
    in.file = named ? *named : context.defaultSite;
    try {
        in.site = site::LoadSite(named, context.defaultSite);
    } catch (const site::SiteError& e) {
        // A site the user named, or one that --bus depends on, must load. A bad default file is
        // only noted in `problem`, so commands that need no names still work.
        if (named || inv.bus)
            throw;
        in.problem = e.what();
    }
    in.named = named.has_value() || inv.bus.has_value();
    if (!in.site) {
        if (inv.bus)
            throw UsageError("--bus " + text::Quoted(*inv.bus) +
                             ": no site file (--site FILE names one)");
        return in;
    }
    // With no --bus, an empty name is passed and the result may be null; ResolveIdWord then
    // reports the open choice if a word needs a bus.
    in.bus = in.site->chooseBus(inv.bus.value_or(""));
    if (inv.bus && !in.bus)
        throw UsageError("the site " + text::Quoted(in.file) + " has no bus " +
                         text::Quoted(*inv.bus));
    return in;
}

void SayNotes(const SiteInEffect& in, std::ostream& err) {
    if (in.site)
        for (const auto& note : in.site->notes)
            err << "counterctl: " << note << "\n";
}

std::string IdListText(const std::vector<int>& ids) {
    std::string text;
    for (const int id : ids) {
        if (!text.empty())
            text += ',';
        text += frames::BoardIdText(id);
    }
    return text;
}

std::string ResolveIdWord(const std::string& word, const SiteInEffect& in, bool clocksOnly) {
    // Without a chosen bus, plain IDs pass through unchanged, and the remaining cases decide which
    // message fits.
    if (!in.bus) {
        const bool siteWord =
            word.size() == 4 && std::equal(word.begin(), word.end(), "site", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            });
        // Without a site the IDs' own checks say what is wrong with a word.
        if (IsIdList(word))
            return word;
        // A word that is no ID means a board of the site: a bad default site must say so.
        if (!in.problem.empty())
            throw UsageError(text::Quoted(word) + " needs the site, and " + in.problem);
        // Neither an ID, a group nor 'site': the word goes back as it is, for the ID parser to
        // refuse in its own words.
        if (!in.site && !siteWord && word.rfind('@', 0) != 0)
            return word;
        if (!in.site)
            throw UsageError(text::Quoted(word) +
                             ": @groups and 'site' need a site file (--site FILE)");
        // A site was read but no bus chosen, so a name could not be tied to one bus.
        throw UsageError(in.site->busChoiceProblem());
    }
    std::vector<int> ids;
    const bool isSite =
        word.size() == 4 && std::equal(word.begin(), word.end(), "site", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    // An empty clock list is refused here, as it would otherwise become an empty word.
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
    // Eight characters are "board " and a two-digit ID. "board 1A: ok" is split after "1A", and
    // the name goes in between.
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

// Removes every --expect from `words`. When it is given more than once, the last value wins, and
// only that one is resolved.
std::optional<std::string> TakeExpect(std::vector<std::string>& words, const SiteInEffect& site) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--expect") {
            if (i + 1 >= words.size())
                throw UsageError("--expect needs IDS, see --help");
            value = words[i + 1];
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            // Steps back because the next word has moved into this place. At index 0 the unsigned
            // value wraps, and the loop's ++i brings it back to 0.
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
    // Passing false makes 'site' mean all boards of the bus, not just its clocks.
    if (value)
        value = ResolveIdWord(*value, site, false);
    return value;
}

} // namespace cd::cli
