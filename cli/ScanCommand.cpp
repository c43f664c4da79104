#include "ScanCommand.h"

#include "Counterctl.h"
#include "Options.h"

#include "core/bus/CommandWords.h"
#include "core/bus/Results.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Messages.h"
#include "core/text/Text.h"

#include <algorithm>
#include <ostream>

namespace cd::cli {

namespace {

bool ParseWindow(const std::string& text, int& ms) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    ms = std::stoi(text);
    return ms >= scan::kMinWindowMs && ms <= scan::kMaxWindowMs;
}

std::string NameOf(const ScanArguments& a, int id) {
    const site::Board* board = a.bus ? a.site->findId(*a.bus, id) : nullptr;
    return board ? board->name : std::string();
}

// "board 1A (Hall clock)", or "board 1A"
std::string BoardTitle(const ScanArguments& a, int id) {
    const std::string name = NameOf(a, id);
    return "board " + frames::BoardIdText(id) +
           (name.empty() ? "" : " (" + text::Shown(name) + ")");
}

// The boards found as a site: what the site knew of them kept, the new ones named by the user.
site::Site FoundSite(const ScanArguments& a, const scan::Result& result) {
    std::vector<int> ids;
    for (const auto& board : result.boards)
        ids.push_back(board.id);
    ids.insert(ids.end(), result.garbled.begin(), result.garbled.end());
    std::sort(ids.begin(), ids.end());
    site::Bus bus{a.busName, a.port, {}};
    for (const int id : ids) {
        const site::Board* known = a.bus ? a.site->findId(*a.bus, id) : nullptr;
        site::Board board = known ? *known : site::Board{};
        board.id = id;
        bus.boards.push_back(board);
    }
    site::Site found;
    found.buses.push_back(std::move(bus));
    return found;
}

std::string BoardLine(const scan::Board& b, const std::string& name) {
    return frames::BoardIdText(b.id) + (name.empty() ? "" : "  " + text::Shown(name)) + "  count " +
           results::CountText(b.reply) + "  brightness " +
           (b.brightness.empty() ? std::string("?") : b.brightness) + "  reply " +
           std::to_string(b.replyMs) + " ms";
}

} // namespace

std::string ScanProgressText(const scan::Progress& p) {
    return "scanning: " + std::to_string(p.done) + " of " + std::to_string(p.total) + " IDs, " +
           std::to_string(p.found) + (p.found == 1 ? " board" : " boards") + " found, " +
           std::to_string((p.remainingMs + 999) / 1000) + " s left";
}

scan::Hooks ShowingProgress(ProgressLine* progress) {
    scan::Hooks hooks;
    if (progress)
        hooks.progress = [progress](const scan::Progress& p) {
            progress->show(ScanProgressText(p));
        };
    return hooks;
}

std::optional<ScanArguments>
ParseScanArguments(const std::vector<std::string>& args, std::string& error,
                   const std::function<std::string(const std::string&)>& boards) {
    ScanArguments parsed;
    bool idsGiven = false;
    const auto idList = [&](const std::string& text, std::vector<int>& ids) {
        std::string why;
        if (scan::ParseIdList(text, ids, why))
            return true;
        error = why;
        return false;
    };
    OptionSet options;
    int json = 0;
    int csv = 0;
    std::optional<std::string> window;
    std::optional<std::string> expect;
    int force = 0;
    options.flag("--force", force);
    options.value("--save-site", "a file", parsed.saveSite);
    options.flag("--json", json);
    options.flag("--csv", csv);
    options.value("--window", "a value", window);
    options.value("--expect", "IDS", expect, true);
    std::vector<std::string> words;
    try {
        words = options.parse(args, false);
    } catch (const cd::words::UsageError& e) {
        error = e.what();
        return std::nullopt;
    }
    // Empty: nothing expected, as a service's EXPECT= left empty says.
    if (expect && expect->empty())
        expect.reset();
    if (boards) {
        if (expect)
            expect = boards(*expect);
        for (std::string& word : words)
            if (word.rfind("--", 0) != 0)
                word = boards(word);
    }
    for (const std::string& word : words) {
        if (word.rfind("--", 0) == 0) {
            error = "unknown scan option " + text::Quoted(word) + ", see --help";
            return std::nullopt;
        }
    }
    if (force && !parsed.saveSite) {
        error = "--force goes with --save-site, see --help";
        return std::nullopt;
    }
    parsed.replaceSite = force > 0;
    if (json && csv) {
        error = "--json and --csv exclude each other";
        return std::nullopt;
    }
    parsed.format = json ? ScanArguments::Format::Json
                         : (csv ? ScanArguments::Format::Csv : ScanArguments::Format::Text);
    if (words.size() > 1) {
        error = "'scan' takes one ID list, see --help";
        return std::nullopt;
    }
    if (!words.empty()) {
        if (!idList(words.front(), parsed.request.ids))
            return std::nullopt;
        idsGiven = true;
    }
    if (window && !ParseWindow(*window, parsed.request.windowMs)) {
        error = "bad window " + text::Quoted(*window) + ": milliseconds, " +
                std::to_string(scan::kMinWindowMs) + " to " + std::to_string(scan::kMaxWindowMs);
        return std::nullopt;
    }
    if (expect && !idList(*expect, parsed.expected))
        return std::nullopt;
    if (!error.empty())
        return std::nullopt;
    if (!idsGiven)
        for (int id = 0; id <= 0xFF; ++id)
            parsed.request.ids.push_back(id);
    for (const int id : parsed.expected) {
        if (std::find(parsed.request.ids.begin(), parsed.request.ids.end(), id) ==
            parsed.request.ids.end()) {
            error = "--expect " + frames::BoardIdText(id) + ": not among the IDs scanned";
            return std::nullopt;
        }
    }
    return parsed;
}

int RunScanCommand(const ScanArguments& arguments, SerialLink& link, std::ostream& out,
                   std::ostream& err, ProgressLine* progress) {
    const bool text = arguments.format == ScanArguments::Format::Text;
    scan::Hooks hooks = ShowingProgress(progress);
    hooks.widened = [&](int windowMs, int board, int replyMs) {
        ClearProgress(progress);
        err << scan::WidenedText(windowMs, board, replyMs) << "\n" << std::flush;
    };
    if (text)
        hooks.found = [&](const scan::Board& b) {
            ClearProgress(progress);
            out << BoardLine(b, NameOf(arguments, b.id)) << "\n" << std::flush;
        };
    const scan::Result result = scan::Run(link, arguments.request, hooks);
    ClearProgress(progress);

    switch (arguments.format) {
    case ScanArguments::Format::Text:
        for (const int id : result.garbled)
            err << "board " << frames::BoardIdText(id)
                << ": answered, but no reply passed the status check\n";
        if (result.end != scan::End::OpenFailed)
            out << scan::SummaryText(result) << "\n";
        break;
    case ScanArguments::Format::Json:
        if (result.end != scan::End::OpenFailed)
            out << results::Dump(results::Scan(result)) << "\n";
        break;
    case ScanArguments::Format::Csv:
        if (result.end != scan::End::OpenFailed)
            out << scan::CsvText(result.boards);
        break;
    }
    out.flush();

    int status = kExitOk;
    switch (result.end) {
    case scan::End::OpenFailed:
        err << messages::kOpenComError << ": " << text::Shown(result.error) << "\n";
        return kExitFailed;
    case scan::End::PortFailed:
    case scan::End::Flooded:
        err << "counterctl: " << text::Shown(result.error) << "\n";
        status = kExitFailed;
        break;
    case scan::End::Completed:
    case scan::End::Cancelled:
        break;
    }
    const auto answered = [&result](int id) {
        return std::any_of(result.boards.begin(), result.boards.end(),
                           [id](const scan::Board& b) { return b.id == id; }) ||
               std::find(result.garbled.begin(), result.garbled.end(), id) != result.garbled.end();
    };
    const bool ran = result.end == scan::End::Completed || result.end == scan::End::Cancelled;
    for (const int id : arguments.expected) {
        if (!answered(id)) {
            err << BoardTitle(arguments, id) << ": expected, did not answer\n";
            status = kExitFailed;
        }
    }
    if (arguments.siteExpected && ran)
        for (const auto& board : result.boards)
            if (std::find(arguments.expected.begin(), arguments.expected.end(), board.id) ==
                arguments.expected.end())
                err << "board " << frames::BoardIdText(board.id)
                    << ": answered, not expected (a new board?)\n";
    if (arguments.saveSite) {
        // A scan cut short knows only part of the bus: its site would drop boards.
        if (result.end != scan::End::Completed) {
            err << "counterctl: the scan did not finish; no site was saved\n";
            return kExitFailed;
        }
        try {
            site::WriteSiteFile(*arguments.saveSite, FoundSite(arguments, result),
                                arguments.replaceSite);
            err << "site saved to " << text::Quoted(*arguments.saveSite) << " ("
                << FoundSite(arguments, result).buses.front().boards.size()
                << " boards; fill in their names)\n";
        } catch (const site::SiteError& e) {
            err << "counterctl: " << e.what() << "\n";
            return kExitFailed;
        }
    }
    return status;
}

} // namespace cd::cli
