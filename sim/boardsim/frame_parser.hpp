#pragma once

#include "boardsim/common.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace boardsim {

// "<STX><05><DA0042><ETX>": id "05", body "DA0042". The id is kept as received (it may be
// lower-case hex, which no board answers to).
struct PlainFrame {
    std::string id;
    std::string body;
};

// "<STX><ID><05><ETX>"
struct IdAssignFrame {
    std::string new_id;
};

// "<ID00><SC>07050201143000" "15" "<E>": tag "SC", data "07050201143000", checksum "15".
struct AddressedFrame {
    std::string id;
    std::string tag;
    std::string data;
    std::string checksum;

    // What the checksum covers.
    std::string payload() const { return "<" + tag + ">" + data; }
};

// "+++" at a frame boundary: the wireless module takes the following bytes.
struct ModuleEscape {};

// Bytes that start no frame. Only the first few are kept for the log.
struct Garbage {
    std::size_t count = 0;
    std::string head;
};

// A frame start whose frame was cut short by a new frame start or by silence.
struct Partial {
    std::string bytes;
};

// A frame start followed by a byte no frame allows, with no new frame start in between.
struct Malformed {
    std::string bytes;
};

using StreamEvent = std::variant<PlainFrame, IdAssignFrame, AddressedFrame, ModuleEscape, Garbage,
                                 Partial, Malformed>;

// Splits the byte stream into frames. Whatever arrives, it keeps at most one frame's worth of
// bytes and resynchronises on the next plausible frame start.
class FrameParser {
public:
    static constexpr Millis kSilence{500};
    static constexpr std::size_t kGarbageShown = 16;
    static constexpr std::size_t kGarbagePerEvent = 1024;

    void push(char byte, Millis now, std::vector<StreamEvent>& out);
    // Flushes a pending partial frame or garbage once the line has been quiet for kSilence.
    void tick(Millis now, std::vector<StreamEvent>& out);
    std::optional<Millis> deadline() const;

private:
    void scan(std::vector<StreamEvent>& out);
    void add_garbage(std::string_view bytes, std::vector<StreamEvent>& out);
    void flush_garbage(std::vector<StreamEvent>& out);

    std::string buffer_;
    Garbage garbage_;
    Millis last_byte_{0};
};

} // namespace boardsim
