// The site reader against any file: refused only with a SiteError that says something; a site
// it takes holds text the MQTT service can publish, is written back and read to the same site,
// its names and groups lead to their own boards, its names' topic levels lead back to them
// (where counterd takes the names at all), the simulator reads the tool's file to the same
// boards, and the discovery's JSON builds from it.
#include "boardsim/site.hpp"
#include "core/protocol/Frames.h"
#include "core/site/Site.h"
#include "core/text/Text.h"
#include "daemon/Config.h"
#include "daemon/Discovery.h"
#include "fuzz/FuzzCheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace cd::site;

// Text passes when JsonText hands it back unchanged and it holds no control character, 0x00 to
// 0x1F or 0x7F. A tab (0x09) fails. The cast to unsigned char keeps bytes from 0x80 up from
// comparing as negative and so as below 0x20.
bool Publishable(const std::string& text) {
    if (cd::text::JsonText(text) != text)
        return false;
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Buses and boards are compared by position, so a changed order counts as a difference. The sizes
// are checked before the loops, because b is indexed with the indices of a.
void CheckSame(const Site& a, const Site& b) {
    FUZZ_CHECK(a.buses.size() == b.buses.size());
    for (std::size_t i = 0; i < a.buses.size(); ++i) {
        const Bus& x = a.buses[i];
        const Bus& y = b.buses[i];
        FUZZ_CHECK(x.name == y.name && x.port == y.port && x.boards.size() == y.boards.size());
        for (std::size_t j = 0; j < x.boards.size(); ++j) {
            const Board& p = x.boards[j];
            const Board& q = y.boards[j];
            FUZZ_CHECK(p.id == q.id && p.name == q.name && p.kind == q.kind);
            FUZZ_CHECK(p.place == q.place && p.group == q.group);
        }
    }
}

bool Contains(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A name must give exactly its own board's ID, so two boards of one bus that answer to the same
// name fail here. A group may hold several boards, so only membership is tested. Empty names and
// groups are skipped.
void CheckNames(const Site& site) {
    for (const Bus& bus : site.buses) {
        // The word "site" is resolved against one bus at a time and must give as many IDs as that
        // bus has boards, not as the whole site has.
        FUZZ_CHECK(ResolveBoards("site", &site, &bus).size() == bus.boards.size());
        for (const Board& board : bus.boards) {
            if (!board.name.empty())
                FUZZ_CHECK(ResolveBoards(board.name, &site, &bus) == std::vector<int>{board.id});
            if (!board.group.empty())
                FUZZ_CHECK(Contains(ResolveBoards("@" + board.group, &site, &bus), board.id));
        }
    }
}

void CheckSimulator(const Site& site, const std::string& written) {
    for (const Bus& bus : site.buses) {
        // The simulator tells buses apart by their names in ASCII case only.
        const auto same = std::count_if(site.buses.begin(), site.buses.end(), [&](const Bus& b) {
            // The sizes are compared first: std::equal takes its length from b.name alone and
            // would read past the end of a shorter bus.name.
            return b.name.size() == bus.name.size() &&
                   std::equal(b.name.begin(), b.name.end(), bus.name.begin(), [](char p, char q) {
                       return std::tolower(static_cast<unsigned char>(p)) ==
                              std::tolower(static_cast<unsigned char>(q));
                   });
        });
        // The count includes the bus itself, so 1 means that no other bus shares its name. With
        // "Hall" and "HALL" in one site, both count 2 and both are skipped.
        if (same != 1 || bus.boards.empty())
            continue;
        const auto sim = boardsim::parse_site(written, bus.name);
        FUZZ_CHECK(sim.error.empty());
        FUZZ_CHECK(sim.boards.size() == bus.boards.size());
        for (const Board& board : bus.boards) {
            // The cast loses nothing, because the entry point has already checked that each ID
            // lies in 0 to 0xFF.
            const auto found = sim.boards.find(static_cast<std::uint8_t>(board.id));
            FUZZ_CHECK(found != sim.boards.end());
            const auto shows = board.kind == Kind::Clock   ? boardsim::Shows::clock
                               : board.kind == Kind::Timer ? boardsim::Shows::timer
                                                           : boardsim::Shows::counter;
            FUZZ_CHECK(found->second == shows);
        }
    }
}

// The configuration is filled in directly from the site, one BusConfig for each bus, so the rule
// about shared topic levels has to be applied here.
void CheckService(const Site& site) {
    cd::daemon::Config config;
    config.discovery = true;
    config.clientId = "fuzz";
    for (const Bus& bus : site.buses) {
        cd::daemon::BusConfig b;
        // The number of buses added so far makes the name: bus0, bus1 and so on.
        b.name = "bus" + std::to_string(config.buses.size());
        b.port = "COM1";
        std::map<std::string, int> levels;
        bool unique = true;
        for (const Board& board : bus.boards) {
            b.expected.push_back(board.id);
            (board.kind == Kind::Clock   ? b.clocks
             : board.kind == Kind::Timer ? b.timers
                                         : b.counters)
                .push_back(board.id);
            if (board.name.empty())
                continue;
            b.names[board.id] = board.name;
            std::string level = cd::daemon::TopicName(board.name);
            for (char& c : level)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The emplace stands left of && so that each level is recorded even after a clash.
            // Levels "Hall" and "hall" both become "hall": the second emplace fails, and unique
            // stays false for the rest of the bus.
            unique = levels.emplace(level, board.id).second && unique;
        }
        // counterd refuses names that share a topic level; the others lead back to their board.
        if (unique)
            for (const auto& [id, name] : b.names)
                FUZZ_CHECK(cd::daemon::TargetOf(b, cd::daemon::TopicName(name)) ==
                           cd::frames::BoardIdText(id));
        // A bus with clashing names is added too, so the discovery messages are built from it all
        // the same.
        config.buses.push_back(std::move(b));
    }
    // With exceptions turned off, the parser returns a discarded value for malformed JSON, which
    // the check then catches.
    for (const auto& [topic, payload] : cd::daemon::DiscoveryMessages(config))
        FUZZ_CHECK(!nlohmann::json::parse(payload, nullptr, false).is_discarded() &&
                   !topic.empty());
}

} // namespace

// The site's own values are checked first, then the round trip, and only then the names, the
// simulator and the service, which build on both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<Site> site;
    try {
        site = ParseSite(text, "fuzz.csv");
    } catch (const SiteError& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return 0;
    }
    for (const Bus& bus : site->buses) {
        FUZZ_CHECK(!bus.name.empty() && Publishable(bus.name) && Publishable(bus.port));
        for (const Board& board : bus.boards) {
            FUZZ_CHECK(board.id >= 0 && board.id <= 0xFF);
            FUZZ_CHECK(Publishable(board.name) && Publishable(board.place));
            // CheckNames puts the '@' before the group itself, so a stored group must not begin
            // with one.
            FUZZ_CHECK(Publishable(board.group) &&
                       (board.group.empty() || board.group.front() != '@'));
        }
    }
    const std::string written = FormatSite(*site);
    std::optional<Site> again;
    try {
        again = ParseSite(written, "written.csv");
    } catch (const SiteError& e) {
        // Both the reason and the written text are printed before the check fails, so the report
        // shows what could not be read back.
        std::fprintf(stderr, "the written site is refused: %s\n%s", e.what(), written.c_str());
        FUZZ_CHECK(false);
    }
    CheckSame(*site, *again);
    // Beyond the fields CheckSame compares, the second writing must match the first byte for byte.
    FUZZ_CHECK(FormatSite(*again) == written);
    CheckNames(*site);
    CheckSimulator(*site, written);
    CheckService(*site);
    return 0;
}
