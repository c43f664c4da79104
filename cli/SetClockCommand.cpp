/*
 * Scans all 256 IDs and hands back the sorted IDs of the boards that answered, as the targets for
 * setting clocks. It shares the progress hook with the scan command.
 */
#include "SetClockCommand.h"

#include "ScanCommand.h"
#include "core/bus/Scan.h"
#include "core/text/Text.h"

#include <algorithm>
#include <ostream>

namespace cd::cli {

bool ScanForClocks(SerialLink& link, std::vector<int>& ids, std::ostream& out, std::ostream& err,
                   ProgressLine* progress) {
    scan::Request request;
    for (int id = 0; id <= 0xFF; ++id)
        request.ids.push_back(id);
    scan::Hooks hooks = ShowingProgress(progress);
    hooks.widened = [&](int windowMs, int board, int replyMs) {
        ClearProgress(progress);
        err << "scan: " << scan::WidenedText(windowMs, board, replyMs) << "\n";
    };
    const scan::Result result = scan::Run(link, request, hooks);
    ClearProgress(progress);
    // Anything but a completed scan is refused, a cancelled one included, and `ids` keeps what it
    // held.
    if (result.end != scan::End::Completed) {
        err << "scan: " << text::Shown(result.error) << "\n";
        return false;
    }
    out << "scan: " << scan::SummaryText(result) << "\n";
    ids.clear();
    for (const auto& board : result.boards)
        ids.push_back(board.id);
    // Garbled IDs are appended after the good ones, so the list needs the sort that follows.
    ids.insert(ids.end(), result.garbled.begin(), result.garbled.end());
    std::sort(ids.begin(), ids.end());
    if (ids.empty()) {
        err << "no board answered the scan: nothing to set\n";
        return false;
    }
    return true;
}

} // namespace cd::cli
