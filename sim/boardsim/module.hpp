#pragma once

#include "boardsim/common.hpp"

#include <optional>
#include <string>

namespace boardsim {

// What came of one trip through command mode.
struct ModuleOutcome {
    enum class Kind { ok, error, abandoned };
    Kind kind = Kind::abandoned;
    std::string command; // as received, without the CR
    std::string details; // setting for ok, reason for abandoned, timing for both ok and error
};

// The wireless module's command mode: after "+++", a short command and CR set the radio. The
// real module insists on guard times; this one only insists that nothing stalls for longer than
// kPatience, so a tool that waits a little too long or too short still gets an answer.
class Module {
public:
    static constexpr Millis kPatience{5000};
    static constexpr std::size_t kMaxCommand = 8;

    bool in_command_mode() const { return active_; }
    void escape(Millis now);
    // The caller ticks first, so a byte after a stall is not taken as part of a stale command.
    std::optional<ModuleOutcome> push(char byte, Millis now);
    std::optional<ModuleOutcome> tick(Millis now);
    std::optional<Millis> deadline() const;

    std::optional<int> frequency_mhz() const { return frequency_mhz_; }
    std::optional<int> power() const { return power_; }

private:
    ModuleOutcome finish(Millis now);
    ModuleOutcome abandon(std::string reason);

    bool active_ = false;
    std::string command_;
    Millis escaped_at_{0};
    Millis command_at_{0};
    Millis last_byte_{0};
    std::optional<int> frequency_mhz_;
    std::optional<int> power_;
};

} // namespace boardsim
