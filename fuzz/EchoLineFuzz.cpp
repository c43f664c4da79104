// Every kind of command on a line that brings whatever bytes, with the echo looked for (auto or
// on): nothing of what the line brings instead of the frame's echo is ever the board's reply,
// a spoilt attempt is a line fault and never a success, every wait is bounded and the port is
// closed exactly once.
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Replies.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/Scripted.h"

#include <cstdint>
#include <string>

namespace {

constexpr int kBoard = 0x05;

} // namespace

// Input: mode (even: auto, odd: on), kind (0 plain, 1 status, 2 RF power, 3 module), then the
// bytes the line brings after each frame, frames apart by '\n'; 0xFF and the next byte set the
// delay of the bytes after it (that value in ms).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const cd::EchoMode mode = data[0] % 2 == 0 ? cd::EchoMode::Auto : cd::EchoMode::On;
    const int kind = data[1] % 4;
    std::vector<std::string> after(1);
    std::vector<std::vector<int>> delays(1);
    int delay = 1;
    for (std::size_t i = 2; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            delay = data[++i];
        } else if (data[i] == '\n') {
            after.emplace_back();
            delays.emplace_back();
        } else {
            after.back() += static_cast<char>(data[i]);
            delays.back().push_back(delay);
        }
    }

    cd::test::VirtualClock clock;
    cd::test::ScriptedDevice device(clock);
    cd::LineOptions options;
    options.echo = mode;
    device.setLineOptions(options);
    // What the line brought after each frame, in full.
    std::vector<std::string> brought;
    device.respond = [&](int frame, const std::string&) {
        if (frame < static_cast<int>(after.size())) {
            const auto f = static_cast<std::size_t>(frame);
            for (std::size_t i = 0; i < after[f].size(); ++i)
                device.incoming.push_back({static_cast<std::uint8_t>(after[f][i]), delays[f][i]});
            brought.push_back(after[f]);
        } else {
            brought.emplace_back();
        }
        return std::string();
    };
    int reports = 0;
    cd::CommandHooks hooks;
    hooks.report = [&](const cd::CommandResult&) { ++reports; };
    cd::SerialLink link(device, clock);
    const std::uint64_t start = clock.now;
    cd::CommandResult r;
    switch (kind) {
    case 0:
        r = cd::RunPlainCommand(
            link, 1, [] { return cd::frames::CountUp(kBoard); }, hooks);
        break;
    case 1:
        r = cd::RunReplyCommand(link, 1, cd::StatusExchange(kBoard), hooks);
        break;
    case 2:
        r = cd::RunReplyCommand(link, 1, cd::RfPowerExchange(kBoard, 3), hooks);
        break;
    default:
        r = cd::RunModuleCommand(
            link, 1, [] { return std::string("P05"); }, hooks);
        break;
    }

    FUZZ_CHECK(reports == 1);
    FUZZ_CHECK(device.opens == 1 && device.closes == 1 && !device.isOpen);
    // Five attempts at most, each its frame's echo, its reply and its pause, all bounded.
    FUZZ_CHECK(clock.now - start <= 5 * (3000 + 10 * 2000 + 450) + 4000);
    if (!r.lineFault.empty()) {
        FUZZ_CHECK(r.outcome == cd::Outcome::NoReply);
        FUZZ_CHECK(r.reply.empty());
        FUZZ_CHECK(r.lineFault.rfind("line fault: ", 0) == 0);
    }
    if (r.outcome != cd::Outcome::Ok || kind == 0)
        return 0;
    // A success: on an echo that was required, the line brought the frame itself; the reply
    // is what came after it, never a byte of the echo. (Bytes an attempt left stay queued on the
    // scripted line, which does not move on in a pause: the whole stream is looked at.)
    std::string all;
    for (const std::string& piece : brought)
        all += piece;
    const std::string& frame = device.frames.back();
    if (kind == 3) {
        FUZZ_CHECK(all.find("OK") != std::string::npos);
        return 0;
    }
    const std::string id = cd::frames::BoardIdText(kBoard);
    FUZZ_CHECK(kind == 1 ? cd::replies::StatusReplyPasses(r.reply, id)
                         : cd::replies::AckPasses(r.reply, id));
    const std::size_t echo = all.find(frame);
    if (mode == cd::EchoMode::On) {
        FUZZ_CHECK(echo != std::string::npos);
        FUZZ_CHECK(all.find(r.reply, echo + frame.size()) != std::string::npos);
    } else {
        FUZZ_CHECK(all.find(r.reply) != std::string::npos);
    }
    return 0;
}
