/*
 * Simulates the line behind the port: bytes go to the wireless module while it is in command mode
 * and to the frame parser otherwise, and the resulting events change boards, queue reply bytes and
 * add log lines. Both feed() and tick() first settle what time alone has brought about, so the
 * host must pass times that do not go backwards. Replies wait in output_ with a due time per byte
 * until take_output() collects them, while take_log() and take_reached() empty their lists. Only
 * addressed frames and module commands are answered; plain and ID frames just leave a log line.
 */
#include "boardsim/bus.hpp"

#include <algorithm>

namespace boardsim {

namespace {

std::string two(int value) {
    return zero_padded(static_cast<unsigned>(value), 2);
}

// Takes the time from the raw text so that blanks stay visible in the log. raw must be the 14
// characters that parse_date_time() accepted, or the substr calls could run past its end.
std::string describe_date_time(std::string_view raw, const DateTimeText& parsed) {
    const DateTime& dt = parsed.value;
    std::string text = "date " + std::to_string(dt.year) + "-" + two(dt.month) + "-" + two(dt.day) +
                       " (day " + two(dt.day_of_week) + ") time " + std::string(raw.substr(8, 2)) +
                       ":" + std::string(raw.substr(10, 2)) + ":" + std::string(raw.substr(12, 2));
    if (parsed.blank_in_time) {
        text += " (blank in time accepted)";
    }
    return text;
}

// F and P carry their value in the tag ("<F1>"), so the code column shows the letter only.
std::string addressed_code(std::string_view tag) {
    if (tag.size() == 2 && (tag[0] == 'F' || tag[0] == 'P')) {
        return std::string(tag.substr(0, 1));
    }
    return escaped(tag.substr(0, 3));
}

} // namespace

Bus::Bus(const BusConfig& config) : config_(config), random_(config.seed) {
    config_.answer_from = std::max(config_.answer_from, 1);
    // A maximum below the minimum turns into a fixed turnaround, and the range handed to the
    // distribution in send() is never reversed.
    config_.turnaround_max = std::max(config_.turnaround_max, config_.turnaround_min);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int i = 0; i < 256; ++i) {
        const auto id = static_cast<std::uint8_t>(i);
        if (!config_.present.contains(id)) {
            continue;
        }
        Board board;
        // Units count up from 0 in order of ID, skipping absent ones: with only 03 and 07 present
        // they are units 0 and 1.
        board.unit = static_cast<int>(boards_.size());
        board.id = id;
        if (const auto kind = config_.shows.find(id); kind != config_.shows.end()) {
            board.shows = kind->second;
        }
        // Faults belong to the physical board, so they stay with it when its ID changes.
        board.faults = {config_.silent.contains(id), config_.wrong_echo.contains(id),
                        config_.lower_echo.contains(id), config_.garbage.contains(id)};
        boards_.emplace(id, board);
    }
}

void Bus::feed(std::string_view bytes, Millis now) {
    // Silence that ran out before these bytes must close its partial frame first, and boards must
    // catch up on their seconds before a new command changes them.
    tick(now);
    for (char byte : bytes) {
        // Asked again for each byte, since a byte within this same call can change the mode and
        // the rest must then go the other way.
        if (module_.in_command_mode()) {
            if (auto outcome = module_.push(byte, now)) {
                on_module(*outcome, now);
            }
            continue;
        }
        // The parser appends to events_, so old events have to go first or they would be handled
        // twice. The handlers must not call feed() or tick(), which would clear the list during
        // this loop.
        events_.clear();
        parser_.push(byte, now, events_);
        for (const auto& event : events_) {
            handle(event, now);
        }
    }
}

void Bus::tick(Millis now) {
    events_.clear();
    parser_.tick(now, events_);
    for (const auto& event : events_) {
        handle(event, now);
    }
    if (auto outcome = module_.tick(now)) {
        on_module(*outcome, now);
    }
    for (auto& [id, board] : boards_) {
        // A host that slept long catches up in one go; a day's seconds take no time to step.
        while (board.next_second && *board.next_second <= now) {
            tick_one_second(board);
            // Adding to the due time rather than to now keeps the rhythm: due at 5000 and called
            // at 7300, the board steps three times and is next due at 8000. A timer that reaches
            // zero can make ticks() false, which ends the catching up.
            if (ticks(board)) {
                *board.next_second += Millis{1000};
            } else {
                board.next_second.reset();
            }
        }
    }
}

std::optional<Millis> Bus::next_second() const {
    std::optional<Millis> next;
    for (const auto& [id, board] : boards_) {
        if (board.next_second && (!next || *board.next_second < *next)) {
            next = board.next_second;
        }
    }
    return next;
}

std::vector<int> Bus::take_reached() {
    return std::exchange(reached_, {});
}

void Bus::reached(const Board& board) {
    // Boards are noted by unit because an ID can change between two calls of take_reached(). The
    // list keeps the order in which they were first reached.
    if (std::find(reached_.begin(), reached_.end(), board.unit) == reached_.end()) {
        reached_.push_back(board.unit);
    }
}

void Bus::sync_seconds(Board& board, Millis now, bool restart) {
    // One due time serves the clock, the date and the timer together, so it is dropped only when
    // none of them runs. Without restart a running second is left alone, so a command such as UP
    // does not delay it; setting a clock or date restarts it for all three.
    if (!ticks(board)) {
        board.next_second.reset();
    } else if (restart || !board.next_second) {
        // The second starts when the command arrives, as on a board whose clock was just set.
        board.next_second = now + Millis{1000};
    }
}

std::optional<Millis> Bus::next_deadline() const {
    std::optional<Millis> next;
    const auto consider = [&next](std::optional<Millis> t) {
        if (t && (!next || *t < *next)) {
            next = t;
        }
    };
    consider(parser_.deadline());
    consider(module_.deadline());
    // The front byte is enough, because send() queues bytes in order of their due times.
    if (!output_.empty()) {
        consider(output_.front().first);
    }
    return next;
}

std::string Bus::take_output(Millis now) {
    std::string out;
    // Stops at the first byte not yet due, so a reply may come out in pieces over several calls.
    while (!output_.empty() && output_.front().first <= now) {
        out += output_.front().second;
        output_.pop_front();
    }
    return out;
}

std::vector<std::string> Bus::take_log() {
    return std::exchange(log_, {});
}

const Board* Bus::board(std::uint8_t id) const {
    const auto it = boards_.find(id);
    return it == boards_.end() ? nullptr : &it->second;
}

void Bus::handle(const StreamEvent& event, Millis now) {
    if (const auto* plain = std::get_if<PlainFrame>(&event)) {
        on_plain(*plain, now);
    } else if (const auto* assign = std::get_if<IdAssignFrame>(&event)) {
        on_id_assign(*assign);
    } else if (const auto* addressed = std::get_if<AddressedFrame>(&event)) {
        on_addressed(*addressed, now);
    } else if (std::holds_alternative<ModuleEscape>(event)) {
        module_.escape(now);
        log(log_line("MOD", "+++", "command mode"));
    } else if (const auto* garbage = std::get_if<Garbage>(&event)) {
        std::string details =
            "garbage " + std::to_string(garbage->count) + " bytes: " + hex_dump(garbage->head);
        // head holds only the first bytes of a long run while count covers the whole of it, so the
        // line says when the dump is cut short.
        if (garbage->count > garbage->head.size()) {
            details += " ... (first " + std::to_string(garbage->head.size()) + " shown)";
        }
        log("?? " + details);
    } else if (const auto* partial = std::get_if<Partial>(&event)) {
        log("?? partial frame " + std::to_string(partial->bytes.size()) +
            " bytes: " + escaped(partial->bytes));
    } else if (const auto* malformed = std::get_if<Malformed>(&event)) {
        log("?? malformed frame " + std::to_string(malformed->bytes.size()) +
            " bytes: " + escaped(malformed->bytes));
    }
}

Board* Bus::find(std::string_view id) {
    // The parser lets lower-case hex through, but a board answers to upper case only: "0a" finds
    // nothing even when board 0A is present.
    if (!is_upper_hex_pair(id)) {
        return nullptr;
    }
    const auto value = static_cast<std::uint8_t>(hex_value(id[0]) * 16 + hex_value(id[1]));
    const auto it = boards_.find(value);
    return it == boards_.end() ? nullptr : &it->second;
}

void Bus::on_plain(const PlainFrame& frame, Millis now) {
    Board* board = find(frame.id);
    if (board == nullptr) {
        const char* why = is_upper_hex_pair(frame.id) ? "no such board, ignored"
                                                      : "id not upper-case hex, ignored";
        log(log_line(escaped(frame.id), plain_code(frame.body), why));
        return;
    }
    // Noted before the body is applied, so a board counts as reached even when it ignores the
    // command.
    reached(*board);
    const PlainResult result = apply_plain(*board, frame.body);
    // A clock set anew starts its second now; a timer started again goes on from where it was.
    sync_seconds(*board, now, result.clock_set);
    log(log_line(frame.id, result.code, result.details));
}

void Bus::on_id_assign(const IdAssignFrame& frame) {
    if (!is_upper_hex_pair(frame.new_id)) {
        log(log_line("--", "ID", "bad new id '" + escaped(frame.new_id) + "', ignored"));
        return;
    }
    if (boards_.size() != 1) {
        // Every board on the line would take the new ID, so it only makes sense with one board.
        log(log_line("--", "ID",
                     "new id " + frame.new_id + " ignored: " + std::to_string(boards_.size()) +
                         " boards present"));
        return;
    }
    reached(boards_.begin()->second);
    // Extracting the node lets the key change without copying the Board, so its unit, faults,
    // count and running clocks carry over to the new ID.
    auto node = boards_.extract(boards_.begin());
    const std::uint8_t old_id = node.key();
    const auto new_id =
        static_cast<std::uint8_t>(hex_value(frame.new_id[0]) * 16 + hex_value(frame.new_id[1]));
    node.key() = new_id;
    // Replies echo Board::id while find() goes by the map key, so the two must change together.
    // The insert below cannot collide, as the only board has just been taken out.
    node.mapped().id = new_id;
    boards_.insert(std::move(node));
    log(log_line("--", "ID", "new id " + frame.new_id + " (was " + hex_byte(old_id) + ")"));
}

void Bus::on_addressed(const AddressedFrame& frame, Millis now) {
    const std::string who = escaped(frame.id);
    const std::string code = addressed_code(frame.tag);
    Board* board = find(frame.id);
    if (board == nullptr) {
        log(log_line(who, code,
                     is_upper_hex_pair(frame.id) ? "no such board, silent"
                                                 : "id not upper-case hex, silent"));
        return;
    }
    reached(*board);
    const std::string expected = xor_checksum(frame.payload());
    // A frame that fails here, or further down on its data or tag, gets no reply and does not
    // count as an attempt, since only answer() counts those.
    if (frame.checksum != expected) {
        log(log_line(who, code,
                     "bad checksum " + escaped(frame.checksum) + " (expected " + expected +
                         "), silent"));
        return;
    }
    const std::string& tag = frame.tag;
    if (tag == "QA") {
        log(log_line(who, code, "status" + answer(*board, status_reply(*board), now)));
        return;
    }
    if (tag == "SC") {
        const auto parsed = parse_date_time(frame.data);
        if (!parsed) {
            log(log_line(who, code, "bad date-time '" + escaped(frame.data) + "', silent"));
            return;
        }
        board->date_time = parsed->value;
        // A new date starts a full second now, even if the board was already ticking.
        sync_seconds(*board, now, true);
        log(log_line(who, code,
                     describe_date_time(frame.data, *parsed) +
                         answer(*board, ack_reply(*board), now)));
        return;
    }
    // Stays -1 unless the tag is exactly a letter and one decimal digit, so "F" and "F12" both
    // fall through to the unknown command line.
    const int digit = tag.size() == 2 && tag[1] >= '0' && tag[1] <= '9' ? tag[1] - '0' : -1;
    if (tag[0] == 'F' && digit >= 0 && digit <= 3) {
        // F0 to F3 give 913, 915, 917 and 919. The setting is stored before answer() decides, so
        // it holds even when the board stays silent.
        board->rf_frequency_mhz = 913 + 2 * digit;
        log(log_line(who, code,
                     "rf " + std::to_string(*board->rf_frequency_mhz) + " MHz" +
                         answer(*board, ack_reply(*board), now)));
        return;
    }
    if (tag[0] == 'P' && digit >= 0) {
        board->rf_power = digit;
        log(log_line(who, code,
                     "rf power " + std::to_string(digit) + answer(*board, ack_reply(*board), now)));
        return;
    }
    log(log_line(who, code, "unknown command <" + escaped(tag) + ">, silent"));
}

// Sending happens in here while the caller is still building its log text, so it must be called
// exactly once per accepted frame.
std::string Bus::answer(Board& board, const std::string& reply, Millis now) {
    if (board.faults.silent) {
        return " -> silent (silent fault)";
    }
    // With answer_from 3 the first two frames go unanswered, and the third is answered and sets
    // the count back to 0, so the next reply takes three frames again. The count is per board,
    // whatever the commands were.
    if (++board.unanswered < config_.answer_from) {
        return " -> silent (attempt " + std::to_string(board.unanswered) + ", answers from " +
               std::to_string(config_.answer_from) + ")";
    }
    board.unanswered = 0;
    send(reply, now);
    std::string suffix = " -> " + escaped(reply);
    // Garbage comes first because such replies carry no ID, so the echo faults have no effect on
    // them.
    if (board.faults.garbage) {
        suffix += " (garbage fault)";
    } else if (board.faults.wrong_echo) {
        suffix += " (wrong echo)";
    } else if (board.faults.lower_echo) {
        suffix += " (lower-case echo)";
    }
    return suffix;
}

void Bus::on_module(const ModuleOutcome& outcome, Millis now) {
    // With no command yet, the line is about the "+++" that opened command mode.
    const std::string code = outcome.command.empty() ? "+++" : escaped(outcome.command);
    // An abandoned command mode is only logged; nothing goes back to the host.
    if (outcome.kind == ModuleOutcome::Kind::abandoned) {
        log(log_line("MOD", code, outcome.details));
        return;
    }
    // A configured module_reply replaces only the OK; errors are sent as they are.
    const std::string reply = outcome.kind == ModuleOutcome::Kind::ok
                                  ? config_.module_reply.value_or("OK\r\n")
                                  : std::string("ERROR\r\n");
    if (config_.module_silent) {
        log(log_line("MOD", code, outcome.details + " -> silent (module-silent fault)"));
        return;
    }
    send(reply, now);
    log(log_line("MOD", code, outcome.details + " -> " + escaped(reply)));
}

void Bus::send(std::string_view bytes, Millis now) {
    // Replies queue behind whatever is still going out, one byte-delay per byte.
    Millis turnaround = config_.turnaround_min;
    // A fixed turnaround draws nothing, so the random sequence moves on only for replies that use
    // it.
    if (config_.turnaround_max > config_.turnaround_min) {
        std::uniform_int_distribution<Millis::rep> draw(config_.turnaround_min.count(),
                                                        config_.turnaround_max.count());
        turnaround = Millis(draw(random_));
    }
    Millis at = now + turnaround;
    if (!output_.empty()) {
        // With turnaround 5, byte delay 1 and now 100, the bytes are due at 106, 107 and so on. If
        // the last queued byte is due at 110, the new ones follow from 111 with no further
        // turnaround, so replies do not mix.
        at = std::max(at, output_.back().first);
    }
    for (char byte : bytes) {
        at += config_.byte_delay;
        output_.emplace_back(at, byte);
    }
}

void Bus::log(std::string line) {
    log_.push_back(std::move(line));
}

} // namespace boardsim
