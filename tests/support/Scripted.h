#pragma once

#include "core/platform/Clock.h"
#include "core/port/SerialDevice.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace cd::test {

// Virtual time: waits and reads move it on, nothing sleeps.
class VirtualClock final : public Clock {
public:
    std::uint64_t nowMs() override { return now; }
    void waitProcessingEvents(int ms) override {
        waits.push_back(ms);
        now += static_cast<std::uint64_t>(ms);
        if (onWait)
            onWait(ms);
    }
    void processPendingEvents() override { ++pumps; }
    int readSliceMs() const override { return slice; }

    std::uint64_t now = 1'000'000;
    std::vector<int> waits;
    int pumps = 0;
    int slice = 0;
    std::function<void(int)> onWait;
};

// A port that records every byte written and serves scripted replies on the virtual clock.
class ScriptedDevice final : public SerialDevice {
public:
    explicit ScriptedDevice(VirtualClock& clock) : clock_(clock) {}

    struct Incoming {
        std::uint8_t byte;
        int delayMs; // from the moment the read for this byte starts
    };

    // Called when a written frame is complete (ends with "<E>" or a carriage return); what it
    // returns arrives on the line, each byte after `replyByteDelayMs`.
    std::function<std::string(int frameIndex, const std::string& frame)> respond;
    int replyByteDelayMs = 5;

    void queue(const std::string& bytes, int delayMs = 5) {
        for (const char c : bytes)
            incoming.push_back({static_cast<std::uint8_t>(c), delayMs});
    }

    int open(const std::string& path, int, std::string& error) override {
        openedPaths.push_back(path);
        if (onOpen)
            onOpen();
        if (failOpen) {
            error = path + ": no such device";
            return -1;
        }
        if (busyOpens > 0) {
            --busyOpens;
            error = path + ": busy, another program is using the port";
            return -1;
        }
        ++opens;
        isOpen = true;
        return 7;
    }

    bool writeByte(std::uint8_t byte) override {
        if (!isOpen)
            ++writesWhileClosed;
        written.push_back(static_cast<char>(byte));
        // Noise on the bus reaches the boards as it reaches the adapter's own receiver.
        const bool damaged =
            echo == Echo::Damaged && currentFrame.size() == static_cast<std::size_t>(damageAt);
        if (damaged)
            byte ^= 0x01;
        if (echo != Echo::None) {
            // The adapter's receiver hears the byte as it leaves, before any reply.
            incoming.push_back({byte, 1});
        }
        currentFrame.push_back(static_cast<char>(byte));
        const bool addressedEnd = currentFrame.size() >= 3 &&
                                  currentFrame.compare(currentFrame.size() - 3, 3, "<E>") == 0;
        if (addressedEnd || byte == '\r') {
            frames.push_back(currentFrame);
            if (respond)
                queue(respond(static_cast<int>(frames.size()) - 1, currentFrame), replyByteDelayMs);
            currentFrame.clear();
        }
        return true;
    }

    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override {
        ++reads;
        if (hungUp)
            return ReadResult::Failed;
        if (incoming.empty() || incoming.front().delayMs > timeoutMs) {
            if (!incoming.empty())
                incoming.front().delayMs -= timeoutMs;
            clock_.now += static_cast<std::uint64_t>(timeoutMs);
            return ReadResult::TimedOut;
        }
        clock_.now += static_cast<std::uint64_t>(incoming.front().delayMs);
        byte = incoming.front().byte;
        incoming.pop_front();
        return ReadResult::Byte;
    }

    bool drain() override {
        drainedAt.push_back(written.size());
        if (onDrain)
            onDrain();
        return !failDrain;
    }

    bool confirmWritten(std::string& error) override {
        ++confirms;
        error = refuseWritten;
        return refuseWritten.empty();
    }

    bool refusesAfterWrite() const override { return refusesLate; }
    bool confirmsInBand() const override { return isOpen && inBand && !lostInBand; }
    bool confirmSoFar(std::string& error) override {
        // As the network device: a port that cannot ask in band confirms as at the close.
        if (!confirmsInBand())
            return confirmWritten(error);
        ++inBandConfirms;
        // A server that does not answer is heard out as at the close, which ends the connection.
        if (inBandConfirms == loseInBandAt)
            lostInBand = true;
        if (inBandConfirms == refuseInBandAt || (refuseInBandAt == 0 && !refuseWritten.empty())) {
            error = refuseWritten;
            return false;
        }
        return true;
    }

    void close() override {
        ++closes;
        isOpen = false;
        lostInBand = false;
    }

    void setLineOptions(const LineOptions& options) override { lineOptions = options; }
    EchoMode echoMode() const override { return lineOptions.echo; }

    // Called as the port is being opened, before it says whether it opened.
    std::function<void()> onOpen;
    // Called as a frame is drained onto the line.
    std::function<void()> onDrain;
    std::vector<std::size_t> drainedAt; // how many bytes were written at each drain
    bool failDrain = false;             // the port fails while its output drains
    std::vector<std::string> openedPaths;
    std::string written;
    std::string currentFrame;
    std::vector<std::string> frames;
    std::deque<Incoming> incoming;
    bool failOpen = false;
    int busyOpens = 0; // opens refused as busy, as while another program holds the port
    bool hungUp = false;
    // Non-empty: what was written is refused after all, for this reason (a network server's late
    // "in use").
    std::string refuseWritten;
    bool refusesLate = false; // as a network port: a list closes it after each plain frame
    int confirms = 0;
    bool inBand = false; // as a Telnet server: asked in band, a list keeps the port open
    int inBandConfirms = 0;
    // The in-band confirmation with this number (from 1) refuses with refuseWritten (0: each
    // one does while refuseWritten is set), or ends the connection.
    int refuseInBandAt = 0;
    int loseInBandAt = 0;
    bool lostInBand = false;
    bool isOpen = false;
    int opens = 0;
    int closes = 0;
    int reads = 0;
    int writesWhileClosed = 0;
    LineOptions lineOptions; // as last set
    // An adapter that hands back every byte written, as a 2-wire one with its receiver on does;
    // Damaged: with the byte at `damageAt` of each frame changed (noise, a collision).
    enum class Echo { None, Same, Damaged };
    Echo echo = Echo::None;
    int damageAt = 4;

private:
    VirtualClock& clock_;
};

// A device of its own for each command of a program that makes one per command (counterd's bus
// worker), all of them the one scripted port.
class Forwarding final : public SerialDevice {
public:
    explicit Forwarding(SerialDevice& inner) : inner_(inner) {}
    int open(const std::string& path, int baud, std::string& error) override {
        return inner_.open(path, baud, error);
    }
    bool writeByte(std::uint8_t byte) override { return inner_.writeByte(byte); }
    bool drain() override { return inner_.drain(); }
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override {
        return inner_.readByte(byte, timeoutMs);
    }
    void close() override { inner_.close(); }

private:
    SerialDevice& inner_;
};

} // namespace cd::test
