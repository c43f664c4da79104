/*
 * Collects what the port layer reports about each command and turns the collected records into
 * printable lines. Commands under way sit on a stack: commandStarted pushes, each report in
 * between goes to the innermost one, and commandEnded moves it to a bounded queue of ended
 * commands. Received bytes gather into one growing event, which is announced through onEvent when
 * closeBurst ends it; other events are announced as they are added. Listeners run synchronously
 * inside these calls.
 */
#include "Traffic.h"

#include "core/protocol/Frames.h"
#include "core/text/Text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace cd {

LocalTime LocalTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    // Taken from the same `now` as the seconds above, so both parts describe one instant.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    // tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January 2025.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,       local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>(ms)};
}

std::string CommandTitle(const CommandRecord& record) {
    // Board 0 is a real ID, so a negative number marks a command without a board.
    if (record.boardId < 0)
        return record.what;
    return record.what + " board " + frames::BoardIdText(record.boardId);
}

// The order of the checks decides: an error that stopped the command hides its outcome, and a
// cut-short run's own ending hides the outcome of its last query.
std::string OutcomeSummary(const CommandRecord& record) {
    if (!record.error.empty())
        return "not sent: " + record.error;
    if (!record.hasOutcome)
        return "not finished";
    if (!record.ending.empty())
        return record.ending;
    if (record.held && record.outcome == Outcome::Ok)
        return "written, confirmed when the connection ends";
    // A first-try result stays short: 1 attempt adds nothing, 3 give "acknowledged after 3
    // attempts".
    const std::string after =
        record.attempts > 1 ? " after " + std::to_string(record.attempts) + " attempts" : "";
    switch (record.outcome) {
    case Outcome::Ok:
        // A plain frame has nothing that could answer it.
        if (!record.withReply)
            return "sent";
        return "acknowledged" + after;
    case Outcome::NoReply:
        if (!record.lineFault.empty())
            return record.lineFault + after;
        return "no reply" + after;
    case Outcome::BadReply:
        return "wrong reply" + after;
    case Outcome::OpenFailed:
        return std::string(messages::kOpenComError) + ": " + record.openError;
    }
    return {};
}

std::string PortName(const CommandRecord& record) {
    return record.portName.empty() ? "COM" + std::to_string(record.comPort)
                                   : text::Shown(record.portName);
}

std::string ClockText(const LocalTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return text;
}

std::string FormatHeader(const CommandRecord& record) {
    char when[40];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d.%03d", record.started.year,
                  record.started.month, record.started.day, record.started.hour,
                  record.started.minute, record.started.second, record.started.millisecond);
    return std::string(when) + "  " + PortName(record) + "  " + CommandTitle(record);
}

std::string FormatEvent(const TrafficEvent& event) {
    char offset[32];
    // Offsets are right-aligned to eight places so that lines stack: 42 prints as six spaces and
    // "42 ms". Even a 20-digit value needs only 26 of the 32 bytes.
    std::snprintf(offset, sizeof offset, "%8llu ms  ",
                  static_cast<unsigned long long>(event.offsetMs));
    std::string line = offset;
    switch (event.kind) {
    case TrafficEvent::Kind::Opened:
        return line + "open " + text::Shown(event.bytes);
    case TrafficEvent::Kind::OpenFailed:
        return line + "open failed: " + text::Shown(event.bytes);
    case TrafficEvent::Kind::Attempt:
        return line + "attempt " + std::to_string(event.number);
    case TrafficEvent::Kind::Wrote:
        return line + "write \"" + text::WireBytes(event.bytes) + "\"";
    case TrafficEvent::Kind::WriteFailed:
        return line + "write failed \"" + text::WireBytes(event.bytes) + "\"";
    case TrafficEvent::Kind::Read:
        return line + "read  \"" + text::WireBytes(event.bytes) + "\"  (" +
               std::to_string(event.bytes.size()) +
               (event.bytes.size() == 1 ? " byte)" : " bytes)");
    case TrafficEvent::Kind::ReadTimedOut:
        return line + "read  nothing (timed out)";
    case TrafficEvent::Kind::ReadFailed:
        return line + "read  failed (port gone)";
    case TrafficEvent::Kind::Closed:
        return line + "close";
    case TrafficEvent::Kind::Echo:
        return line + "echo  \"" + text::WireBytes(event.bytes) + "\"";
    case TrafficEvent::Kind::EchoDiffers:
        return line + "echo  differs \"" + text::WireBytes(event.bytes) + "\"";
    case TrafficEvent::Kind::Line:
        return line + "line  " + text::Shown(event.bytes);
    }
    return line;
}

std::string FormatOutcome(const CommandRecord& record) {
    // A device path or an error may carry the user's own text: no byte of it may drive a
    // terminal.
    return "  outcome: " + text::Shown(OutcomeSummary(record));
}

std::vector<std::string> FormatRecord(const CommandRecord& record) {
    std::vector<std::string> lines;
    // Two more than the events: the header and the outcome.
    lines.reserve(record.events.size() + 2);
    lines.push_back(FormatHeader(record));
    for (const TrafficEvent& event : record.events)
        lines.push_back(FormatEvent(event));
    lines.push_back(FormatOutcome(record));
    return lines;
}

// A capacity of 0 becomes 1 because commandEnded hands records_.back() to its listener after
// trimming, and that needs one record left.
TrafficLog::TrafficLog(Clock& clock, std::function<LocalTime()> wallClock, std::size_t capacity)
    : clock_(clock), wallClock_(std::move(wallClock)), capacity_(capacity == 0 ? 1 : capacity) {}

void TrafficLog::add(TrafficEvent::Kind kind, std::string bytes, int number) {
    // The port layer used outside a command (a test, a benchmark) records nothing.
    if (active_.empty())
        return;
    // The open burst has to be the last event while it grows, so it is closed before another event
    // goes behind it.
    closeBurst();
    Active& current = active_.back();
    TrafficEvent event{kind, clock_.nowMs() - current.startMs, std::move(bytes), number};
    current.record.events.push_back(std::move(event));
    // Listeners get references into vectors that later events and commands may reallocate, so they
    // must copy what they want to keep.
    if (onEvent)
        onEvent(current.record, current.record.events.back());
    changed();
}

void TrafficLog::closeBurst() {
    if (active_.empty() || !active_.back().burstOpen)
        return;
    Active& current = active_.back();
    // Cleared before the listener runs, so a burst is announced once even if the listener causes
    // another close.
    current.burstOpen = false;
    if (onEvent)
        onEvent(current.record, current.record.events.back());
}

void TrafficLog::changed() const {
    if (onChange)
        onChange();
}

// The pointers lead into active_ and hold only until the next command starts or ends, so fetch
// them afresh each time.
std::vector<const CommandRecord*> TrafficLog::inProgress() const {
    std::vector<const CommandRecord*> records;
    records.reserve(active_.size());
    for (const Active& active : active_)
        records.push_back(&active.record);
    return records;
}

void TrafficLog::commandStarted(const CommandLabel& label, int comPort, bool withReply) {
    Active active;
    active.record.what = label.what;
    active.record.boardId = label.boardId;
    active.record.withReply = withReply;
    active.record.portName = label.port;
    // Numbers outside 1 to 8 are recorded as 1: both 0 and 9 show as COM1 when the port has no
    // name.
    active.record.comPort = comPort < 1 || comPort > 8 ? 1 : comPort;
    active.record.started = wallClock_ ? wallClock_() : LocalTime{};
    active.startMs = clock_.nowMs();
    // A command that cuts in ends the burst of the one it interrupts.
    closeBurst();
    // Pushed only after closeBurst, which works on the innermost command and must still find the
    // interrupted one there.
    active_.push_back(std::move(active));
    if (onStarted)
        onStarted(active_.back().record);
    changed();
}

void TrafficLog::opened(const std::string& device) {
    // Set before add, so that the event's listener already sees the device in the record.
    if (!active_.empty())
        active_.back().record.device = device;
    add(TrafficEvent::Kind::Opened, device);
}

void TrafficLog::openFailed(const std::string& device, const std::string& reason) {
    if (!active_.empty())
        active_.back().record.device = device;
    // The event carries the reason; the device is kept only in the record.
    add(TrafficEvent::Kind::OpenFailed, reason);
}

void TrafficLog::attempt(int number, int boardId) {
    // A negative ID leaves the board from the label in place; otherwise the record names the board
    // asked last.
    if (!active_.empty() && boardId >= 0)
        active_.back().record.boardId = boardId;
    add(TrafficEvent::Kind::Attempt, {}, number);
}

void TrafficLog::wrote(std::string_view bytes, bool complete) {
    add(complete ? TrafficEvent::Kind::Wrote : TrafficEvent::Kind::WriteFailed, std::string(bytes));
}

void TrafficLog::read(char byte) {
    if (active_.empty())
        return;
    Active& current = active_.back();
    const std::uint64_t now = clock_.nowMs();
    // The gap is measured from the previous byte, not from the burst's start, so a steady stream
    // stays one event however long it lasts. Bytes at 0, 100 and 201 ms make two events: the first
    // two bytes share one, and the third, 101 ms later, opens another.
    if (current.burstOpen && now - current.lastByteMs <= kBurstGapMs) {
        current.record.events.back().bytes += byte;
    } else {
        closeBurst();
        current.record.events.push_back(
            {TrafficEvent::Kind::Read, now - current.startMs, std::string(1, byte), 0});
        current.burstOpen = true;
    }
    current.lastByteMs = now;
    // onChange fires for each byte, while onEvent waits for the whole burst.
    changed();
}

void TrafficLog::readDone() {
    closeBurst();
}

void TrafficLog::readTimedOut() {
    add(TrafficEvent::Kind::ReadTimedOut);
}

void TrafficLog::readFailed() {
    add(TrafficEvent::Kind::ReadFailed);
}

void TrafficLog::echoed(std::string_view bytes, bool same) {
    add(same ? TrafficEvent::Kind::Echo : TrafficEvent::Kind::EchoDiffers, std::string(bytes));
}

void TrafficLog::lineNote(std::string_view note) {
    add(TrafficEvent::Kind::Line, std::string(note));
}

void TrafficLog::closed() {
    add(TrafficEvent::Kind::Closed);
}

void TrafficLog::finished(const CommandResult& result) {
    if (active_.empty())
        return;
    // Closing first makes listeners hear of the last bytes before the outcome.
    closeBurst();
    CommandRecord& record = active_.back().record;
    record.hasOutcome = true;
    record.outcome = result.outcome;
    record.attempts = result.attempts;
    record.openError = result.openError;
    record.lineFault = result.lineFault;
    record.ending = result.ending;
    record.held = result.held;
    if (onOutcome)
        onOutcome(record);
    changed();
}

void TrafficLog::stopped(std::string_view error) {
    if (active_.empty())
        return;
    closeBurst();
    // hasOutcome stays as it was; OutcomeSummary looks at the error first, so the text comes out
    // as "not sent: ..." either way.
    active_.back().record.error = std::string(error);
    if (onOutcome)
        onOutcome(active_.back().record);
    changed();
}

void TrafficLog::commandEnded() {
    if (active_.empty())
        return;
    closeBurst();
    // The record has to be moved out before pop_back destroys its entry; the command it
    // interrupted, if there is one, then receives the reports again.
    records_.push_back(std::move(active_.back().record));
    active_.pop_back();
    ++endedCount_;
    // Dropping from the front removes the oldest, so the record just added is still at the back
    // for onEnded.
    while (records_.size() > capacity_)
        records_.pop_front();
    if (onEnded)
        onEnded(records_.back());
    changed();
}

} // namespace cd
