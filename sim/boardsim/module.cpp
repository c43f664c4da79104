/*
 * Collects one command after the escape and turns it into an outcome. escape() opens command mode,
 * push() gathers bytes until a CR hands them to finish(), and tick() gives up once deadline() is
 * reached. Both finish() and abandon() leave command mode and empty command_, so the next escape
 * starts afresh, while the frequency and power last set stay.
 */
#include "boardsim/module.hpp"

#include <utility>

namespace boardsim {

void Module::escape(Millis now) {
    active_ = true;
    command_.clear();
    escaped_at_ = now;
    last_byte_ = now;
}

std::optional<ModuleOutcome> Module::push(char byte, Millis now) {
    if (!active_) {
        return std::nullopt;
    }
    if (byte == '\r') {
        return finish(now);
    }
    if (command_.empty()) {
        command_at_ = now;
    }
    last_byte_ = now;
    command_ += byte;
    // Checked after the byte is added: eight bytes may still wait for their CR, the ninth abandons
    // the command.
    if (command_.size() > kMaxCommand) {
        return abandon("no CR after " + std::to_string(command_.size()) + " bytes");
    }
    return std::nullopt;
}

std::optional<ModuleOutcome> Module::tick(Millis now) {
    const auto due = deadline();
    if (!due || now < *due) {
        return std::nullopt;
    }
    return abandon(command_.empty() ? "no command within 5 s after +++" : "no CR within 5 s");
}

std::optional<Millis> Module::deadline() const {
    if (!active_) {
        return std::nullopt;
    }
    // Runs from the latest byte, or from the escape while none has come, so each byte of a command
    // renews the wait.
    return last_byte_ + kPatience;
}

ModuleOutcome Module::finish(Millis now) {
    active_ = false;
    ModuleOutcome outcome;
    outcome.command = std::exchange(command_, {});
    const auto& c = outcome.command;
    std::string timing = "(";
    timing += std::to_string((command_at_ - escaped_at_).count());
    timing += " ms after +++, CR " + std::to_string((now - last_byte_).count()) + " ms later)";
    // The timing is left out of this message: without a byte, command_at_ was not set on this
    // trip.
    if (c.empty()) {
        outcome.kind = ModuleOutcome::Kind::error;
        outcome.details = "empty command";
        return outcome;
    }
    const bool frequency = c.size() == 3 && c[0] == 'F' && c[1] == '1' &&
                           (c[2] == '1' || c[2] == '3' || c[2] == '5' || c[2] == '7');
    const bool power = c.size() == 3 && c[0] == 'P' && c[1] == '0' && c[2] >= '0' && c[2] <= '9';
    // For F13, '3' - '1' is 2, which gives 915 MHz.
    if (frequency) {
        // F11..F17 are 913..919 MHz.
        frequency_mhz_ = 913 + (c[2] - '1');
        outcome.kind = ModuleOutcome::Kind::ok;
        outcome.details = "rf " + std::to_string(*frequency_mhz_) + " MHz " + timing;
    } else if (power) {
        power_ = c[2] - '0';
        outcome.kind = ModuleOutcome::Kind::ok;
        outcome.details = "rf power " + std::to_string(*power_) + " " + timing;
    } else {
        outcome.kind = ModuleOutcome::Kind::error;
        outcome.details = "unknown command " + timing;
    }
    return outcome;
}

ModuleOutcome Module::abandon(std::string reason) {
    active_ = false;
    ModuleOutcome outcome;
    outcome.kind = ModuleOutcome::Kind::abandoned;
    outcome.command = std::exchange(command_, {});
    outcome.details = std::move(reason) + ", command mode left";
    return outcome;
}

} // namespace boardsim
