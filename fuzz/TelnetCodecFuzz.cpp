// The Telnet codec against any byte stream: data without IAC passes unchanged, escaped data
// comes back as it was, and however the stream is split across reads the result is the same.
#include "core/port/TelnetCodec.h"
#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

struct Outcome {
    std::string data;
    std::string answer;
    cd::TelnetCodec::LineSettings confirmed;
    bool refused = false;
};

bool operator==(const cd::TelnetCodec::LineSettings& a, const cd::TelnetCodec::LineSettings& b) {
    return a.baud == b.baud && a.dataSize == b.dataSize && a.parity == b.parity &&
           a.stopSize == b.stopSize && a.control == b.control;
}

// The stream fed in pieces whose lengths (1..16) come from `seed`; 0: all at once.
Outcome Feed(std::string_view stream, std::uint32_t seed, bool opened) {
    cd::TelnetCodec codec;
    if (opened)
        (void)codec.Opening(9600);
    Outcome out;
    std::size_t at = 0;
    while (at < stream.size()) {
        std::size_t length = stream.size() - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            length = std::min<std::size_t>(length, 1 + (seed >> 16) % 16);
        }
        codec.Receive(stream.substr(at, length), out.data, out.answer);
        at += length;
    }
    out.confirmed = codec.confirmed();
    out.refused = codec.comPortRefused();
    return out;
}

} // namespace

// Input: two bytes that choose the splits and whether the options were asked for, then the
// stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint32_t seed = (static_cast<std::uint32_t>(bytes[0]) << 8) | bytes[1] | 1u;
    const bool opened = (bytes[0] & 0x80) != 0;
    const std::string_view stream(reinterpret_cast<const char*>(bytes + 2), size - 2);

    // Every split gives what one read gives.
    const Outcome whole = Feed(stream, 0, opened);
    const Outcome split = Feed(stream, seed, opened);
    FUZZ_CHECK(split.data == whole.data);
    FUZZ_CHECK(split.answer == whole.answer);
    FUZZ_CHECK(split.confirmed == whole.confirmed);
    FUZZ_CHECK(split.refused == whole.refused);
    // Commands only take bytes away.
    FUZZ_CHECK(whole.data.size() <= stream.size());

    // Bytes without IAC are data as they are, with nothing to answer.
    std::string plain;
    for (const char c : stream)
        if (static_cast<std::uint8_t>(c) != cd::TelnetCodec::kIac)
            plain += c;
    const Outcome clean = Feed(plain, seed, opened);
    FUZZ_CHECK(clean.data == plain);
    FUZZ_CHECK(clean.answer.empty());

    // Escaped on the wire, any bytes come back unchanged.
    std::string wire;
    for (const char c : stream)
        wire += cd::TelnetCodec::Escape(static_cast<std::uint8_t>(c));
    const Outcome escaped = Feed(wire, seed, opened);
    FUZZ_CHECK(escaped.data == std::string(stream));
    FUZZ_CHECK(escaped.answer.empty());
    return 0;
}
