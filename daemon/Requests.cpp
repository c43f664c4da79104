/*
 * Translates MQTT topics and payloads into requests, and throws words::UsageError with a text for
 * the sender when a payload does not fit. ParseTopic finds the bus and target first; the target
 * then goes with the payload into ParsePayload, while a scan goes to ParseScanPayload. Command
 * payloads, text or JSON, are reduced to a list of words, so that one set of checks and
 * words::ParseCommand serve both forms. Nothing here keeps state between calls.
 */
#include "Requests.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <vector>

namespace cd::daemon {

namespace {

using words::UsageError;

// Runs of blanks count as one separator, so "number  42" gives "number" and "42"; blank text gives
// an empty list.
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

// The number 42 becomes "42"; 4.5, true and null are refused.
std::string ValueText(const nlohmann::json& value, const std::string& key) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    throw UsageError("\"" + key + "\" must be a string or a whole number");
}

// {"command":"clock","value":"12:30:00","format":12}: the same words as the text form.
std::vector<std::string> JsonWords(std::string_view payload, std::string& messageId) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(payload);
    } catch (const nlohmann::json::exception&) {
        throw UsageError("payload is not valid JSON");
    }
    if (!doc.is_object())
        throw UsageError("a JSON payload is an object with \"command\"");
    std::vector<std::string> out;
    const auto command = doc.find("command");
    if (command == doc.end() || !command->is_string())
        throw UsageError("a JSON payload needs \"command\" as a string");
    out.push_back(command->get<std::string>());
    // This pass only vets the keys and picks out message_id. The value and format are added after
    // it, so the words come as command, value, format however the object is ordered.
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
        throw UsageError("unknown key " + words::Echo(key) +
                         " (command, value, format, message_id)");
    }
    if (const auto value = doc.find("value"); value != doc.end())
        out.push_back(ValueText(*value, "value"));
    if (const auto format = doc.find("format"); format != doc.end())
        out.push_back(ValueText(*format, "format"));
    return out;
}

bool IsModuleCommand(const std::string& command) {
    return command.rfind("module-", 0) == 0;
}

} // namespace

std::optional<TopicParts> ParseTopic(const std::string& prefix, const std::string& topic) {
    // The size test comes first, as it keeps topic[prefix.size()] in range. The slash test refuses
    // a first level that merely begins with the prefix, such as "counter-display2".
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/')
        return std::nullopt;
    std::vector<std::string> levels;
    // Splits at each slash and keeps empty levels: "main//set" gives "main", "" and "set". An
    // empty bus is refused below, whereas an empty target passes on to ParsePayload.
    for (std::size_t at = prefix.size() + 1;;) {
        const auto slash = topic.find('/', at);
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
    // Must come before the control byte test, which would refuse a trailing newline.
    while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r'))
        payload.remove_suffix(1);
    ParsedCommand parsed;
    // From here on words names this list, yet words:: still finds the namespace, since lookup
    // before :: ignores variables.
    std::vector<std::string> words;
    const auto first = payload.find_first_not_of(" \t");
    if (first != std::string_view::npos && payload[first] == '{') {
        words = JsonWords(payload, parsed.messageId);
    } else {
        // Tab is let through because it separates words. The cast keeps bytes from 0x80 up, as in
        // UTF-8 text, from counting as negative and failing the test.
        for (const char c : payload)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                throw UsageError("payload holds control bytes: send the command as text");
        words = SplitWords(payload);
    }
    // Only the text form can end here, since JsonWords adds the command or throws.
    if (words.empty())
        throw UsageError("empty payload: send a command such as inc or number 42");
    for (const auto& w : words)
        if (w.rfind("--", 0) == 0)
            throw UsageError("options such as " + words::Echo(w) + " are not taken here");
    parsed.command = words[0];
    std::vector<std::string> args(words.begin() + 1, words.end());
    if (IsModuleCommand(parsed.command)) {
        if (target != kModuleTarget)
            throw UsageError(words::Echo(parsed.command) + " goes to the topic level 'module'");
    } else {
        if (target == kModuleTarget)
            throw UsageError("the module takes module-frequency and module-power only");
        // Called for its check alone: the result is dropped, and a bad target throws before the
        // command is parsed.
        words::ParseBoardIdList(target);
        // The board goes in front of the other arguments: target "05" with payload "number 42"
        // gives "05" and "42", and commandText becomes "number 05 42".
        args.insert(args.begin(), target);
    }
    parsed.request = words::ParseCommand(parsed.command, args);
    parsed.request.label = words::LabelFor(parsed.command, args);
    parsed.commandText = parsed.command;
    for (const auto& a : args)
        parsed.commandText += " " + a;
    return parsed;
}

scan::Request ParseScanPayload(std::string_view payload) {
    if (payload.size() > kMaxPayloadBytes)
        throw UsageError("payload too long: " + std::to_string(payload.size()) +
                         " bytes, at most " + std::to_string(kMaxPayloadBytes));
    scan::Request request;
    std::string ids = std::string(payload);
    const auto first = payload.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && payload[first] == '{') {
        // The false turns exceptions off; a parse error shows as a discarded value instead.
        nlohmann::json doc = nlohmann::json::parse(payload, nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            throw UsageError("payload is not valid JSON");
        // Drops the JSON text, so an object without "ids" falls through to the default below.
        ids.clear();
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.key() == "ids" && it->is_string()) {
                ids = it->get<std::string>();
            } else if (it.key() == "window" && it->is_number_integer()) {
                const auto window = it->get<long long>();
                // Compared as long long before the cast, so a huge number cannot wrap into the
                // allowed range.
                if (window < scan::kMinWindowMs || window > scan::kMaxWindowMs)
                    throw UsageError("\"window\" is " + std::to_string(scan::kMinWindowMs) + ".." +
                                     std::to_string(scan::kMaxWindowMs) + " ms");
                request.windowMs = static_cast<int>(window);
            } else {
                throw UsageError("a scan takes \"ids\" (a string) and \"window\" (ms) only");
            }
        }
    }
    const auto from = ids.find_first_not_of(" \t\r\n");
    ids = from == std::string::npos ? ""
                                    : ids.substr(from, ids.find_last_not_of(" \t\r\n") - from + 1);
    // Empty text, blanks and an object with only "window" all end here and mean the full range.
    if (ids.empty())
        ids = "00-FF";
    std::string why;
    if (!scan::ParseIdList(ids, request.ids, why))
        throw UsageError(why);
    return request;
}

std::string UtcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    // Fills a local struct, so threads calling this do not share a buffer.
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace cd::daemon
