// A command that reads a reply, run on the scripted device with whatever bytes the line brings:
// it ends with ok only on a valid reply, sends within its count of attempts, and closes the port
// exactly once.
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/Scripted.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Kind {
    int attempts;
    bool status; // else an acknowledgement
};

// The catalogue's counts, written out here rather than read from the exchanges under test.
constexpr Kind kKinds[] = {{5, false}, {5, true}, {5, false}, {1, false}};

cd::ReplyExchange ExchangeFor(int kind, int boardId) {
    switch (kind) {
    case 0:
        return cd::DateTimeExchange([boardId] { return boardId; },
                                    cd::frames::DateTimePayload(26, 12, 16, 4, "12", "00", "00"));
    case 1:
        return cd::StatusExchange(boardId);
    case 2:
        return cd::RfFrequencyExchange(boardId, 1);
    default:
        return cd::RfPowerExchange(boardId, 5);
    }
}

std::string IdText(int boardId) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", boardId);
    return text;
}

// "ACK" and the ID; or ten bytes with digits at 4 to 6 and the ID at 9 and 10.
bool Valid(const std::string& reply, bool status, const std::string& id) {
    if (!status)
        return reply == "ACK" + id;
    const auto digit = [&](std::size_t i) {
        return std::isdigit(static_cast<unsigned char>(reply[i])) != 0;
    };
    return reply.size() == 10 && digit(3) && digit(4) && digit(5) && reply.substr(8, 2) == id;
}

} // namespace

// Input: kind, board ID, flags, then the line: the bytes that follow each frame, up to '\n'.
// 0xFF and the next byte set the delay of the bytes after it (that value x 12 ms, or x 7 ms
// when prompt).
// Flags: bit 0 every byte within the per-byte limit; bits 1-3 the frame after which the line
// hangs up (5 and up: never); bits 4-5 the read slice; bits 6 and 7 both set: the open fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const int kind = data[0] % 4;
    const int boardId = data[1];
    const int flags = data[2];
    const bool prompt = (flags & 1) != 0;
    const int hangUpAfter = (flags >> 1) & 7;
    const bool failOpen = (flags & 0xC0) == 0xC0;
    const std::string id = IdText(boardId);

    std::vector<std::string> replies(1);
    std::vector<std::vector<int>> delays(1);
    int delay = 5;
    for (std::size_t i = 3; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            // Under the 1900 ms a reply byte may take when the line is prompt.
            delay = prompt ? data[++i] * 7 : data[++i] * 12;
        } else if (data[i] == '\n') {
            replies.emplace_back();
            delays.emplace_back();
        } else {
            replies.back() += static_cast<char>(data[i]);
            delays.back().push_back(delay);
        }
    }

    cd::test::VirtualClock clock;
    clock.slice = std::vector<int>{0, 50, 450, 1000}[(flags >> 4) & 3];
    cd::test::ScriptedDevice device(clock);
    device.failOpen = failOpen;
    // Every byte the line brings is the reply's here: with the echo looked for, bytes that begin
    // as the frame does would be taken for its echo (the echo's own cases are table tests).
    cd::LineOptions noEcho;
    noEcho.echo = cd::EchoMode::Off;
    device.setLineOptions(noEcho);
    std::string line; // every byte served, in order
    device.respond = [&](int frame, const std::string&) {
        if (frame == hangUpAfter)
            device.hungUp = true;
        if (frame < static_cast<int>(replies.size()))
            for (std::size_t i = 0; i < replies[frame].size(); ++i) {
                device.incoming.push_back(
                    {static_cast<std::uint8_t>(replies[frame][i]), delays[frame][i]});
                line += replies[frame][i];
            }
        return std::string();
    };
    const auto consumed = [&] { return line.size() - device.incoming.size(); };

    cd::ReplyExchange exchange = ExchangeFor(kind, boardId);
    std::vector<std::size_t> attemptStarts;
    exchange.boardId = [&, inner = exchange.boardId] {
        attemptStarts.push_back(consumed());
        return inner();
    };
    int busy = 0, idle = 0, reports = 0;
    cd::CommandHooks hooks;
    hooks.busy = [&] { ++busy; };
    hooks.idle = [&] {
        ++idle;
        FUZZ_CHECK(busy == 1 && !device.isOpen);
    };
    hooks.report = [&](const cd::CommandResult&) { ++reports; };

    cd::SerialLink link(device, clock);
    const std::uint64_t start = clock.now;
    const cd::CommandResult result = cd::RunReplyCommand(link, 1, exchange, hooks);

    FUZZ_CHECK(reports == 1);
    FUZZ_CHECK(!device.isOpen && !link.isOpen() && device.writesWhileClosed == 0);
    if (failOpen) {
        FUZZ_CHECK(result.outcome == cd::Outcome::OpenFailed);
        FUZZ_CHECK(device.written.empty() && device.closes == 0 && busy == 0 && idle == 0);
        return 0;
    }
    FUZZ_CHECK(device.opens == 1 && device.closes == 1 && busy == 1 && idle == 1);

    const Kind expected = kKinds[kind];
    FUZZ_CHECK(result.attempts >= 1 && result.attempts <= expected.attempts);
    FUZZ_CHECK(static_cast<int>(device.frames.size()) == result.attempts);
    FUZZ_CHECK(static_cast<int>(attemptStarts.size()) == result.attempts);
    for (const auto& frame : device.frames)
        FUZZ_CHECK(frame == device.frames.front() && frame.rfind("<ID" + id + "><", 0) == 0);
    // Every byte waits at most one read time-out, every failed attempt pauses once.
    const int replyLength = expected.status ? 10 : 5;
    FUZZ_CHECK(clock.now - start <= static_cast<std::uint64_t>(result.attempts) *
                                        (static_cast<std::uint64_t>(replyLength) * 2000 + 450));

    attemptStarts.push_back(consumed());
    const auto readIn = [&](std::size_t attempt) {
        return line.substr(attemptStarts[attempt],
                           attemptStarts[attempt + 1] - attemptStarts[attempt]);
    };
    const std::size_t last = attemptStarts.size() - 2;
    if (result.outcome == cd::Outcome::Ok) {
        FUZZ_CHECK(Valid(result.reply, expected.status, id));
        FUZZ_CHECK(readIn(last) == result.reply);
    } else {
        FUZZ_CHECK(result.outcome == cd::Outcome::NoReply ||
                   result.outcome == cd::Outcome::BadReply);
        FUZZ_CHECK(result.attempts == expected.attempts);
    }
    // When no byte is late, what each attempt read decides it: a valid reply ends the command
    // with ok, anything else is a failed attempt.
    if (prompt) {
        for (std::size_t attempt = 0; attempt <= last; ++attempt) {
            const bool ok = result.outcome == cd::Outcome::Ok && attempt == last;
            FUZZ_CHECK(Valid(readIn(attempt), expected.status, id) == ok);
        }
        if (result.outcome != cd::Outcome::Ok)
            FUZZ_CHECK((result.outcome == cd::Outcome::BadReply) ==
                       (readIn(last).size() == static_cast<std::size_t>(replyLength)));
    }
    return 0;
}
