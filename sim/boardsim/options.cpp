/*
 * Turns the argument list into a CommandLine holding either an action to carry out or the options
 * for a run. parse_command_line walks the arguments once, splits off any "=value", settles the
 * flags first and then reads and checks a value for the remaining options. The first problem ends
 * parsing with a usage_error result, so the caller gets one message at a time. The small parsers
 * above it return nullopt on bad input and leave the wording of the message to their caller.
 */
#include "boardsim/options.hpp"

#include <charconv>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace boardsim {

namespace {

// Accepts the text only if from_chars consumes all of it and the number lies within min and max,
// both inclusive. "5x" stops early, an empty string or a leading space or plus sign is an error,
// and a number too big for int is reported as an error rather than wrapped.
std::optional<int> parse_number(std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// "MS" or "MIN-MAX", each 0 to 60000.
std::optional<std::pair<Millis, Millis>> parse_turnaround(std::string_view text) {
    // "100-300" gives 100 and 300, and "20" gives 20 for both ends. A leading or trailing dash
    // leaves one side empty, which parse_number refuses, so negative values cannot get through.
    const auto dash = text.find('-');
    const auto low = parse_number(text.substr(0, dash), 0, 60000);
    const auto high = dash == text.npos ? low : parse_number(text.substr(dash + 1), 0, 60000);
    if (!low || !high || *high < *low) {
        return std::nullopt;
    }
    return std::pair{Millis(*low), Millis(*high)};
}

// Starts from a fresh CommandLine, so options already parsed are not carried into the error
// result.
CommandLine usage_error(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::usage_error;
    result.error = std::move(message);
    return result;
}

} // namespace

// The ranges quoted here are repeated as literals in parse_command_line and parse_turnaround, so a
// changed limit has to be edited in each place. In this raw string backslashes print as written,
// and a closing parenthesis directly followed by a double quote would end it.
std::string usage_text() {
    return R"(Usage: boardsim [OPTION]...
Simulates a line of display boards and a wireless module behind a pseudo-terminal.
Prints the terminal's path as the first line, then one line per frame received.

  --link PATH          keep a symlink PATH to the terminal while running
  --ids LIST           boards present (default: all, 00-FF)
  --silent IDS         these boards never answer
  --wrong-echo IDS     these boards answer with ID+1
  --lower-echo IDS     these boards echo their ID in lower-case hex
  --garbage IDS        these boards answer with garbage of the right length
  --answer-from N      boards answer an addressed frame only on the Nth attempt (default 1)
  --byte-delay MS      wait MS milliseconds before each reply byte (default 0)
  --baud N             the line carries N bits a second, 8N1: each byte takes 10/N s to
                       arrive and to leave (50 to 4000000; default: instant)
  --turnaround MS      a board waits MS milliseconds after a frame before its reply;
                       MIN-MAX draws each wait from that range (0 to 60000, default 0)
  --module-silent      the wireless module never answers
  --module-reply TEXT  the module answers TEXT instead of "OK\r\n" (escapes: \r \n \\ \xHH)
  --quiet              no log lines (the path line is still printed)
  --view               also show the boards in a window: each board's display and state,
                       live; closing the window stops boardsim
  --help               show this help
  --version            show the version

LIST and IDS: hex IDs and ranges separated by commas, e.g. 05 or 00-0F,20; IDS may be "all".
Stops on SIGINT or SIGTERM (or when the --view window is closed), removing the link.
)";
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    Options& options = result.options;
    // Names already met, stored without any "=value" part.
    std::set<std::string> seen;

    // An index rather than a range-for, because take_value moves i past an argument used as a
    // value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        if (!name.starts_with("--")) {
            return usage_error("unexpected argument '" + name + "'");
        }
        std::optional<std::string> value;
        // Splits at the first '=' only, so "--module-reply=a=b" keeps "a=b". "--link=" gives an
        // empty value, which is not the same as a missing one.
        if (const auto equals = name.find('='); equals != name.npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Prefers the attached value, else consumes the next argument, whatever it looks like:
        // "--link --quiet" makes "--quiet" the path. Each call may advance i, so it must run at
        // most once per option.
        const auto take_value = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            return std::nullopt;
        };
        // A new flag has to be listed here as well as handled below; otherwise "--flag=x" would be
        // accepted and its value ignored.
        const bool is_flag = name == "--help" || name == "--version" || name == "--quiet" ||
                             name == "--module-silent" || name == "--view";
        if (is_flag && value) {
            return usage_error(name + " takes no value");
        }
        // The '=' part is already gone, so "--ids=05 --ids 06" counts as a repeat.
        if (!seen.insert(name).second) {
            return usage_error(name + " given more than once");
        }

        // Returns at once: arguments after --help or --version are not checked, but an error
        // before them is still reported.
        if (name == "--help") {
            result.action = CommandLine::Action::help;
            return result;
        }
        if (name == "--version") {
            result.action = CommandLine::Action::version;
            return result;
        }
        if (name == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (name == "--view") {
            options.view = true;
            continue;
        }
        if (name == "--module-silent") {
            options.bus.module_silent = true;
            continue;
        }

        // Points at the set to fill for the five options that take an ID list, so they share one
        // parsing step; it stays null for the others. Names are checked here, before a value is
        // taken, so that a mistyped option is reported as unknown and not as lacking a value.
        IdSet* ids = nullptr;
        if (name == "--ids") {
            ids = &options.bus.present;
        } else if (name == "--silent") {
            ids = &options.bus.silent;
        } else if (name == "--wrong-echo") {
            ids = &options.bus.wrong_echo;
        } else if (name == "--lower-echo") {
            ids = &options.bus.lower_echo;
        } else if (name == "--garbage") {
            ids = &options.bus.garbage;
        } else if (name != "--link" && name != "--answer-from" && name != "--byte-delay" &&
                   name != "--module-reply" && name != "--baud" && name != "--turnaround") {
            return usage_error("unknown option '" + name + "'");
        }

        const auto text = take_value();
        if (!text) {
            return usage_error(name + " needs a value");
        }
        // The parsed list replaces whatever the set held before; nothing is merged.
        if (ids != nullptr) {
            const auto parsed = IdSet::parse(*text);
            if (!parsed || parsed->size() == 0) {
                return usage_error(name + ": bad ID list '" + *text +
                                   "' (hex IDs and ranges like 00-0F,20, or all)");
            }
            *ids = *parsed;
        } else if (name == "--link") {
            // Reached with "--link=" or an empty argument after --link.
            if (text->empty()) {
                return usage_error("--link needs a path");
            }
            options.link = *text;
        } else if (name == "--answer-from") {
            const auto n = parse_number(*text, 1, 1000);
            if (!n) {
                return usage_error("--answer-from: expected a number from 1 to 1000, got '" +
                                   *text + "'");
            }
            options.bus.answer_from = *n;
        } else if (name == "--byte-delay") {
            const auto ms = parse_number(*text, 0, 60000);
            if (!ms) {
                return usage_error("--byte-delay: expected milliseconds from 0 to 60000, got '" +
                                   *text + "'");
            }
            options.bus.byte_delay = Millis(*ms);
        } else if (name == "--baud") {
            const auto baud = parse_number(*text, 50, 4000000);
            if (!baud) {
                return usage_error("--baud: expected bits per second from 50 to 4000000, got '" +
                                   *text + "'");
            }
            options.baud = *baud;
        } else if (name == "--turnaround") {
            const auto range = parse_turnaround(*text);
            if (!range) {
                return usage_error("--turnaround: expected milliseconds from 0 to 60000 or a "
                                   "range MIN-MAX with MIN <= MAX, got '" +
                                   *text + "'");
            }
            // Sets both ends together; a single number makes them equal.
            std::tie(options.bus.turnaround_min, options.bus.turnaround_max) = *range;
        } else {
            // The final else stands for --module-reply, the one name left over. A new option added
            // to the name check above without its own branch would end up here. The six typed
            // characters OK\r\n become four bytes.
            const auto reply = unescape(*text);
            if (!reply || reply->empty()) {
                return usage_error("--module-reply: bad text '" + *text +
                                   "' (escapes: \\r \\n \\\\ \\xHH)");
            }
            options.bus.module_reply = *reply;
        }
    }
    // Reached when every argument was accepted, or there were none; action still has the value
    // CommandLine starts with.
    return result;
}

} // namespace boardsim
