// counterd's topic parser against any prefix and topic: a topic it takes is exactly the prefix,
// the bus and the target put together again, with no level holding a '/'; and every bus and
// target without a '/' is found again in the topics built from them.
#include "daemon/Requests.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool HasSlash(const std::string& text) {
    return text.find('/') != std::string::npos;
}

} // namespace

// Input: prefix, topic, bus and target, separated by '\n' (missing parts are empty).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    parts.resize(4);
    const std::string& prefix = parts[0];
    const std::string& topic = parts[1];

    if (const auto parsed = cd::daemon::ParseTopic(prefix, topic)) {
        FUZZ_CHECK(!parsed->bus.empty() && !HasSlash(parsed->bus) && !HasSlash(parsed->target));
        const std::string rebuilt =
            prefix + "/" + parsed->bus + (parsed->scan ? "/scan" : "/" + parsed->target + "/set");
        FUZZ_CHECK(rebuilt == topic);
        FUZZ_CHECK(!parsed->scan || parsed->target.empty());
    }

    const std::string& bus = parts[2];
    const std::string& target = parts[3];
    if (bus.empty() || HasSlash(bus) || HasSlash(target))
        return 0;
    const auto command = cd::daemon::ParseTopic(prefix, prefix + "/" + bus + "/" + target + "/set");
    FUZZ_CHECK(command && !command->scan && command->bus == bus && command->target == target);
    const auto scan = cd::daemon::ParseTopic(prefix, prefix + "/" + bus + "/scan");
    FUZZ_CHECK(scan && scan->scan && scan->bus == bus && scan->target.empty());
    // The replies' own topics are never taken for requests.
    for (const char* level : {"/result", "/state", "/set/result"})
        FUZZ_CHECK(!cd::daemon::ParseTopic(prefix, prefix + "/" + bus + "/" + target + level));
    return 0;
}
