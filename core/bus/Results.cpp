/*
 * Turns status replies and scan results into JSON values, and JSON values into one line of text.
 * Scan builds its board entries through ScanBoard, which shares CountText with Status. The
 * builders only assemble values; Dump rebuilds the whole tree through Sanitized before serializing
 * it.
 */
#include "Results.h"

#include "core/protocol/Frames.h"
#include "core/protocol/Replies.h"
#include "core/text/Text.h"

namespace cd::results {

// Under six bytes the count digits at 3 to 5 are incomplete, so the text is empty; the digits
// themselves are not checked here.
std::string CountText(std::string_view reply) {
    return reply.size() < 6 ? std::string() : replies::DisplayNumberText(reply);
}

Json Status(std::string_view reply, std::string_view idText) {
    // A reply of six bytes or fewer has no byte 6, so BrightnessText gets '\0' instead.
    return {{"id", text::JsonText(idText)},
            {"count", CountText(reply)},
            {"brightness", replies::BrightnessText(reply.size() > 6 ? reply[6] : '\0')},
            {"reply", text::JsonText(reply)}};
}

Json ScanBoard(const scan::Board& board) {
    return {{"id", frames::BoardIdText(board.id)}, {"count", CountText(board.reply)},
            {"brightness", board.brightness},      {"reply_ms", board.replyMs},
            {"attempts", board.attempts},          {"reply", text::JsonText(board.reply)}};
}

Json Scan(const scan::Result& result) {
    Json boards = Json::array();
    for (const scan::Board& b : result.boards)
        boards.push_back(ScanBoard(b));
    Json garbled = Json::array();
    for (const int id : result.garbled)
        garbled.push_back(frames::BoardIdText(id));
    return {{"ids", result.total},
            {"done", result.done},
            {"answered", result.boards.size()},
            {"elapsed_ms", result.elapsedMs},
            {"boards", std::move(boards)},
            {"garbled", std::move(garbled)}};
}

namespace {

// Returns a copy of the same JSON type, so an ordered object keeps its key order.
template <class J> J Sanitized(const J& json) {
    if (json.is_string())
        return text::JsonText(json.template get_ref<const typename J::string_t&>());
    if (json.is_array()) {
        J out = J::array();
        for (const J& item : json)
            out.push_back(Sanitized(item));
        return out;
    }
    if (json.is_object()) {
        J out = J::object();
        // Keys that become equal after JsonText collapse into one, the last value winning.
        for (auto it = json.begin(); it != json.end(); ++it)
            out[text::JsonText(it.key())] = Sanitized(it.value());
        return out;
    }
    return json;
}

} // namespace

// dump throws on invalid UTF-8, hence Sanitized first; -1 means no line breaks.
std::string Dump(const Json& json) {
    return Sanitized(json).dump(-1, ' ', true);
}

std::string Dump(const nlohmann::json& json) {
    return Sanitized(json).dump(-1, ' ', true);
}

} // namespace cd::results
