#pragma once

#include "ClockSync.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Messages.h"
#include "core/text/Text.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The words that name a command and its arguments ("inc 05", "number 00-0F,20 42",
// "clock 05 12:30:00 24"): one vocabulary for every program that takes commands as text, so
// they can never disagree about what a command means. Every argument is checked before anything
// is sent.
namespace cd::words {

// A bad argument: its text is shown to the user, and nothing is opened.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int ParseBoardId(const std::string& text);
// IDs and ranges separated by commas ("00-0F,20"), in the order given.
std::vector<int> ParseBoardIdList(const std::string& text);
int ParseWhole(const std::string& text, int low, int high, const std::string& what);
int ParseFrequency(const std::string& text);
std::vector<std::string> ParseTime(const std::string& text, bool withSeconds);

// One plain frame of a command, and the board it goes to.
struct PlainFrame {
    std::string idText;
    std::string frame;
};

// What one command will do, decided before the port is touched.
struct Request {
    enum class Kind { Plain, Reply, Module, SetClock } kind = Kind::Plain;
    std::vector<PlainFrame> plain; // one command per board ID, in the order given
    ReplyExchange exchange;
    std::string idText;                  // the board a reply command addresses
    std::vector<int> clockIds;           // set-clock's boards, in the order given
    std::optional<LocalTime> clockGiven; // set-clock's date and time; none: each frame's now
    bool clockScan = false;              // set-clock's boards: those that answer a scan first
    std::string moduleText;
    messages::OutcomeTexts texts{};
    bool statusReport = false;
    bool json = false;            // the status report as one JSON object
    bool changesSettings = false; // board ID assignment, the module's frequency and power
    CommandLabel label;
};

// The command's name as the traffic lines show it ("rf-power" -> "RF POWER"), with the board
// its first argument names, where it names one.
CommandLabel LabelFor(const std::string& command, const std::vector<std::string>& a);

// `command` with its arguments `a`; throws UsageError.
Request ParseCommand(const std::string& command, const std::vector<std::string>& a);

// A port as the user named it.
struct PortChoice {
    std::optional<int> com; // COMn: the settings file's [Ports] section says which device
    std::string path;       // a device path, as given
};

// `source` says where a bad value came from, when not from the command line.
PortChoice ParsePort(const std::string& text, const std::string& source = "");

} // namespace cd::words
