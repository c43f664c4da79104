#pragma once

#include "core/platform/Clock.h"
#include "core/protocol/Commands.h"
#include "core/protocol/TrafficObserver.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What went over the line, command by command: the port layer tells an observer, a bounded log
// keeps the last commands in memory, and pure functions turn a command into text lines. Nothing
// here writes to disk; the desktop tool saves only when the user asks, counterctl prints to
// stderr only when asked.
namespace cd {

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The computer's local time now.
LocalTime LocalTimeNow();

struct TrafficEvent {
    enum class Kind {
        Opened,
        OpenFailed,
        Attempt,
        Wrote,
        WriteFailed,
        Read,
        ReadTimedOut,
        ReadFailed,
        Closed,
        Echo,        // the line handed back what was written
        EchoDiffers, // ... with bytes changed or missing
        Line,        // what the driver made of the line settings
    };
    Kind kind = Kind::Opened;
    std::uint64_t offsetMs = 0; // from the start of the command
    // Written or read (a read is the bytes of one burst); the device or the reason for the open.
    std::string bytes;
    int number = 0; // the attempt
};

struct CommandRecord {
    std::string what;
    int boardId = -1;
    int comPort = 0;
    std::string portName; // as the user named it, where not COMn
    bool withReply = false;
    std::string device;
    LocalTime started;
    std::vector<TrafficEvent> events;
    bool hasOutcome = false;
    Outcome outcome = Outcome::OpenFailed;
    int attempts = 0;
    std::string openError;
    std::string lineFault; // the line spoiled the last attempt (its echo)
    std::string error;     // what stopped the command, when something did
    std::string ending;    // a run over many IDs cut short: how far it came
    bool held = false;     // written; its port confirms it when the connection ends
};

// "INC board 1A", "MODULE POWER", "SET ID 05".
std::string CommandTitle(const CommandRecord& record);
// "sent", "acknowledged after 3 attempts", "no reply", "Open Com Error: /dev/ttyUSB0: busy",
// "cancelled after 67 of 256 IDs", "written, confirmed when the connection ends".
std::string OutcomeSummary(const CommandRecord& record);
// "COM3", or the port as the user named it.
std::string PortName(const CommandRecord& record);
// "04:35:12"
std::string ClockText(const LocalTime& time);

// The lines of one command, every byte of them printable ASCII: a header (date, time, port,
// command), one line per event with its offset, and the outcome. The first three pieces are what a
// live printer prints as they come.
std::string FormatHeader(const CommandRecord& record);
std::string FormatEvent(const TrafficEvent& event);
std::string FormatOutcome(const CommandRecord& record);
std::vector<std::string> FormatRecord(const CommandRecord& record);

// Keeps the last `capacity` commands, oldest first, and tells listeners as a command goes.
class TrafficLog final : public TrafficObserver {
public:
    static constexpr std::size_t kCapacity = 1000;
    // Bytes that follow each other closer than this are one burst, one line: far more than a
    // byte's time at 9600 baud plus a USB adapter's latency, far less than a read's time-out.
    static constexpr std::uint64_t kBurstGapMs = 100;

    explicit TrafficLog(Clock& clock, std::function<LocalTime()> wallClock = LocalTimeNow,
                        std::size_t capacity = kCapacity);

    const std::deque<CommandRecord>& records() const { return records_; }
    void setWallClock(std::function<LocalTime()> wallClock) { wallClock_ = std::move(wallClock); }

    std::function<void(const CommandRecord&)> onStarted;
    std::function<void(const CommandRecord&, const TrafficEvent&)> onEvent;
    std::function<void(const CommandRecord&)> onOutcome;
    std::function<void(const CommandRecord&)> onEnded;
    // Anything changed: a command started, an event was added or grew, a command ended.
    std::function<void()> onChange;

    // The commands under way, outermost first (a second command nests while the first waits).
    std::vector<const CommandRecord*> inProgress() const;
    // How many commands have ended since the log was made, those dropped included.
    std::uint64_t endedCount() const { return endedCount_; }

    void commandStarted(const CommandLabel& label, int comPort, bool withReply) override;
    void opened(const std::string& device) override;
    void openFailed(const std::string& device, const std::string& reason) override;
    void attempt(int number, int boardId) override;
    void wrote(std::string_view bytes, bool complete) override;
    void read(char byte) override;
    void readDone() override;
    void readTimedOut() override;
    void readFailed() override;
    void echoed(std::string_view bytes, bool same) override;
    void lineNote(std::string_view note) override;
    void closed() override;
    void finished(const CommandResult& result) override;
    void stopped(std::string_view error) override;
    void commandEnded() override;

private:
    struct Active {
        CommandRecord record;
        std::uint64_t startMs = 0;
        // The last event is a read burst that may still grow; when its last byte came.
        bool burstOpen = false;
        std::uint64_t lastByteMs = 0;
    };
    void add(TrafficEvent::Kind kind, std::string bytes = {}, int number = 0);
    // A burst still open is complete now: a printer may print it.
    void closeBurst();
    void changed() const;

    Clock& clock_;
    std::function<LocalTime()> wallClock_;
    std::size_t capacity_;
    std::deque<CommandRecord> records_;
    // A command started while another waits (its open fails at once) nests inside it.
    std::vector<Active> active_;
    std::uint64_t endedCount_ = 0;
};

} // namespace cd
