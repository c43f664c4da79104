// An ID list ("00-0F,20") against any text: refused only with a usage error that says
// something; a list taken holds IDs 00..FF, and printed back it parses to the same IDs.
#include "core/bus/CommandWords.h"
#include "core/protocol/Frames.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<int> ids;
    try {
        ids = cd::words::ParseBoardIdList(text);
    } catch (const cd::words::UsageError& e) {
        FUZZ_CHECK(*e.what() != '\0');
        return 0;
    }
    FUZZ_CHECK(!ids.empty());
    std::string printed;
    for (const int id : ids) {
        FUZZ_CHECK(id >= 0 && id <= 0xFF);
        printed += (printed.empty() ? "" : ",") + cd::frames::BoardIdText(id);
    }
    std::optional<std::vector<int>> again;
    try {
        again = cd::words::ParseBoardIdList(printed);
    } catch (const cd::words::UsageError&) {
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(*again == ids);
    return 0;
}
