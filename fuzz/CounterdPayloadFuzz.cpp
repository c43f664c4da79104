// counterd's command payloads, as text or JSON, on any topic level: a payload is refused only
// with a usage error and nothing built from it; one that is taken builds frames of printable
// ASCII for exactly the boards its topic names, and printed back in either form it parses to
// the same command.
#include "core/protocol/Frames.h"
#include "daemon/Requests.h"
#include "fuzz/FuzzCheck.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using cd::daemon::ParsedCommand;
using cd::daemon::ParsePayload;
using cd::words::Request;

// Topic levels as they arrive: boards, lists, the module, and levels no board has.
const char* const kTargets[] = {"05",     "00",     "FF",  "0a",   "00-0F,20", "10-12,11",
                                "module", "Module", "",    "100",  "05-",      "scan",
                                "1F-10",  "05,,06", " 05", "00-FF"};

std::optional<ParsedCommand> Parse(const std::string& target, const std::string& payload) {
    try {
        return ParsePayload(target, payload);
    } catch (const cd::words::UsageError& e) {
        // What the result says; the only way a payload is refused.
        FUZZ_CHECK(*e.what() != '\0');
        return std::nullopt;
    }
}

bool Printable(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

// A word the text form can carry: bytes from 0x80 up are fine, blanks and control bytes not.
bool NoBlankOrControl(const std::string& word) {
    for (const char c : word)
        if (static_cast<unsigned char>(c) <= 0x20)
            return false;
    return true;
}

bool IsHexId(const std::string& text) {
    if (text.size() != 2)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

void CheckSame(const ParsedCommand& a, const ParsedCommand& b) {
    FUZZ_CHECK(a.commandText == b.commandText);
    FUZZ_CHECK(a.number == b.number);
    FUZZ_CHECK(a.command == b.command);
    const Request& x = a.request;
    const Request& y = b.request;
    FUZZ_CHECK(x.kind == y.kind);
    FUZZ_CHECK(x.plain.size() == y.plain.size());
    for (std::size_t i = 0; i < x.plain.size(); ++i)
        FUZZ_CHECK(x.plain[i].idText == y.plain[i].idText && x.plain[i].frame == y.plain[i].frame);
    FUZZ_CHECK(x.exchange.payload == y.exchange.payload);
    FUZZ_CHECK(x.exchange.replyLength == y.exchange.replyLength);
    FUZZ_CHECK(x.exchange.attempts == y.exchange.attempts);
    FUZZ_CHECK(static_cast<bool>(x.exchange.boardId) == static_cast<bool>(y.exchange.boardId));
    if (x.exchange.boardId)
        FUZZ_CHECK(x.exchange.boardId() == y.exchange.boardId());
    FUZZ_CHECK(x.idText == y.idText && x.clockIds == y.clockIds && x.clockScan == y.clockScan);
    FUZZ_CHECK(x.clockGiven.has_value() == y.clockGiven.has_value());
    if (x.clockGiven) {
        const auto& p = *x.clockGiven;
        const auto& q = *y.clockGiven;
        FUZZ_CHECK(p.year == q.year && p.month == q.month && p.day == q.day && p.hour == q.hour &&
                   p.minute == q.minute && p.second == q.second);
    }
    FUZZ_CHECK(x.moduleText == y.moduleText);
    FUZZ_CHECK(x.texts.ok == y.texts.ok && x.texts.noReply == y.texts.noReply &&
               x.texts.badReply == y.texts.badReply);
    FUZZ_CHECK(x.statusReport == y.statusReport && x.json == y.json);
    FUZZ_CHECK(x.changesSettings == y.changesSettings);
    FUZZ_CHECK(x.label.what == y.label.what && x.label.boardId == y.label.boardId);
}

} // namespace

// Input: the topic level (the first byte picks one of kTargets; 0xFF: the level is the text up
// to the first '\n'), then the payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::string target;
    std::size_t at = 1;
    if (data[0] == 0xFF) {
        while (at < size && data[at] != '\n')
            target += static_cast<char>(data[at++]);
        if (at < size)
            ++at;
    } else {
        target = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    }
    const std::string payload(reinterpret_cast<const char*>(data) + at, size - at);

    // The word a refusal repeats is a command name or nothing, whatever the payload holds.
    const std::string word = cd::daemon::CommandWordOf(payload);
    FUZZ_CHECK(word.size() <= 32);
    for (const char c : word)
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_');

    const auto parsed = Parse(target, payload);
    if (!parsed)
        return 0;
    FUZZ_CHECK(word == parsed->command);
    FUZZ_CHECK(parsed->number.has_value() == (parsed->command == "number"));
    if (parsed->number)
        FUZZ_CHECK(*parsed->number >= 0 && *parsed->number <= 9999);
    const Request& request = parsed->request;
    FUZZ_CHECK(!parsed->command.empty() && parsed->commandText.rfind(parsed->command, 0) == 0);
    const bool module = target == cd::daemon::kModuleTarget;
    FUZZ_CHECK(module == (request.kind == Request::Kind::Module));

    // The frames: printable ASCII, one per board of the topic's list, in its order.
    std::vector<int> ids;
    if (!module)
        ids = cd::words::ParseBoardIdList(target);
    switch (request.kind) {
    case Request::Kind::Plain:
        FUZZ_CHECK(!request.plain.empty());
        for (const auto& plain : request.plain)
            FUZZ_CHECK(Printable(plain.frame) && plain.frame.rfind("<STX><", 0) == 0 &&
                       plain.frame.size() >= 11 &&
                       plain.frame.compare(plain.frame.size() - 5, 5, "<ETX>") == 0);
        if (parsed->command == "assign-id") {
            FUZZ_CHECK(request.plain.size() == 1 && request.changesSettings);
        } else {
            FUZZ_CHECK(request.plain.size() == ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) {
                FUZZ_CHECK(request.plain[i].idText == cd::frames::BoardIdText(ids[i]));
                FUZZ_CHECK(
                    request.plain[i].frame.compare(5, 4, "<" + request.plain[i].idText + ">") == 0);
            }
        }
        break;
    case Request::Kind::Reply:
        FUZZ_CHECK(ids.size() == 1 && IsHexId(request.idText));
        FUZZ_CHECK(request.exchange.boardId && request.exchange.boardId() == ids[0]);
        FUZZ_CHECK(Printable(request.exchange.payload) && request.exchange.attempts >= 1);
        break;
    case Request::Kind::Module:
        FUZZ_CHECK(Printable(request.moduleText) && request.moduleText.size() == 3);
        break;
    case Request::Kind::SetClock:
        FUZZ_CHECK(request.clockScan || request.clockIds == ids);
        break;
    }
    FUZZ_CHECK(Printable(request.label.what));

    // Printed back, in either form: the same command. The words after the board list are
    // those of the text, or the JSON's value and format.
    std::vector<std::string> args;
    const auto first = payload.find_first_not_of(" \t");
    if (first != std::string::npos && payload[first] == '{') {
        const auto doc = nlohmann::json::parse(payload, nullptr, false);
        FUZZ_CHECK(doc.is_object());
        for (const char* key : {"value", "format"}) {
            if (const auto it = doc.find(key); it != doc.end())
                args.push_back(it->is_string() ? it->get<std::string>()
                                               : std::to_string(it->get<long long>()));
        }
    } else {
        std::string rest = parsed->commandText.substr(parsed->command.size());
        if (!module) {
            FUZZ_CHECK(rest.rfind(" " + target, 0) == 0);
            rest.erase(0, 1 + target.size());
        }
        // A text payload's words hold no blank: the command's text joins them with one each.
        for (std::size_t at = 0; at < rest.size();) {
            FUZZ_CHECK(rest[at] == ' ');
            const auto next = rest.find(' ', at + 1);
            args.push_back(rest.substr(at + 1, next == std::string::npos ? next : next - at - 1));
            at = next == std::string::npos ? rest.size() : next;
        }
    }
    std::string text = parsed->command;
    bool plainWords = true;
    for (const auto& a : args) {
        text += " " + a;
        plainWords = plainWords && !a.empty() && NoBlankOrControl(a);
    }
    if (plainWords && text.size() <= cd::daemon::kMaxPayloadBytes) {
        const auto again = Parse(target, text);
        FUZZ_CHECK(again.has_value() && again->messageId.empty());
        CheckSame(*parsed, *again);
    }
    if (args.size() <= 2) {
        nlohmann::json doc;
        doc["command"] = parsed->command;
        if (!args.empty())
            doc["value"] = args[0];
        if (args.size() > 1)
            doc["format"] = args[1];
        doc["message_id"] = "m-1";
        std::string json;
        try {
            json = doc.dump();
        } catch (const nlohmann::json::type_error&) {
            return 0; // a word that is not UTF-8 has no JSON form
        }
        if (json.size() <= cd::daemon::kMaxPayloadBytes) {
            const auto again = Parse(target, json);
            FUZZ_CHECK(again.has_value() && again->messageId == "m-1");
            CheckSame(*parsed, *again);
        }
    }
    return 0;
}
