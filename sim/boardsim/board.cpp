/*
 * Applies the body of one plain frame to a Board, moves a board's running parts on by a second,
 * and builds the text of its replies. A body is matched against a table of codes, its argument
 * length is checked, and the matching branch then changes the Board and returns text for the log.
 * The state lives in the Board passed in, so nothing is kept between calls here. Time enters only
 * through tick_one_second(), called once per elapsed second, and ticks() tells the caller whether
 * more such calls are needed.
 */
#include "boardsim/board.hpp"

#include "boardsim/common.hpp"

#include <array>
#include <chrono>

namespace boardsim {

namespace {

// Keeps count within four decimal digits when IN and DE step it.
constexpr int kCountModulus = 10000;

std::string two_digits(int value) {
    return zero_padded(static_cast<unsigned>(value), 2);
}

// Decimal digits, where blank_is_zero also lets a blank stand for a leading zero.
std::optional<int> digits(std::string_view text, bool blank_is_zero = false) {
    // Empty text gives 0 and there is no overflow check, so callers cut out two-character fields
    // or make sure of four characters first.
    int value = 0;
    for (char c : text) {
        if (blank_is_zero && c == ' ') {
            c = '0';
        }
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Expects exactly seven characters, hhmmss and a format digit, which apply_plain() ensures by its
// length check; text[6] is read before anything is validated. "1430000" gives 14:30:00 in 24-hour
// form, and a final 1 selects 12-hour form.
std::optional<ClockTime> parse_clock(std::string_view text) {
    const auto hour = digits(text.substr(0, 2));
    const auto minute = digits(text.substr(2, 2));
    const auto second = digits(text.substr(4, 2));
    const char format = text[6];
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59 ||
        (format != '0' && format != '1')) {
        return std::nullopt;
    }
    return ClockTime{*hour, *minute, *second, format == '1'};
}

std::string count_details(const Board& board) {
    return "count " + zero_padded(static_cast<unsigned>(board.count), 4);
}

std::string echoed_id(const Board& board) {
    // The cast wraps the wrong ID within a byte, so board FF echoes 00.
    const auto id = board.faults.wrong_echo ? static_cast<std::uint8_t>(board.id + 1) : board.id;
    return hex_byte(id, board.faults.lower_echo);
}

struct PlainCommand {
    std::string_view code;
    std::size_t argument_length;
};

// No code here is a prefix of another, so the first match is the only one. A longer code that
// begins with an existing one would have to stand before it.
constexpr std::array kPlainCommands{
    PlainCommand{"IN", 0},  PlainCommand{"DE", 0}, PlainCommand{"UP", 0},
    PlainCommand{"DN", 0},  PlainCommand{"RE", 0}, PlainCommand{"SG1", 0},
    PlainCommand{"SG0", 0}, PlainCommand{"DA", 4}, PlainCommand{"CL", 7},
};

const PlainCommand* find_plain_command(std::string_view body) {
    for (const auto& candidate : kPlainCommands) {
        if (body.starts_with(candidate.code)) {
            return &candidate;
        }
    }
    return nullptr;
}

} // namespace

std::string plain_code(std::string_view body) {
    const PlainCommand* command = find_plain_command(body);
    return escaped(command != nullptr ? command->code : body.substr(0, 3));
}

PlainResult apply_plain(Board& board, std::string_view body) {
    const PlainCommand* command = find_plain_command(body);
    if (command == nullptr) {
        return {plain_code(body), "unknown command '" + escaped(body) + "', ignored"};
    }
    const std::string code(command->code);
    const std::string_view argument = body.substr(code.size());
    // The length must match exactly: "IN5" is refused as IN with argument "5", and the parsing
    // below relies on four characters for DA and seven for CL.
    if (argument.size() != command->argument_length) {
        return {code, "bad argument '" + escaped(argument) + "', ignored"};
    }
    if (code == "IN" || code == "DE") {
        // Leaving the timer view pauses a started timer: running keeps its value, but ticks() and
        // tick_one_second() also ask for Shows::timer.
        board.shows = Shows::counter;
    } else if (code == "SG1" || code == "SG0") {
        board.shows = Shows::timer;
    } else if (code == "RE" || code == "DA") {
        board.timer_second = 0;
    }
    if (code == "IN") {
        board.count = (board.count + 1) % kCountModulus;
        return {code, count_details(board)};
    }
    if (code == "DE") {
        // Adding the modulus first keeps the left side of % from going negative, so 0 becomes
        // 9999.
        board.count = (board.count + kCountModulus - 1) % kCountModulus;
        return {code, count_details(board)};
    }
    if (code == "UP" || code == "DN") {
        board.counting_up = code == "UP";
        return {code, board.counting_up ? "direction up" : "direction down"};
    }
    if (code == "RE") {
        board.count = 0;
        return {code, count_details(board)};
    }
    if (code == "SG1" || code == "SG0") {
        board.running = code == "SG1";
        return {code, board.running ? "running" : "stopped"};
    }
    if (code == "DA") {
        const auto value = digits(argument);
        if (!value) {
            return {code, "bad number '" + escaped(argument) + "', ignored"};
        }
        board.count = *value;
        // After a start or a stop the board shows a timer, and the digits are its HH:MM.
        if (board.shows == Shows::timer) {
            return {code, "timer " + zero_padded(static_cast<unsigned>(*value / 100), 2) + ":" +
                              zero_padded(static_cast<unsigned>(*value % 100), 2)};
        }
        return {code, count_details(board)};
    }
    // CL
    const auto clock = parse_clock(argument);
    if (!clock) {
        return {code, "bad clock '" + escaped(argument) + "', ignored"};
    }
    board.clock = clock;
    board.shows = Shows::clock;
    // The final true is clock_set, which makes the bus start a full second from this moment.
    return {code,
            "clock " + two_digits(clock->hour) + ":" + two_digits(clock->minute) + ":" +
                two_digits(clock->second) + (clock->twelve_hour ? " 12h" : " 24h"),
            true};
}

std::optional<DateTimeText> parse_date_time(std::string_view text) {
    if (text.size() != 14) {
        return std::nullopt;
    }
    const auto year = digits(text.substr(0, 2));
    const auto day_of_week = digits(text.substr(2, 2));
    const auto month = digits(text.substr(4, 2));
    const auto day = digits(text.substr(6, 2));
    // A blank reads as 0 from here on, so " 9" is 9 and two blanks are 0; in the date fields
    // above, a blank fails the whole text.
    const auto hour = digits(text.substr(8, 2), true);
    const auto minute = digits(text.substr(10, 2), true);
    const auto second = digits(text.substr(12, 2), true);
    // The day is checked against 31 whatever the month; tick_date_time() copes with dates the
    // calendar lacks.
    if (!year || !day_of_week || !month || !day || !hour || !minute || !second ||
        *day_of_week < 1 || *day_of_week > 7 || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    DateTimeText result;
    result.value = {2000 + *year, *day_of_week, *month, *day, *hour, *minute, *second};
    result.blank_in_time = text.substr(8).find(' ') != std::string_view::npos;
    return result;
}

// A clock or a date runs on whatever the digits show; only the timer depends on shows.
bool ticks(const Board& board) {
    return board.clock || board.date_time || (board.shows == Shows::timer && board.running);
}

namespace {

void tick_clock(ClockTime& clock) {
    if (++clock.second < 60) {
        return;
    }
    clock.second = 0;
    if (++clock.minute < 60) {
        return;
    }
    clock.minute = 0;
    clock.hour = (clock.hour + 1) % 24;
}

void tick_date_time(DateTime& dt) {
    using namespace std::chrono;
    if (++dt.second < 60) {
        return;
    }
    dt.second = 0;
    if (++dt.minute < 60) {
        return;
    }
    dt.minute = 0;
    if (++dt.hour < 24) {
        return;
    }
    dt.hour = 0;
    // The weekday steps on from the value the frame gave and is not derived from the date; 7 goes
    // to 1.
    dt.day_of_week = dt.day_of_week % 7 + 1;
    // A day the calendar does not have (31 April, as a frame may set) goes on to the next real
    // one, as the month's last day would.
    const year_month_day today{year{dt.year}, month{static_cast<unsigned>(dt.month)},
                               day{static_cast<unsigned>(dt.day)}};
    // For 31 April, sys_days alone would count one day past 30 April and land on 1 May, so adding
    // a day would give 2 May. Starting from the month's last day gives 1 May.
    const year_month_day tomorrow{
        today.ok() ? sys_days{today} + days{1}
                   : sys_days{year_month_day_last{year{dt.year}, today.month() / last}} + days{1}};
    dt.year = static_cast<int>(tomorrow.year());
    dt.month = static_cast<int>(static_cast<unsigned>(tomorrow.month()));
    dt.day = static_cast<int>(static_cast<unsigned>(tomorrow.day()));
}

void tick_timer(Board& board) {
    // One second past 99:59:59 (359999), so counting up wraps from there to 0.
    constexpr int kWrap = 100 * 3600;
    // Minutes above 59 ("DA0075") count as the hours and minutes they add up to.
    int total = (board.count / 100) * 3600 + (board.count % 100) * 60 + board.timer_second;
    if (board.counting_up) {
        total = (total + 1) % kWrap;
    } else if (total > 0) {
        --total;
    }
    // Tested after the step, so going from 1 to 0 stops the timer at once, and a down timer
    // started at zero stops on its first tick without going negative.
    if (!board.counting_up && total == 0) {
        board.running = false;
    }
    // Back to HHMM: 0100 with no seconds is 3600, one step down is 3599, stored as count 59 and
    // timer_second 59.
    board.count = (total / 3600) * 100 + (total / 60) % 60;
    board.timer_second = total % 60;
}

} // namespace

// The tests are independent because a clock, a date and a timer can run on one board at once, all
// stepping on the same second.
void tick_one_second(Board& board) {
    if (board.clock) {
        tick_clock(*board.clock);
    }
    if (board.date_time) {
        tick_date_time(*board.date_time);
    }
    if (board.shows == Shows::timer && board.running) {
        tick_timer(board);
    }
}

std::string status_reply(const Board& board) {
    if (board.faults.garbage) {
        // Same length as a real status, but every field is wrong: prefix, digits, brightness,
        // separator and echo.
        return "#@!x?xz;zz";
    }
    // Only the last three digits go out, so 1234 is sent as 234. Count 42 on board 05 with
    // brightness A gives "STA042A,05".
    return "STA" + zero_padded(static_cast<unsigned>(board.count % 1000), 3) + board.brightness +
           "," + echoed_id(board);
}

std::string ack_reply(const Board& board) {
    if (board.faults.garbage) {
        return "#@!zz";
    }
    return "ACK" + echoed_id(board);
}

} // namespace boardsim
