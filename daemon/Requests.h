#pragma once

#include "core/bus/CommandWords.h"
#include "core/bus/Scan.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cd::daemon {

inline constexpr std::size_t kMaxPayloadBytes = 512;
// The topic level that addresses the wireless module instead of a board.
inline constexpr std::string_view kModuleTarget = "module";

// PREFIX/BUS/TARGET/set, or PREFIX/BUS/scan; none when the topic is neither.
struct TopicParts {
    std::string bus;
    std::string target; // a board ID, an ID list or "module"; empty for a scan
    bool scan = false;
};
std::optional<TopicParts> ParseTopic(const std::string& prefix, const std::string& topic);

// A command as it arrived, checked and ready for the line.
struct ParsedCommand {
    std::string commandText; // the words, as the result repeats them ("number 05 42")
    std::string command;     // the first word
    words::Request request;
    std::string messageId;     // the sender's id for this message, when it gave one
    std::optional<int> number; // `number`: what the boards show once it has run
};

// The payload in counterctl's words ("number 42", the board from the topic) or as JSON
// ({"command":"number","value":42}). Throws words::UsageError with a message for the result, in
// terms of the payload (the board comes from the topic, and there is no --help to point at).
ParsedCommand ParsePayload(const std::string& target, std::string_view payload);

// The command word of a payload, for a refusal to repeat: the first word, or the JSON form's
// "command"; empty when the payload has none that reads as a command name.
std::string CommandWordOf(std::string_view payload);

// A scan request: empty (every ID), an ID list ("00-1F"), or {"ids":"00-1F","window":30}.
// Throws words::UsageError.
scan::Request ParseScanPayload(std::string_view payload);

// The current time as the results and states write it: "2026-12-16T15:04:05Z".
std::string UtcNow();

} // namespace cd::daemon
