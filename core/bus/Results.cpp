#include "Results.h"

#include "core/protocol/Frames.h"
#include "core/protocol/Replies.h"
#include "core/text/Text.h"

namespace cd::results {

std::string CountText(std::string_view reply) {
    return reply.size() < 6 ? std::string() : replies::DisplayNumberText(reply);
}

Json Status(std::string_view reply, std::string_view idText) {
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

std::string Dump(const Json& json) {
    // Every string went through text::JsonText, so the strict handler never throws; ASCII keeps
    // C1 controls and direction marks off a terminal.
    return json.dump(-1, ' ', true);
}

} // namespace cd::results
