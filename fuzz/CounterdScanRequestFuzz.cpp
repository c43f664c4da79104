// counterd's scan requests against any payload: one is refused only with a usage error; one
// that is taken asks IDs 00..FF each once within the window's bounds, and printed back as a list
// or as JSON it parses to the same request.
#include "core/bus/Scan.h"
#include "daemon/Requests.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

std::optional<cd::scan::Request> Parse(const std::string& payload) {
    try {
        return cd::daemon::ParseScanPayload(payload);
    } catch (const cd::words::UsageError& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return std::nullopt;
    }
}

std::string Hex(int id) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", id);
    return text;
}

// Runs of consecutive IDs as ranges ("00-1F,40"), so that every list fits a payload.
std::string ListText(const std::vector<int>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t end = i;
        while (end + 1 < ids.size() && ids[end + 1] == ids[end] + 1)
            ++end;
        if (!text.empty())
            text += ',';
        text += Hex(ids[i]);
        if (end > i)
            text += "-" + Hex(ids[end]);
        i = end + 1;
    }
    return text;
}

void CheckSame(const cd::scan::Request& a, const cd::scan::Request& b) {
    FUZZ_CHECK(a.ids == b.ids);
    FUZZ_CHECK(a.windowMs == b.windowMs);
    FUZZ_CHECK(a.comPort == b.comPort);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string payload(reinterpret_cast<const char*>(data), size);
    const auto request = Parse(payload);
    if (!request)
        return 0;
    FUZZ_CHECK(!request->ids.empty() && request->ids.size() <= 256);
    std::set<int> seen;
    for (const int id : request->ids)
        FUZZ_CHECK(id >= 0 && id <= 255 && seen.insert(id).second);
    FUZZ_CHECK(request->windowMs >= cd::scan::kMinWindowMs &&
               request->windowMs <= cd::scan::kMaxWindowMs);

    const std::string list = ListText(request->ids);
    const auto json =
        Parse("{\"ids\":\"" + list + "\",\"window\":" + std::to_string(request->windowMs) + "}");
    FUZZ_CHECK(json.has_value());
    CheckSame(*request, *json);
    if (request->windowMs == cd::scan::kDefaultWindowMs) {
        const auto text = Parse(list);
        FUZZ_CHECK(text.has_value());
        CheckSame(*request, *text);
    }
    return 0;
}
