#pragma once

#include "core/platform/Clock.h"
#include "core/port/SerialDevice.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cd::cli {

// --wait SECONDS: a port another program holds is asked for again, every quarter second, until
// it frees or the time is up, at the moment the command opens it (so nothing can take the port
// between the wait and the command). The time counts from the first open of the invocation. The
// waits are the clock's, so Ctrl+C ends them. Everything else goes to the device underneath.
class PortWait final : public SerialDevice {
public:
    static constexpr int kStepMs = 250;

    PortWait(SerialDevice& device, Clock& clock, int seconds);

    // While it waits, with the milliseconds left; once a wait ends, however it ends.
    std::function<void(std::uint64_t msLeft)> waiting;
    std::function<void()> waited;

    int open(const std::string& path, int baud, std::string& error) override;
    bool writeByte(std::uint8_t byte) override { return device_.writeByte(byte); }
    bool drain() override { return device_.drain(); }
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override {
        return device_.readByte(byte, timeoutMs);
    }
    bool confirmWritten(std::string& error) override { return device_.confirmWritten(error); }
    bool refusesAfterWrite() const override { return device_.refusesAfterWrite(); }
    bool confirmsInBand() const override { return device_.confirmsInBand(); }
    bool confirmSoFar(std::string& error) override { return device_.confirmSoFar(error); }
    void close() override { device_.close(); }
    void setLineOptions(const LineOptions& options) override { device_.setLineOptions(options); }
    EchoMode echoMode() const override { return device_.echoMode(); }
    std::string lineReport() const override { return device_.lineReport(); }

private:
    SerialDevice& device_;
    Clock& clock_;
    std::uint64_t budgetMs_;
    std::optional<std::uint64_t> until_;
};

// The port layer's reason for a port that another program holds: "<path>: busy, ...".
bool IsBusy(const std::string& path, const std::string& error);

} // namespace cd::cli
