/*
 * Lists the boards of the site in effect, as tab-separated text or as one JSON document. The words
 * are checked and the site is read first, and errors there end the command before anything reaches
 * `out`. Both formats take their columns from site::ColumnNames and their cells from site::RowOf,
 * so the two lists must keep the same order and length.
 */
#include "SiteCommand.h"

#include "SiteWords.h"
#include "core/bus/CommandWords.h"
#include "core/bus/Results.h"
#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <algorithm>
#include <cctype>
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
    // Tested before the missing site below: a default file that failed to load also leaves `site`
    // empty, and its own reason says more than "no site file".
    if (!in.problem.empty()) {
        env.err << "counterctl: " << in.problem << "\n";
        return kExitUsage;
    }
    SayNotes(in, env.err);
    if (!in.site) {
        env.err << "counterctl: no site file";
        if (!in.file.empty())
            env.err << " " << text::Quoted(in.file);
        env.err << " (--site FILE names one)\n";
        return kExitFailed;
    }
    // Without --bus every bus is listed. With it, the one bus is matched by address, so `in.bus`
    // must point into `in.site`, which has to outlive these pointers.
    std::vector<const site::Bus*> buses;
    for (const auto& bus : in.site->buses)
        if (!inv.bus || &bus == in.bus)
            buses.push_back(&bus);
    // The columns as the site file has them, from the one list: what reads this listing (the
    // shell's completion) goes by the header, never by position.
    const auto& columns = site::ColumnNames();
    // JSON cells carry the row's text as it is, while the text listing passes each cell through
    // text::Shown.
    if (json) {
        results::Json boards = results::Json::array();
        for (const site::Bus* bus : buses)
            for (const auto& board : bus->boards) {
                const auto row = site::RowOf(*bus, board);
                results::Json entry = results::Json::object();
                for (std::size_t c = 0; c < columns.size(); ++c)
                    entry[columns[c]] = row[c];
                boards.push_back(entry);
            }
        env.out << results::Dump(results::Json{{"site", in.file}, {"boards", boards}}) << "\n";
        return kExitOk;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // Taken as unsigned char, because std::toupper is undefined for negative values other than
        // EOF.
        std::string upper = columns[c];
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        env.out << (c == 0 ? "" : "\t") << upper;
    }
    env.out << "\n";
    for (const site::Bus* bus : buses)
        for (const auto& board : bus->boards) {
            const auto row = site::RowOf(*bus, board);
            for (std::size_t c = 0; c < row.size(); ++c)
                env.out << (c == 0 ? "" : "\t") << text::Shown(row[c]);
            env.out << "\n";
        }
    return kExitOk;
}

} // namespace cd::cli
