// How long one password check takes at the iteration count of new records.
#include "core/password/PasswordRecord.h"

#include <chrono>
#include <cstdio>

// Times a single MakeRecord call, then the mean of three Matches calls on the record it returned,
// with a steady clock; the exit code is 1 when a check fails, so a script can tell that the verify
// time means nothing.
int main() {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const std::string record = cd::password::MakeRecord("secret");
    const auto t1 = Clock::now();
    bool ok = true;
    for (int i = 0; i < 3; ++i)
        ok = ok && cd::password::Matches("secret", record);
    const auto t2 = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("make record (%u iterations): %.1f ms\n", cd::password::kNewRecordIterations,
                ms(t1 - t0));
    std::printf("verify: %.1f ms each (%s)\n", ms(t2 - t1) / 3, ok ? "match" : "MISMATCH");
    return ok ? 0 : 1;
}
