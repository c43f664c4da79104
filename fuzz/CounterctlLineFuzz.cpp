// counterctl's whole command line against any words, on a scripted port in virtual time: no
// exception escapes, a usage error (exit status 2) never opens the port, and only printable
// text goes on the line.
#include "cli/Counterctl.h"
#include "cli/PasswordCommand.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/Scripted.h"

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Words whose effect reaches beyond the harness: files written (--save-site), the machine's
// password store, the system's list of serial ports.
bool ReachesOut(const std::string& word) {
    return word.rfind("--save-site", 0) == 0 || word.rfind("--store-root", 0) == 0 ||
           word == "password" || word == "ports";
}

// Nobody types a secret here.
class NoSecrets final : public cd::cli::SecretSource {
public:
    bool ReadEntry(std::string_view, std::string& entry, std::string& error) override {
        entry.clear();
        error = "no terminal";
        return false;
    }
};

} // namespace

// Input: the arguments, separated by NUL bytes (at most 16 of at most 200 bytes each).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (args.size() == 16)
                return 0;
            args.emplace_back();
        } else if (args.back().size() < 200) {
            args.back() += static_cast<char>(data[i]);
        }
    }
    for (const auto& word : args)
        if (ReachesOut(word))
            return 0;
    cd::test::VirtualClock clock;
    cd::test::ScriptedDevice device(clock);
    std::ostringstream out;
    std::ostringstream err;
    NoSecrets secrets;
    int status = 0;
    try {
        status = cd::cli::Run(args, device, clock, out, err, cd::cli::ProcessContext{}, &secrets);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "escaped: %s\n", e.what());
        FUZZ_CHECK(false);
    } catch (...) {
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(status >= 0 && status <= 255);
    if (status == cd::cli::kExitUsage)
        FUZZ_CHECK(device.openedPaths.empty() && device.written.empty());
    for (const char c : device.written) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK((byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n');
    }
    return 0;
}
