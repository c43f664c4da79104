#include "SetClockCommand.h"

#include "ScanCommand.h"
#include "core/bus/Scan.h"
#include "core/text/Text.h"

#include <algorithm>
#include <ostream>

namespace cd::cli {

namespace {

// Clears the progress line however the scan ends, an interrupt included.
class ProgressLineGuard {
public:
    explicit ProgressLineGuard(std::ostream& err) : err_(err) {}
    ~ProgressLineGuard() { clear(); }
    ProgressLineGuard(const ProgressLineGuard&) = delete;
    ProgressLineGuard& operator=(const ProgressLineGuard&) = delete;
    void show(const std::string& line) {
        err_ << "\r\x1b[K" << line << std::flush;
        shown_ = true;
    }
    void clear() {
        if (shown_)
            err_ << "\r\x1b[K" << std::flush;
        shown_ = false;
    }

private:
    std::ostream& err_;
    bool shown_ = false;
};

} // namespace

bool ScanForClocks(SerialLink& link, std::vector<int>& ids, std::ostream& out, std::ostream& err,
                   bool showProgress) {
    scan::Request request;
    for (int id = 0; id <= 0xFF; ++id)
        request.ids.push_back(id);
    ProgressLineGuard progress(err);
    scan::Hooks hooks;
    if (showProgress)
        hooks.progress = [&](const scan::Progress& p) { progress.show(ProgressLine(p)); };
    hooks.widened = [&](int windowMs, int board, int replyMs) {
        progress.clear();
        err << "scan: " << scan::WidenedText(windowMs, board, replyMs) << "\n";
    };
    const scan::Result result = scan::Run(link, request, hooks);
    progress.clear();
    if (result.end != scan::End::Completed) {
        err << "scan: " << text::Shown(result.error) << "\n";
        return false;
    }
    out << "scan: " << scan::SummaryText(result) << "\n";
    ids.clear();
    for (const auto& board : result.boards)
        ids.push_back(board.id);
    ids.insert(ids.end(), result.garbled.begin(), result.garbled.end());
    std::sort(ids.begin(), ids.end());
    if (ids.empty()) {
        err << "no board answered the scan: nothing to set\n";
        return false;
    }
    return true;
}

} // namespace cd::cli
