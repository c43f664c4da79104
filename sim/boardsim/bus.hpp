#pragma once

#include "boardsim/board.hpp"
#include "boardsim/common.hpp"
#include "boardsim/frame_parser.hpp"
#include "boardsim/ids.hpp"
#include "boardsim/module.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boardsim {

struct BusConfig {
    IdSet present = IdSet::all();
    // What a board shows from the start, where a site says its kind; counters otherwise.
    std::map<std::uint8_t, Shows> shows;
    IdSet silent;
    IdSet wrong_echo;
    IdSet lower_echo;
    IdSet garbage;
    // A board answers an addressed frame only on this attempt; 1 is a healthy board.
    int answer_from = 1;
    Millis byte_delay{0};
    // A board waits this long after a frame's last byte before its first reply byte: a fixed
    // time, or a time drawn afresh for each reply when the two differ.
    Millis turnaround_min{0};
    Millis turnaround_max{0};
    // For the draws, so a run can be repeated.
    std::uint32_t seed = 1;
    bool module_silent = false;
    // Sent instead of "OK\r\n".
    std::optional<std::string> module_reply;
};

// Everything on the line behind the port: the boards, the wireless module and the stream that
// feeds them. Bytes and time go in; reply bytes (each due at its own time) and log lines come out.
class Bus {
public:
    explicit Bus(const BusConfig& config);

    void feed(std::string_view bytes, Millis now);
    // Handles silence: partial frames, and a module left waiting in command mode.
    void tick(Millis now);
    // When tick() or take_output() has something to do next; nullopt while idle. Boards that run
    // on by themselves are not counted: they catch up whenever tick() or feed() comes, so a host
    // that only answers frames never wakes for them.
    std::optional<Millis> next_deadline() const;
    // When the next board moves on by a second; nullopt while nothing runs.
    std::optional<Millis> next_second() const;

    // The units of the boards that frames were addressed to since the last call, each once.
    std::vector<int> take_reached();

    std::string take_output(Millis now);
    std::vector<std::string> take_log();

    // nullptr when no board answers to that ID.
    const Board* board(std::uint8_t id) const;
    std::size_t board_count() const { return boards_.size(); }
    const Module& module() const { return module_; }
    const std::map<std::uint8_t, Board>& boards() const { return boards_; }

private:
    void handle(const StreamEvent& event, Millis now);
    void on_plain(const PlainFrame& frame, Millis now);
    void on_id_assign(const IdAssignFrame& frame);
    void on_addressed(const AddressedFrame& frame, Millis now);
    void on_module(const ModuleOutcome& outcome, Millis now);
    // The answer, unless a fault keeps the board quiet; returns the log suffix either way.
    std::string answer(Board& board, const std::string& reply, Millis now);
    void send(std::string_view bytes, Millis now);
    Board* find(std::string_view id);
    void reached(const Board& board);
    // Starts or stops the board's seconds after a command changed what runs on it.
    static void sync_seconds(Board& board, Millis now, bool restart);
    void log(std::string line);

    BusConfig config_;
    std::map<std::uint8_t, Board> boards_;
    FrameParser parser_;
    Module module_;
    std::vector<StreamEvent> events_;
    std::deque<std::pair<Millis, char>> output_;
    std::vector<std::string> log_;
    std::vector<int> reached_;
    std::minstd_rand random_;
};

} // namespace boardsim
