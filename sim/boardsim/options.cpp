/*
 * Turns the argument list into a CommandLine: an action, the filled options, or an error text.
 * CLI11 only sorts the words into flags, values and leftovers; the checks that follow run in a
 * fixed order, and the first one that fails ends the parse through usage_error(). Help and version
 * are settled first, then leftovers and repeated options, then each option's value. The later
 * value checks rely on the repeat check, because value_of() answers only for an option given once.
 */
#include "boardsim/options.hpp"
#include "boardsim/site.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <string_view>
#include <tuple>
#include <utility>

namespace boardsim {

namespace {

// from_chars stops at the first character that is no digit, so `end` must reach the end of the
// text: "12ms" is refused, not read as 12. Empty text, a leading blank or '+', and a number too
// large for int fail as well. Both limits are inclusive.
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
    // Splits at the first dash: "10-20" gives 10 and 20. Without a dash the whole text is the low
    // end and the high end repeats it, so "5" gives 5 and 5. "-5" has an empty low end and is
    // refused, and so is "20-10".
    const auto dash = text.find('-');
    const auto low = parse_number(text.substr(0, dash), 0, 60000);
    const auto high = dash == text.npos ? low : parse_number(text.substr(dash + 1), 0, 60000);
    if (!low || !high || *high < *low) {
        return std::nullopt;
    }
    return std::pair{Millis(*low), Millis(*high)};
}

// Starts from a fresh CommandLine, so none of the options read before the error reach the caller.
CommandLine usage_error(std::string message) {
    CommandLine result;
    result.action = CommandLine::Action::usage_error;
    result.error = std::move(message);
    return result;
}

} // namespace

// The limits and defaults below are plain text, not derived from the checks in
// parse_command_line(): a limit changed there must be changed here too.
std::string usage_text() {
    return R"(Usage: boardsim [OPTION]...
Simulates a line of display boards and a wireless module behind a pseudo-terminal.
Prints the terminal's path as the first line, then one line per frame received.

  --link PATH          keep a symlink PATH to the terminal while running
  --ids LIST           boards present (default: all, 00-FF)
  --site FILE          exactly the boards of a site file (CSV: bus,port,id,name,kind,
                       place,group), each showing what its kind shows; not with --ids
  --bus NAME           with --site: only the boards of that bus
  --silent IDS         these boards never answer
  --wrong-echo IDS     these boards answer with ID+1
  --lower-echo IDS     these boards echo their ID in lower-case hex
  --garbage IDS        these boards answer with garbage of the right length
  --answer-from N      boards answer an addressed frame only on the Nth attempt (default 1)
  --byte-delay MS      wait MS milliseconds before each reply byte (default 0)
  --baud N             the line carries N bits a second, 8N1: each byte takes 10/N s to
                       arrive and to leave (50 to 4000000; default: instant)
  --echo               the line hands every byte the port writes back to it, at the line's
                       pace and before any reply (a 2-wire adapter that hears itself)
  --usb-latency MS     bytes reach the port in bursts every MS milliseconds, as through a
                       USB adapter's latency timer (1 to 1000; default: as they come)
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

namespace {

// What a value option needs, as its missing-value message says it.
struct ValueOption {
    const char* name;
    const char* needs; // "a value", "a path"
    // Owned by the CLI::App that made it, so it is valid only as long as that app; null until the
    // option is registered.
    CLI::Option* option = nullptr;
    std::size_t empty_values = 0; // given as "--name="
    // Adds both spellings, so that "--baud= --baud 9600" counts as two and is refused as a repeat.
    std::size_t count() const { return option->count() + empty_values; }
};

// The option name that starts a library message ("--baud: 1 required TEXT missing").
std::string option_named_in(const std::string& message) {
    // A message without a colon gives an empty name, which matches none of the options, and the
    // caller falls back to the message itself.
    const auto colon = message.find(':');
    return colon == message.npos ? std::string() : message.substr(0, colon);
}

} // namespace

// CLI11 reads the words; the rules and the messages stay ours: each value is checked here with
// the same words as before, and the library's few errors are said in this program's words.
CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    Options& options = result.options;

    CLI::App app{"boardsim"};
    // Removes the library's built-in help flag, which would otherwise end the parse with an
    // exception of its own; --help becomes a plain flag that is looked up below.
    app.set_help_flag();
    // Unknown words are collected for remaining() instead of raising an error, and are refused
    // further down.
    app.allow_extras();
    // A flag with "=value" is refused, not read as true or false.
    const auto flag = [&](const char* name) { return app.add_flag(name)->disable_flag_override(); };
    CLI::Option* help = flag("--help");
    CLI::Option* version = flag("--version");
    CLI::Option* quiet = flag("--quiet");
    CLI::Option* view = flag("--view");
    CLI::Option* module_silent = flag("--module-silent");
    CLI::Option* echo = flag("--echo");
    std::vector<ValueOption> values = {
        {"--link", "a path"},         {"--ids", "a value"},          {"--silent", "a value"},
        {"--wrong-echo", "a value"},  {"--lower-echo", "a value"},   {"--garbage", "a value"},
        {"--answer-from", "a value"}, {"--byte-delay", "a value"},   {"--baud", "a value"},
        {"--turnaround", "a value"},  {"--module-reply", "a value"}, {"--site", "a file"},
        {"--bus", "a name"},          {"--usb-latency", "a value"},
    };
    // TakeAll lets a repeated option through the library, so that the count check below can refuse
    // it with this program's message.
    for (ValueOption& v : values) {
        // Every value is taken as given, whatever it looks like ("--baud -5" is a bad baud
        // rate, not a second option).
        v.option = app.add_option(v.name)
                       ->expected(1)
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                       ->allow_extra_args(false);
    }

    // The library takes "--name=" for a missing value; here it is an empty one, and the option's
    // own check says what is wrong with it.
    std::vector<std::string> words;
    // A word such as "--baud=" is counted on its option and withheld from the library. value_of()
    // later returns an empty string for it, which parse_number() refuses with the message for a
    // bad baud rate.
    for (const std::string& arg : args) {
        bool empty_value = false;
        for (ValueOption& v : values) {
            if (arg == std::string(v.name) + "=") {
                ++v.empty_values;
                empty_value = true;
            }
        }
        if (!empty_value) {
            words.push_back(arg);
        }
    }
    try {
        // This overload of parse() takes its words last first, hence the reverse iterators.
        app.parse(std::vector<std::string>(words.rbegin(), words.rend()));
    } catch (const CLI::ParseError& e) {
        const std::string message = e.what();
        const std::string name = option_named_in(message);
        // Relies on the library's own wording, which starts with the flag's name without dashes:
        // "quiet was given a disallowed flag override" becomes "--quiet takes no value". If a
        // library update changes that wording, the user sees the library's message instead.
        if (message.ends_with(" was given a disallowed flag override")) {
            return usage_error("--" + message.substr(0, message.find(' ')) + " takes no value");
        }
        // A value option named at the start of the message is reported as lacking its value:
        // "--link needs a path".
        for (const ValueOption& v : values) {
            if (name == v.name) {
                return usage_error(std::string(v.name) + " needs " + v.needs);
            }
        }
        return usage_error(message);
    }
    // Comes before the checks on leftovers, repeats and values, so "--help --nonsense" still shows
    // the help. Help also wins over version. A parse error above, such as a missing value, comes
    // before both.
    if (help->count() > 0) {
        result.action = CommandLine::Action::help;
        return result;
    }
    if (version->count() > 0) {
        result.action = CommandLine::Action::version;
        return result;
    }
    if (const auto extras = app.remaining(); !extras.empty()) {
        const std::string& first = extras.front();
        return usage_error(first.starts_with("-") ? "unknown option '" + first + "'"
                                                  : "unexpected argument '" + first + "'");
    }
    // --help and --version are not in this list: given twice, they have already returned above.
    for (CLI::Option* f : {quiet, view, module_silent, echo}) {
        if (f->count() > 1) {
            return usage_error(f->get_name() + " given more than once");
        }
    }
    for (const ValueOption& v : values) {
        if (v.count() > 1) {
            return usage_error(std::string(v.name) + " given more than once");
        }
    }
    options.quiet = quiet->count() > 0;
    options.view = view->count() > 0;
    options.bus.module_silent = module_silent->count() > 0;
    options.echo = echo->count() > 0;

    // Tells three cases apart: nullopt for an option not given, an empty string for "--name=", and
    // otherwise the word as typed. The count is 0 or 1 by now, so front() is the only value.
    const auto value_of = [&](std::string_view name) -> std::optional<std::string> {
        for (const ValueOption& v : values) {
            if (name == v.name && v.count() == 1) {
                return v.empty_values == 1 ? std::string() : v.option->results().front();
            }
        }
        return std::nullopt;
    };
    // Each list that is given replaces its whole set; it is not added to the default.
    const std::pair<const char*, IdSet*> id_options[] = {
        {"--ids", &options.bus.present},           {"--silent", &options.bus.silent},
        {"--wrong-echo", &options.bus.wrong_echo}, {"--lower-echo", &options.bus.lower_echo},
        {"--garbage", &options.bus.garbage},
    };
    for (const auto& [name, ids] : id_options) {
        if (const auto text = value_of(name)) {
            const auto parsed = IdSet::parse(*text);
            // A list that parses but names no board is refused like a malformed one.
            if (!parsed || parsed->size() == 0) {
                return usage_error(std::string(name) + ": bad ID list '" + *text +
                                   "' (hex IDs and ranges like 00-0F,20, or all)");
            }
            *ids = *parsed;
        }
    }
    if (const auto file = value_of("--site")) {
        if (value_of("--ids")) {
            return usage_error("--site and --ids exclude each other");
        }
        // Without --bus the name is empty, which parse_site() takes as every bus.
        const auto site = read_site(*file, value_of("--bus").value_or(""));
        if (!site.error.empty()) {
            return usage_error("--site '" + *file + "': " + site.error);
        }
        // Emptied first, so that only the site's boards are present, whatever the set held by
        // default.
        options.bus.present = IdSet();
        for (const auto& [id, shows] : site.boards) {
            options.bus.present.insert(id);
        }
        options.bus.shows = site.boards;
    } else if (value_of("--bus")) {
        return usage_error("--bus goes with --site");
    }
    if (const auto text = value_of("--link")) {
        // Reached by "--link=" or an empty argument; the words match those for a missing value.
        if (text->empty()) {
            return usage_error("--link needs a path");
        }
        options.link = *text;
    }
    if (const auto text = value_of("--answer-from")) {
        const auto n = parse_number(*text, 1, 1000);
        if (!n) {
            return usage_error("--answer-from: expected a number from 1 to 1000, got '" + *text +
                               "'");
        }
        options.bus.answer_from = *n;
    }
    if (const auto text = value_of("--byte-delay")) {
        const auto ms = parse_number(*text, 0, 60000);
        if (!ms) {
            return usage_error("--byte-delay: expected milliseconds from 0 to 60000, got '" +
                               *text + "'");
        }
        options.bus.byte_delay = Millis(*ms);
    }
    if (const auto text = value_of("--baud")) {
        // 0 is out of range here, so an instant line comes only from leaving the option out.
        const auto baud = parse_number(*text, 50, 4000000);
        if (!baud) {
            return usage_error("--baud: expected bits per second from 50 to 4000000, got '" +
                               *text + "'");
        }
        options.baud = *baud;
    }
    if (const auto text = value_of("--usb-latency")) {
        // Starts at 1 for the same reason: no latency is the default, not a value to give.
        const auto ms = parse_number(*text, 1, 1000);
        if (!ms) {
            return usage_error("--usb-latency: expected milliseconds from 1 to 1000, got '" +
                               *text + "'");
        }
        options.usb_latency_ms = *ms;
    }
    if (const auto text = value_of("--turnaround")) {
        const auto range = parse_turnaround(*text);
        if (!range) {
            return usage_error("--turnaround: expected milliseconds from 0 to 60000 or a "
                               "range MIN-MAX with MIN <= MAX, got '" +
                               *text + "'");
        }
        // The pair is ordered low, high, matching the two targets; a single number sets both,
        // which makes the wait constant.
        std::tie(options.bus.turnaround_min, options.bus.turnaround_max) = *range;
    }
    if (const auto text = value_of("--module-reply")) {
        const auto reply = unescape(*text);
        // An escape that cannot be read and a reply of no bytes are refused alike.
        if (!reply || reply->empty()) {
            return usage_error("--module-reply: bad text '" + *text +
                               "' (escapes: \\r \\n \\\\ \\xHH)");
        }
        options.bus.module_reply = *reply;
    }
    return result;
}

} // namespace boardsim
