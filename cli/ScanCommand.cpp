/*
 * Turns the words of a scan command into ScanArguments, then runs the scan over a serial link and
 * reports it as output, an exit status and, if asked, a saved site file. ParseScanArguments makes
 * its checks without touching the link. RunScanCommand gives scan::Run hooks that print while the
 * scan goes on, then works through the finished result. Findings go to `out` and problems to
 * `err`, and the progress line is cleared first so that neither lands on it. The site is saved
 * last, and only from a scan that completed.
 */
#include "ScanCommand.h"

#include "Counterctl.h"
#include "Options.h"

#include "core/bus/CommandWords.h"
#include "core/bus/Results.h"
#include "core/platform/RegularFile.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Messages.h"
#include "core/text/Text.h"

#include <algorithm>
#include <ostream>

namespace cd::cli {

namespace {

bool ParseWindow(const std::string& text, int& ms) {
    // At most four characters, all digits: std::stoi then has something to convert and cannot
    // overflow, so it never throws here.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    ms = std::stoi(text);
    // `ms` is already written when the range check fails, so a caller must drop the value on
    // false.
    return ms >= scan::kMinWindowMs && ms <= scan::kMaxWindowMs;
}

// Empty when no bus is set or the board has no name. A set `bus` needs `site` set too, as it is
// dereferenced without a check of its own.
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

// The site to save: the scan merged into the file there (with --force or --replace) or into the
// site in effect, so that nothing the technician wrote is lost unless --replace says so.
site::SiteUpdate SiteToSave(const ScanArguments& a, const scan::Result& result) {
    site::ScanFound found{a.busName, a.port, {}};
    for (const auto& board : result.boards)
        found.boards.push_back(board.id);
    // A garbled answer still proves that a board is there, so its ID is saved like the others.
    found.boards.insert(found.boards.end(), result.garbled.begin(), result.garbled.end());
    std::optional<site::Site> there;
    if (a.replaceSite || a.replaceOutright) {
        // A file that cannot be read is never overwritten: it may hold boards no scan sees.
        const auto read = ReadRegularFile(*a.saveSite);
        if (read.status == RegularFileRead::Status::Unreadable)
            throw site::SiteError("cannot read the site file " + text::Quoted(*a.saveSite) + ": " +
                                  read.reason + "; it is not overwritten");
        // Any other status leaves `there` empty, and the merge below then starts from the site in
        // effect, which may be null.
        if (read.status == RegularFileRead::Status::Ok)
            there = site::ParseSite(read.content, *a.saveSite);
    }
    return site::MergeScan(there ? &*there : a.site, found, a.replaceOutright);
}

// Gives, for example, "1A  Hall clock  count ...  brightness ?  reply 35 ms": the name drops out
// when empty, and "?" stands for a brightness that is not known.
std::string BoardLine(const scan::Board& b, const std::string& name) {
    return frames::BoardIdText(b.id) + (name.empty() ? "" : "  " + text::Shown(name)) + "  count " +
           results::CountText(b.reply) + "  brightness " +
           (b.brightness.empty() ? std::string("?") : b.brightness) + "  reply " +
           std::to_string(b.replyMs) + " ms";
}

} // namespace

std::string ScanProgressText(const scan::Progress& p) {
    // The time left is rounded up to whole seconds: 8001 ms shows as 9 s, and 0 s appears only
    // when nothing remains.
    return "scanning: " + std::to_string(p.done) + " of " + std::to_string(p.total) + " IDs, " +
           std::to_string(p.found) + (p.found == 1 ? " board" : " boards") + " found, " +
           std::to_string((p.remainingMs + 999) / 1000) + " s left";
}

scan::Hooks ShowingProgress(ProgressLine* progress) {
    scan::Hooks hooks;
    // Without a progress line the hook stays empty. With one, the hook keeps the bare pointer, so
    // the line must outlive the scan that uses these hooks.
    if (progress)
        hooks.progress = [progress](const scan::Progress& p) {
            progress->show(ScanProgressText(p));
        };
    return hooks;
}

// Works in a fixed order: options are taken out, board names become IDs, contradicting options are
// refused, and only then are the ID lists and the window read. A UsageError from the option parser
// ends up in `error`, but one thrown by `boards` passes through to the caller.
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
    int replace = 0;
    options.flag("--force", force);
    options.flag("--replace", replace);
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
    // Names are resolved before the ID lists are parsed, since ParseIdList is given the resulting
    // text. Words that start with "--" are left alone, so that the loop below reports them as
    // unknown options and not as unknown boards.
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
    // Both flags only say how to treat the file that --save-site names, so without it they are
    // refused.
    if ((force || replace) && !parsed.saveSite) {
        error = std::string(force ? "--force" : "--replace") + " goes with --save-site, see --help";
        return std::nullopt;
    }
    if (force && replace) {
        error = "--force merges into the site file, --replace replaces it: one of them";
        return std::nullopt;
    }
    parsed.replaceSite = force > 0;
    parsed.replaceOutright = replace > 0;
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
    // `error` must come in empty: text left in it from an earlier call would refuse good arguments
    // here.
    if (!error.empty())
        return std::nullopt;
    // No ID list means the whole range, 00 to FF, which makes 256 IDs.
    if (!idsGiven)
        for (int id = 0; id <= 0xFF; ++id)
            parsed.request.ids.push_back(id);
    // An expected ID that is not asked could never answer. Scanning 03 with --expect 1A is
    // therefore refused here, before a scan reports 1A as missing.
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
    // The progress line is wiped first, or the notice would be appended to the text still standing
    // on it.
    hooks.widened = [&](int windowMs, int board, int replyMs) {
        ClearProgress(progress);
        err << scan::WidenedText(windowMs, board, replyMs) << "\n" << std::flush;
    };
    // Only the text format prints boards as they answer. JSON and CSV are written whole after the
    // scan, so `out` holds nothing but the one document.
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
        // A port that did not open has no findings to sum up, so `out` stays empty in every format
        // and the reason follows on `err`.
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
    // A failed open returns at once, so no board is called missing and no site is saved. After
    // PortFailed or Flooded the run goes on with the failure status, and the expected IDs are
    // still checked against what was found.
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
    // A garbled reply counts as an answer: the board is present, even though no reply of it passed
    // the check.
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
    // Needs the whole bus as the expectation. With a mere --expect list, other boards that answer
    // are no surprise and go unmentioned. This report leaves the exit status as it is.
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
        // SiteToSave may throw before WriteSiteFile is reached, so an unreadable file ends the
        // command with nothing written.
        try {
            const auto update = SiteToSave(arguments, result);
            site::WriteSiteFile(*arguments.saveSite, update.site,
                                arguments.replaceSite || arguments.replaceOutright);
            // Counts the boards of the whole merged site, not just those of this scan: three on
            // another bus and two on this one are reported as 5.
            std::size_t boards = 0;
            for (const auto& bus : update.site.buses)
                boards += bus.boards.size();
            err << "site saved to " << text::Quoted(*arguments.saveSite) << " (" << boards
                << " boards; fill in their names)\n";
            // What the merge had to say comes after the line that confirms the save, and does not
            // change the exit status.
            for (const auto& line : update.said)
                err << "counterctl: " << line << "\n";
        } catch (const site::SiteError& e) {
            err << "counterctl: " << e.what() << "\n";
            return kExitFailed;
        }
    }
    return status;
}

} // namespace cd::cli
