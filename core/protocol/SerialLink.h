#pragma once

#include "core/platform/Clock.h"
#include "core/port/PortNames.h"
#include "core/port/SerialDevice.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace cd {

class TrafficObserver;

// The one program-wide port handle with its operations. A command opens it, writes, reads a
// reply where it has one, and closes it again before its handler ends.
class SerialLink {
public:
    static constexpr int kReadTimeoutMs = 2000;
    static constexpr int kReplyByteLimitMs = 1900;
    static constexpr int kModuleAnswerWindowMs = 2100;

    SerialLink(SerialDevice& device, Clock& clock, PortResolver resolver = DefaultDeviceForCom);

    // Port numbers outside 1..8 mean COM1. Returns the handle, or -1; a failed open while a
    // command holds the port leaves that command's handle alone.
    int OpenComPort(int portNumber, int baud);
    bool WriteComByte(std::uint8_t byte);
    // 1 when a byte arrived, 0 when the read time-out passed without one, -1 when the port
    // failed (hang-up). `dest` is left unchanged unless a byte arrived.
    int ReadComByte(char& dest);
    // The same with a time-out of the caller's choosing (0: only what has already arrived).
    int ReadComByteWithin(char& dest, int timeoutMs);
    // After a command's last write: false when what it wrote was refused after all (the reason
    // becomes lastOpenError(), and the observer hears of it as a failed open).
    bool ConfirmWritten();
    // The same for what was written so far, keeping the port open where the port can
    // (ConfirmsInBand()); otherwise as ConfirmWritten(), and the port must be closed after it.
    bool ConfirmSoFar();
    bool ConfirmsInBand() const { return open_ && device_.confirmsInBand(); }
    void CloseComPort();

    // False when the port refused a byte of it or did not drain it onto the line; returns once
    // the frame has left the port.
    bool SendFrameText(std::string_view text);
    // Reads `count` bytes into `reply` (made `count` long first). False as soon as one byte did
    // not arrive or took 1900 ms or more.
    bool ReadReplyBytes(int count, std::string& reply);
    // The wireless module's answer: "OK" as two consecutive bytes among the first 11 received
    // within 2100 ms. `answered`, where given, says whether anything came at all ("ERR" is an
    // answer, silence is not).
    bool AwaitModuleOk(bool* answered = nullptr);
    void WaitProcessingMessages(int ms);
    // Reads and drops what is already waiting on the line (a late reply meant for the board
    // before), at most `limit` bytes so a peer that floods cannot hold the caller. Returns the
    // number dropped.
    int DrainInput(int limit = 256);
    // A write or read failed since the last open (hang-up, adapter pulled out).
    bool lineFailed() const { return lineFailed_; }
    // The open port can refuse a frame after it was written (see SerialDevice).
    bool RefusesAfterWrite() const { return open_ && device_.refusesAfterWrite(); }

    bool isOpen() const { return open_; }
    // Why the last open failed, for a user who can act on it.
    const std::string& lastOpenError() const { return lastOpenError_; }
    const std::string& deviceName() const { return deviceName_; }
    Clock& clock() { return clock_; }

    // Everything that goes over the line is told to `observer` (none: nothing is recorded).
    void setObserver(TrafficObserver* observer) { observer_ = observer; }
    TrafficObserver* observer() const { return observer_; }

private:
    // What the device's `confirm` says; a refusal becomes lastOpenError() and a failed open.
    bool Confirmed(bool (SerialDevice::*confirm)(std::string&));

    SerialDevice& device_;
    Clock& clock_;
    PortResolver resolver_;
    TrafficObserver* observer_ = nullptr;
    bool open_ = false;
    bool lineFailed_ = false;
    int handle_ = -1;
    std::string deviceName_;
    std::string lastOpenError_;
};

// Closes the port on every way out of a command, exactly once.
class PortGuard {
public:
    explicit PortGuard(SerialLink& link) : link_(link) {}
    ~PortGuard() { close(); }
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

    void close() {
        if (!closed_) {
            closed_ = true;
            link_.CloseComPort();
        }
    }

private:
    SerialLink& link_;
    bool closed_ = false;
};

} // namespace cd
