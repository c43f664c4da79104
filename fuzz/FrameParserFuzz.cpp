// The simulator's frame parser accounts for every byte: laid end to end, its events give back
// the bytes fed, in order, each in exactly one event; and once the line is quiet nothing waits.
#include "boardsim/frame_parser.hpp"
#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using boardsim::Millis;

// The bytes an event stands for; for garbage only its first bytes are kept, so `count` says how
// many it stands for.
std::string BytesOf(const boardsim::StreamEvent& event, std::size_t& count) {
    const std::string text = std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, boardsim::PlainFrame>)
                return "<STX><" + e.id + "><" + e.body + "><ETX>";
            else if constexpr (std::is_same_v<T, boardsim::IdAssignFrame>)
                return "<STX><ID><" + e.new_id + "><ETX>";
            else if constexpr (std::is_same_v<T, boardsim::AddressedFrame>)
                return "<ID" + e.id + "><" + e.tag + ">" + e.data + e.checksum + "<E>";
            else if constexpr (std::is_same_v<T, boardsim::ModuleEscape>)
                return "+++";
            else if constexpr (std::is_same_v<T, boardsim::Garbage>)
                return e.head;
            else
                return e.bytes;
        },
        event);
    const auto* garbage = std::get_if<boardsim::Garbage>(&event);
    count = garbage ? garbage->count : text.size();
    return text;
}

} // namespace

// Input: the bytes on the line, except 0xFF (the line is quiet 499 ms before the next byte),
// 0xFE (1 ms more) and 0xFD (the host's timer fires now).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    boardsim::FrameParser parser;
    std::vector<boardsim::StreamEvent> events;
    std::string fed;
    Millis now{1000};
    for (std::size_t i = 0; i < size; ++i) {
        switch (data[i]) {
        case 0xFF:
            now += Millis(499);
            break;
        case 0xFE:
            now += Millis(1);
            break;
        case 0xFD:
            parser.tick(now, events);
            if (const auto due = parser.deadline())
                FUZZ_CHECK(*due > now);
            break;
        default:
            parser.push(static_cast<char>(data[i]), now, events);
            fed += static_cast<char>(data[i]);
            now += Millis(1);
        }
    }
    now += boardsim::FrameParser::kSilence;
    parser.tick(now, events);
    FUZZ_CHECK(!parser.deadline().has_value());

    std::size_t at = 0;
    for (const auto& event : events) {
        std::size_t count = 0;
        const std::string text = BytesOf(event, count);
        FUZZ_CHECK(count > 0 && at + count <= fed.size());
        if (std::holds_alternative<boardsim::Garbage>(event))
            FUZZ_CHECK(text.size() == std::min(count, boardsim::FrameParser::kGarbageShown));
        FUZZ_CHECK(fed.compare(at, text.size(), text) == 0);
        at += count;
    }
    FUZZ_CHECK(at == fed.size());
    return 0;
}
