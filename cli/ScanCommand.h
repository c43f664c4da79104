#pragma once

#include "ProgressLine.h"
#include "core/bus/Scan.h"
#include "core/site/Site.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cd::cli {

struct ScanArguments {
    enum class Format { Text, Json, Csv };
    scan::Request request;
    Format format = Format::Text;
    std::vector<int> expected; // --expect, and the site's bus: IDs that must answer
    // The site's bus is expected whole: a board that answers and is not in it is new.
    bool siteExpected = false;
    // The site's bus being scanned: its names in the lines, and what a saved site keeps.
    const site::Site* site = nullptr;
    const site::Bus* bus = nullptr;
    std::optional<std::string> saveSite; // --save-site FILE
    bool replaceSite = false;            // --force: merged into the file that is there
    bool replaceOutright = false;        // --replace: the file holds what the scan found
    std::string port;                    // as the user named it, for the saved site
    std::string busName = "bus1";
};

// `scan [IDS] [--window MS] [--json|--csv] [--expect IDS] [--save-site FILE [--force|--replace]]`,
// checked whole before any port is opened. Empty with `error` set on bad usage. `boards`, where
// given, turns a word that names boards (IDS, --expect's) into IDs (a site's names); it may throw
// UsageError.
std::optional<ScanArguments>
ParseScanArguments(const std::vector<std::string>& args, std::string& error,
                   const std::function<std::string(const std::string&)>& boards = {});

// Runs the scan on `link`: boards on stdout as they answer (or one JSON document or CSV at the
// end), the scan's progress on `progress` where there is one, failures on stderr. Exit status 0
// when the scan ran, 1 on a port failure or an expected ID that did not answer.
int RunScanCommand(const ScanArguments& arguments, SerialLink& link, std::ostream& out,
                   std::ostream& err, ProgressLine* progress);

// "scanning: 79 of 256 IDs, 2 boards found, 9 s left"
std::string ScanProgressText(const scan::Progress& p);

// A scan's hooks that show its progress on `progress`, where there is one.
scan::Hooks ShowingProgress(ProgressLine* progress);

} // namespace cd::cli
