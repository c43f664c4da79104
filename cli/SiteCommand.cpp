#include "SiteCommand.h"

#include "SiteWords.h"
#include "core/bus/CommandWords.h"
#include "core/bus/Results.h"
#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <ostream>

namespace cd::cli {

using words::UsageError;

int RunSiteCommand(const Invocation& inv, Env& env) {
    SiteInEffect in;
    bool json = false;
    try {
        for (const auto& word : inv.words) {
            if (word != "--json")
                throw UsageError("'site' takes only --json, see --help");
            json = true;
        }
        in = ReadSite(inv, env.context);
    } catch (const UsageError& e) {
        env.err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    } catch (const site::SiteError& e) {
        env.err << "counterctl: " << e.what() << "\n";
        return kExitUsage;
    }
    if (!in.site) {
        env.err << "counterctl: no site file"
                << (in.file.empty() ? std::string() : " " + text::Quoted(in.file))
                << " (--site FILE names one)\n";
        return kExitFailed;
    }
    std::vector<const site::Bus*> buses;
    for (const auto& bus : in.site->buses)
        if (!inv.bus || &bus == in.bus)
            buses.push_back(&bus);
    if (json) {
        results::Json boards = results::Json::array();
        for (const site::Bus* bus : buses)
            for (const auto& board : bus->boards)
                boards.push_back({{"bus", bus->name},
                                  {"port", bus->port},
                                  {"id", frames::BoardIdText(board.id)},
                                  {"name", board.name},
                                  {"kind", site::KindWord(board.kind)},
                                  {"place", board.place},
                                  {"group", board.group}});
        env.out << results::Dump(results::Json{{"site", in.file}, {"boards", boards}}) << "\n";
        return kExitOk;
    }
    env.out << "BUS\tPORT\tID\tNAME\tKIND\tPLACE\tGROUP\n";
    for (const site::Bus* bus : buses)
        for (const auto& board : bus->boards)
            env.out << text::Shown(bus->name) << "\t" << text::Shown(bus->port) << "\t"
                    << frames::BoardIdText(board.id) << "\t" << text::Shown(board.name) << "\t"
                    << site::KindWord(board.kind) << "\t" << text::Shown(board.place) << "\t"
                    << text::Shown(board.group) << "\n";
    return kExitOk;
}

} // namespace cd::cli
