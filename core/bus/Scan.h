#pragma once

#include "core/protocol/SerialLink.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Finding the boards on a bus: one status query per ID on one open port, a short wait for each
// reply, replies attributed by the ID they echo. No UI here; the desktop tool, counterctl and
// anything else that scans drive it through hooks.
namespace cd::scan {

// The status reply's own 10.4 ms at 9600 8N1, plus room for the board's turnaround and the
// adapter's latency.
constexpr int kDefaultWindowMs = 30;
constexpr int kMinWindowMs = 1;
constexpr int kMaxWindowMs = 2000;
// More unasked bytes than this between two queries: something floods the line.
constexpr int kDrainLimitBytes = 1024;
// A reply that came after its window (a network server that passes it on late, a remote bus
// over a VPN) widens the window for the rest of the scan to what it would have taken, with this
// much more again, in percent, and this many milliseconds on top; never wider than this.
constexpr int kWidenPercent = 10;
constexpr int kWidenMarginMs = 5;
constexpr int kMaxWidenedWindowMs = 500;

struct Board {
    int id = 0;
    std::string reply;      // the 10 bytes as read
    int count = 0;          // the three digits the board reports
    std::string brightness; // "100%" .. "Automatic", "" for a code the boards do not use
    int replyMs = 0;        // from handing the query to the port to the reply's last byte
    int attempts = 0;       // queries this ID was sent until it answered
};

enum class End {
    Completed,
    Cancelled,
    OpenFailed, // the port did not open; nothing was sent
    PortFailed, // the port went away (adapter pulled out, hang-up) or refused a byte
    Flooded,    // the line did not fall quiet between two queries
};

struct Result {
    std::vector<Board> boards; // sorted by ID
    std::vector<int> garbled;  // answered, but never a reply that passed the status rules
    int total = 0;             // IDs to ask
    int done = 0;              // IDs finished
    std::uint64_t elapsedMs = 0;
    End end = End::Completed;
    std::string error; // for OpenFailed, PortFailed and Flooded: what a user can act on
    int windowMs = 0;  // the window at the end: wider than asked when replies came late
};

struct Progress {
    int done = 0;
    int total = 0;
    int found = 0;
    std::uint64_t elapsedMs = 0;
    std::uint64_t remainingMs = 0; // an estimate from the pace so far
};

struct Hooks {
    std::function<void(const Progress&)> progress; // after each ID finished
    std::function<void(const Board&)> found;       // as each board answers
    std::function<bool()> cancelled;               // asked before every query and pause
    // The window was widened for the rest of the scan, because `board`'s reply came `replyMs`
    // after its query.
    std::function<void(int windowMs, int board, int replyMs)> widened;
};

struct Request {
    std::vector<int> ids;
    int windowMs = kDefaultWindowMs;
    int comPort = 1;
};

// Opens the port once, asks every ID and closes the port on every way out. Waits are bounded
// reads on the link's clock, so an interactive clock keeps its window alive throughout.
Result Run(SerialLink& link, const Request& request, const Hooks& hooks);

// Milliseconds that `bytes` take on the line at 9600 8N1 (ten bits a byte), rounded up.
int WireMs(std::size_t bytes);

// "12 boards answered of 256 IDs"
std::string AnsweredText(const Result& result);

// "12 boards answered of 256 IDs in 9.4 s"
std::string SummaryText(const Result& result);

// "replies come late (board 05 after 70 ms): the window is 64 ms for the rest of the scan"
std::string WidenedText(int windowMs, int board, int replyMs);

// One header line and one line per board: id,count,brightness,reply_ms,attempts
std::string CsvText(const std::vector<Board>& boards);

// IDs and ranges separated by commas ("00-0F,20"), either case, in the order given, each once.
// False with `why` set when the text is not such a list.
bool ParseIdList(std::string_view text, std::vector<int>& ids, std::string& why);

} // namespace cd::scan
