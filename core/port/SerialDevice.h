#pragma once

#include <cstdint>
#include <string>

namespace cd {

enum class ReadResult {
    Byte,     // one byte arrived
    TimedOut, // nothing arrived within the time-out
    Failed,   // the port is gone (hang-up, adapter pulled out) or the read failed
};

// Whether the line hands back what the port writes: a 2-wire adapter whose receiver stays on
// while it sends does, before the board's reply.
enum class EchoMode {
    Auto, // the bytes right after a frame that are exactly that frame are its echo; once seen,
          // the line is known to echo until the port closes
    On,   // every frame must come back, or the line is at fault
    Off,  // nothing comes back: whatever arrives is the board's
};

// How a port drives the line besides its speed and framing; applied at every open.
struct LineOptions {
    // The kernel's RS-485 mode: the driver raises RTS while it sends, for adapters whose
    // transmitter is switched by RTS rather than by the adapter itself. A driver that cannot do
    // it fails the open.
    bool rs485 = false;
    // With rs485: how long RTS is raised before the first bit and held after the last, for
    // transceivers that switch slowly.
    int rs485DelayBeforeMs = 0;
    int rs485DelayAfterMs = 0;
    EchoMode echo = EchoMode::Auto;
};

// "auto", "on", "off"; false for anything else.
bool ParseEchoMode(const std::string& text, EchoMode& mode);
const char* EchoModeName(EchoMode mode);

// The raw port underneath SerialLink. The real one is a POSIX tty; tests use a scripted device
// that records every byte and serves replies on a virtual clock.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens and configures the port exclusively. Returns a handle >= 0, or -1 with `error` set to
    // a reason a user can act on.
    virtual int open(const std::string& path, int baud, std::string& error) = 0;
    virtual bool writeByte(std::uint8_t byte) = 0;
    // Waits until what was written has left the port: a local port's output queue drained onto
    // the line, for a bounded time. False when the port failed meanwhile or did not drain within
    // the bound. A port without a queue of its own (a network connection, whose frames are
    // confirmed by confirmWritten()) has nothing to wait for.
    virtual bool drain() { return true; }
    // Waits up to `timeoutMs` for one byte.
    virtual ReadResult readByte(std::uint8_t& byte, int timeoutMs) = 0;
    // After the last write of a command: whether what was written can no longer be refused.
    // False with `error` when it was (a network server that said its port is in use only after
    // the open). Nothing is written after it; close() follows.
    virtual bool confirmWritten(std::string& error) {
        (void)error;
        return true;
    }
    // Whether confirmWritten() can still refuse what was written while the port is open: such a
    // port stays open between the commands of a list only where it confirms in band; otherwise
    // each frame's outcome is known only at its close.
    virtual bool refusesAfterWrite() const { return false; }
    // Whether the open port can confirm what was written so far without ending the connection
    // (a server that can be asked a question it answers in turn, after the bytes before it).
    virtual bool confirmsInBand() const { return false; }
    // Confirms what was written so far and keeps the port open for more. False with `error` as
    // confirmWritten() gives it. A port that cannot get its answer in band confirms as
    // confirmWritten() does, and confirmsInBand() is false from then on: nothing more is written
    // and close() follows.
    virtual bool confirmSoFar(std::string& error) { return confirmWritten(error); }
    virtual void close() = 0;
    // From the next open on. A port without such options ignores them.
    virtual void setLineOptions(const LineOptions& options) { (void)options; }
    // Whether the line echoes, as set by setLineOptions (the link above handles the echo).
    virtual EchoMode echoMode() const { return EchoMode::Auto; }
    // What the open port's driver said about how it drives the line (the RS-485 settings it
    // accepted, a low latency it granted or refused), for a user who asks (-v). Empty: nothing.
    virtual std::string lineReport() const { return {}; }
};

} // namespace cd
