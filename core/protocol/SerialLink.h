#pragma once

#include "core/platform/Clock.h"
#include "core/port/PortNames.h"
#include "core/port/SerialDevice.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace cd {

class TrafficObserver;

// The one program-wide port handle with its operations. A command opens it, writes, reads a
// reply where it has one, and closes it again before its handler ends.
class SerialLink {
public:
    static constexpr int kReadTimeoutMs = 2000;
    static constexpr int kReplyByteLimitMs = 1900;
    static constexpr int kModuleAnswerWindowMs = 2100;
    // How long an echo may take beyond the line time of what it hands back, and between two of
    // its bytes: room for a USB adapter's latency timer and a network server's delay. Waited out
    // only when the echo does not come.
    static constexpr int kEchoWaitMs = 250;
    // Written bytes whose echo is still looked for, at most: a line that has carried this much
    // without a byte coming back is not waited on for its echo any more.
    static constexpr std::size_t kEchoDueLimit = 1024;
    // Bytes that may come before an echo and are passed over (what a command before left on
    // its way: its own echo, a late reply), at most.
    static constexpr std::size_t kEchoSlackBytes = 64;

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
    // Why the line spoiled what was sent since the last call (its echo did not come, broke off
    // or differed from what was sent); empty when it did not. Such an attempt failed on the
    // line: no byte of it is the board's reply.
    std::string TakeLineFault() { return std::exchange(lineFault_, {}); }
    bool HasLineFault() const { return !lineFault_.empty(); }
    // The open port's line is known to hand back what is written (echo on, or seen in auto).
    bool Echoes() const { return open_ && (echoMode_ == EchoMode::On || echoSeen_); }
    // The open port tells an echo from a reply (echo auto or on).
    bool LooksForEcho() const { return open_ && echoMode_ != EchoMode::Off; }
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
    // One byte off the line, told to the observer as read where `told`.
    int ReadLineByte(char& dest, int timeoutMs, bool told);
    // `bytes` went out: their echo is due, and taken now where the line is known to echo.
    void Wrote(std::string_view bytes);
    // Takes the echo of what was written from the line, the first byte waited for up to
    // `firstWaitMs`. 1: taken, or the line is not echoing (the byte read then waits in held_);
    // 0: nothing came, or the line is at fault (lineFault_); -1: the port failed. `drainOnly`:
    // no reader waits on it, so nothing coming is no time-out to tell.
    int TakeEcho(int firstWaitMs, bool drainOnly = false);
    void Fault(std::string why);

    SerialDevice& device_;
    Clock& clock_;
    PortResolver resolver_;
    TrafficObserver* observer_ = nullptr;
    bool open_ = false;
    bool lineFailed_ = false;
    int handle_ = -1;
    std::string deviceName_;
    std::string lastOpenError_;
    EchoMode echoMode_ = EchoMode::Auto; // as the device had it at the open
    bool echoSeen_ = false;              // auto: this open's line has echoed a frame
    std::string echoDue_;                // written, its echo not taken yet
    std::string held_;                   // read while looking for an echo that was none
    std::string lineFault_;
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
