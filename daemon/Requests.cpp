/*
 * Turns MQTT topics and payloads into checked requests, and refuses bad ones with a UsageError
 * whose text can go back to the sender. A topic is first split into bus and target; the payload,
 * plain text or a JSON object, is then reduced to one list of words, so both forms pass the same
 * checks and the same command parser. The target from the topic goes in front of the arguments as
 * the board list, except for module commands. Scan payloads take a path of their own. The
 * functions share no changing state.
 */
#include "Requests.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <regex>
#include <set>
#include <vector>

namespace cd::daemon {

namespace {

using words::UsageError;

// A run of blanks separates once and blanks at the ends give no word: " number  42 " becomes
// "number" and "42", and a blank text an empty list.
std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        const auto end = text.find_first_of(" \t", start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        at = end == std::string_view::npos ? text.size() : end;
    }
    return out;
}

// 42 and "42" give the same word, so a sender may quote a number or not; 4.5, true, null, arrays
// and objects are refused.
std::string ValueText(const nlohmann::json& value, const std::string& key) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    throw UsageError("\"" + key + "\" must be a string or a whole number");
}

// A JSON document in which no object names a key twice: which of two values counts is not for
// the parser to choose. Discarded (is_discarded) when it is not valid JSON.
nlohmann::json ParseJson(std::string_view payload) {
    // One set per object still open, the innermost last, so the same key in two different objects
    // is no duplicate.
    std::vector<std::set<std::string>> keys;
    std::string twice;
    nlohmann::json doc = nlohmann::json::parse(
        payload,
        [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start)
                keys.emplace_back();
            else if (event == Event::object_end && !keys.empty())
                keys.pop_back();
            else if (event == Event::key && !keys.empty() &&
                     !keys.back().insert(parsed.get<std::string>()).second && twice.empty())
                twice = parsed.get<std::string>();
            // Keeps every value, and parsing goes on to the end: a duplicate is only noted here
            // and thrown after the parse.
            return true;
        },
        false);
    // Broken JSON wins over a duplicate key: the caller gets the discarded document and reports
    // that instead.
    if (!twice.empty() && !doc.is_discarded())
        throw UsageError("the key " + text::Quoted(twice) + " is given twice");
    return doc;
}

// {"command":"clock","value":"12:30:00","format":12}: the same words as the text form.
std::vector<std::string> JsonWords(std::string_view payload, std::string& messageId) {
    const nlohmann::json doc = ParseJson(payload);
    if (doc.is_discarded())
        throw UsageError("payload is not valid JSON");
    if (!doc.is_object())
        throw UsageError("a JSON payload is an object with \"command\"");
    std::vector<std::string> out;
    const auto command = doc.find("command");
    if (command == doc.end() || !command->is_string())
        throw UsageError("a JSON payload needs \"command\" as a string");
    out.push_back(command->get<std::string>());
    // This pass refuses unknown keys and picks up message_id. Value and format are only let
    // through, because the document yields its keys sorted, which would put format before value.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key == "command")
            continue;
        if (key == "value" || key == "format")
            continue;
        if (key == "message_id") {
            messageId = ValueText(*it, key);
            continue;
        }
        throw UsageError("unknown key " + text::Quoted(key) +
                         " (command, value, format, message_id)");
    }
    // Fetched by name to fix the order of the words: command, value, format, wherever the sender
    // put them.
    if (const auto value = doc.find("value"); value != doc.end())
        out.push_back(ValueText(*value, "value"));
    if (const auto format = doc.find("format"); format != doc.end())
        out.push_back(ValueText(*format, "format"));
    return out;
}

// rfind from position 0 can match only at the start, so this is a plain prefix test.
bool IsModuleCommand(const std::string& command) {
    return command.rfind("module-", 0) == 0;
}

// The vocabulary's messages are written for a command line: the board ID is an argument there,
// and --help is at hand. Here the board comes from the topic.
std::string ForPayload(std::string text, bool boardFromTopic) {
    for (const std::string& drop : {std::string(", see --help"), std::string(" (and --json)")})
        for (auto at = text.find(drop); at != std::string::npos; at = text.find(drop))
            text.erase(at, drop.size());
    // A module command has no board among its arguments, so its counts are already right.
    if (!boardFromTopic)
        return text;
    // 18 is the length of the text searched for; the two must change together.
    if (const auto at = text.find("takes IDS, or IDS "); at != std::string::npos)
        return text.replace(at, 18, "takes nothing, or ") + " (the boards come from the topic)";
    static const std::regex kCount(R"(takes (\d+)( to (\d+))? arguments?$)");
    std::smatch m;
    if (!std::regex_search(text, m, kCount))
        return text;
    // One less than the vocabulary says, since the board list counts as an argument there: "takes
    // 2 to 3 arguments" becomes "takes 1 to 2 values after the command", and "takes 1 argument"
    // becomes "takes nothing after the command".
    const int low = std::stoi(m[1]) - 1;
    const int high = m[3].matched ? std::stoi(m[3]) - 1 : low;
    const auto words = [](int n) { return n == 0 ? std::string("nothing") : std::to_string(n); };
    std::string said = "takes " + words(low) + (high != low ? " to " + words(high) : "") +
                       (high == 0   ? ""
                        : high == 1 ? " value"
                                    : " values") +
                       " after the command (the board comes from the topic)";
    return text.replace(static_cast<std::size_t>(m.position(0)), m.length(0), said);
}

} // namespace

// With the prefix "counter-display", "counter-display/hall/07/set" gives bus "hall" and target
// "07", and "counter-display/hall/scan" a scan of "hall" with an empty target. Any other shape
// gives nullopt, not an exception.
std::optional<TopicParts> ParseTopic(const std::string& prefix, const std::string& topic) {
    // The length test comes first: it demands something after the slash and keeps the index below
    // within the topic.
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/')
        return std::nullopt;
    std::vector<std::string> levels;
    for (std::size_t at = prefix.size() + 1;;) {
        const auto slash = topic.find('/', at);
        // A slash at the end adds an empty level, so "hall/07/set/" counts as four levels and
        // matches neither shape.
        levels.push_back(topic.substr(at, slash == std::string::npos ? slash : slash - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    if (levels.size() == 2 && levels[1] == "scan" && !levels[0].empty())
        return TopicParts{levels[0], {}, true};
    if (levels.size() == 3 && levels[2] == "set" && !levels[0].empty())
        return TopicParts{levels[0], levels[1], false};
    return std::nullopt;
}

ParsedCommand ParsePayload(const std::string& target, std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes)
        throw UsageError("payload too long: " + std::to_string(payload.size()) +
                         " bytes, at most " + std::to_string(kMaxPayloadBytes));
    // Goes before the check for control bytes, which would otherwise refuse a command sent with a
    // closing newline. A newline in the middle is still refused.
    while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r'))
        payload.remove_suffix(1);
    ParsedCommand parsed;
    std::vector<std::string> words;
    const auto first = payload.find_first_not_of(" \t");
    if (first != std::string_view::npos && payload[first] == '{') {
        words = JsonWords(payload, parsed.messageId);
    } else {
        for (const char c : payload)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                throw UsageError("payload holds control bytes: send the command as text");
        words = SplitWords(payload);
    }
    if (words.empty())
        throw UsageError("empty payload: send a command such as inc or number 42");
    // Runs on the words of both forms, so a JSON value such as "--json" is stopped as well; a
    // single dash passes.
    for (const auto& w : words)
        if (w.rfind("--", 0) == 0)
            throw UsageError("options such as " + text::Quoted(w) + " are not taken here");
    parsed.command = words[0];
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (IsModuleCommand(parsed.command)) {
        if (target != kModuleTarget)
            throw UsageError(text::Quoted(parsed.command) + " goes to the topic level 'module'");
    } else {
        if (target == kModuleTarget)
            throw UsageError("the module takes module-frequency and module-power only");
        // Called for its check alone, the result is dropped. It stands outside the try below, so
        // its message is not reworded by ForPayload.
        words::ParseBoardIdList(target);
        // Target "07" with the payload "number 42" gives the arguments "07" and "42", the order of
        // the command line.
        args.insert(args.begin(), target);
    }
    try {
        parsed.request = words::ParseCommand(parsed.command, args);
    } catch (const UsageError& e) {
        throw UsageError(ForPayload(e.what(), !IsModuleCommand(parsed.command)));
    }
    parsed.request.label = words::LabelFor(parsed.command, args);
    // The board list stands first, so the count is the last argument; ParseCommand has accepted
    // the arguments by this point.
    if (parsed.command == "number")
        parsed.number = std::stoi(args.back());
    // The board is part of this text: "number 42" sent to "07" becomes "number 07 42".
    parsed.commandText = parsed.command;
    for (const auto& a : args)
        parsed.commandText += " " + a;
    return parsed;
}

// Plain text is taken whole as the list of IDs; a JSON object may give the IDs, the window, both
// or neither.
scan::Request ParseScanPayload(std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes)
        throw UsageError("payload too long: " + std::to_string(payload.size()) +
                         " bytes, at most " + std::to_string(kMaxPayloadBytes));
    scan::Request request;
    std::string ids = std::string(payload);
    const auto first = payload.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && payload[first] == '{') {
        const nlohmann::json doc = ParseJson(payload);
        if (doc.is_discarded() || !doc.is_object())
            throw UsageError("payload is not valid JSON");
        ids.clear();
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.key() == "ids" && it->is_string()) {
                ids = it->get<std::string>();
            } else if (it.key() == "window" && it->is_number_integer()) {
                // Compared as long long, before the cast, so a huge number is refused rather than
                // cut down to an int that fits.
                const auto window = it->get<long long>();
                if (window < scan::kMinWindowMs || window > scan::kMaxWindowMs)
                    throw UsageError("\"window\" is " + std::to_string(scan::kMinWindowMs) + ".." +
                                     std::to_string(scan::kMaxWindowMs) + " ms");
                request.windowMs = static_cast<int>(window);
            } else {
                // Also reached by a known key with the wrong type, such as a window given as a
                // string.
                throw UsageError("a scan takes \"ids\" (a string) and \"window\" (ms) only");
            }
        }
    }
    const auto from = ids.find_first_not_of(" \t\r\n");
    ids = from == std::string::npos ? ""
                                    : ids.substr(from, ids.find_last_not_of(" \t\r\n") - from + 1);
    // An empty payload, blanks alone, "{}" and an object with only a window all end here and scan
    // the full range.
    if (ids.empty())
        ids = "00-FF";
    std::string why;
    if (!scan::ParseIdList(ids, request.ids, why))
        throw UsageError(why);
    return request;
}

// Gives an empty string where ParsePayload would throw, so a refused payload can still be matched
// to its command.
std::string CommandWordOf(std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes)
        return "";
    std::string word;
    const auto first = payload.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && payload[first] == '{') {
        try {
            const nlohmann::json doc = ParseJson(payload);
            // A discarded document is not an object, so broken JSON leaves the word empty, as a
            // duplicate key does through the catch.
            if (doc.is_object() && doc.contains("command") && doc["command"].is_string())
                word = doc["command"].get<std::string>();
        } catch (const UsageError&) {
        }
    } else if (first != std::string_view::npos) {
        // Without a blank after the word the length comes out larger than what is left, and substr
        // stops at the end.
        word = std::string(payload.substr(first, payload.find_first_of(" \t\r\n", first) - first));
    }
    // Only what reads as a command name is repeated; anything else stays out of the result.
    const bool name =
        !word.empty() && word.size() <= 32 && std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_';
        });
    return name ? word : "";
}

// Whole seconds in UTC, as in "2027-01-04T21:57:26Z": 20 characters and the terminator, well
// within the buffer.
std::string UtcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace cd::daemon
