#pragma once

#include "Scan.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The shape of a status and of a scan as programs hand them on (counterctl --json, counterd's
// result and state topics), written once so that a script reads both the same way.
//
// A board's count is always text in the form the status report shows it, "1.23": the board
// shows a fixed point, so the digits after it are part of the reading ("1.20" is not "1.2"), and a
// JSON number would be a binary fraction to every reader.
namespace cd::results {

using Json = nlohmann::ordered_json;

// "1.23" from a passing status reply.
std::string CountText(std::string_view reply);

// {"id", "count", "brightness", "reply"}: `reply` is the ten bytes as read, under the text rule
// for bytes that are not UTF-8 (core/text/Text.h).
Json Status(std::string_view reply, std::string_view idText);

// {"id", "count", "brightness", "reply_ms", "attempts", "reply"}
Json ScanBoard(const scan::Board& board);

// {"ids", "done", "answered", "elapsed_ms", "boards", "garbled"}: IDs to ask, IDs finished,
// boards that answered, then the boards by ID and the IDs that answered only garbled replies.
Json Scan(const scan::Result& result);

// One line of JSON in ASCII: every character beyond it as \uXXXX, so that no reply or name can
// reach a terminal as anything but text. Every string and key goes through text::JsonText first,
// so bytes that are not UTF-8 follow the one rule wherever they came from.
std::string Dump(const Json& json);
std::string Dump(const nlohmann::json& json);

} // namespace cd::results
