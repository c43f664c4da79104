#pragma once

#include <ostream>
#include <string>

namespace cd::cli {

// What a command waits for, on one line of the terminal that the outcome replaces: the scan's
// progress, a board's attempts, a busy port. One line for every command, cleared however the
// command ends, an interrupt included.
class ProgressLine {
public:
    explicit ProgressLine(std::ostream& err) : err_(err) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const std::string& text) {
        err_ << "\r\x1b[K" << text << std::flush;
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

// Clears `progress` where a command shows one.
inline void ClearProgress(ProgressLine* progress) {
    if (progress)
        progress->clear();
}

} // namespace cd::cli
