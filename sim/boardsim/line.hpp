#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace boardsim {

// Finer than the boards' milliseconds: at 9600 baud a byte takes 1.0417 ms, and rounding each
// byte to whole milliseconds would make a 256-board scan 4% off.
using Nanos = std::chrono::nanoseconds;

// The wire between the port and the boards at a given speed, 8N1: ten bit times per byte in
// either direction. A byte counts as arrived one byte time after the previous one finished,
// never earlier than it was written; replies leave at the same pace. At baud 0 the line is
// instant, as a pseudo-terminal is. Time goes in from outside, so no test has to sleep.
class Line {
public:
    explicit Line(int baud = 0);

    bool instant() const { return byte_time_ == Nanos::zero(); }
    // Nothing between the port and the boards: no pace, no echo, no latency.
    bool passthrough() const { return instant() && !echo_ && usb_latency_ == Nanos::zero(); }

    // The adapter hears itself: each byte the port writes comes back to it as it crosses the
    // wire, before any reply, as on a 2-wire adapter whose receiver stays on while it sends.
    void set_echo(bool echo) { echo_ = echo; }
    // A USB adapter's latency timer: what reaches the adapter goes on to the port only at the
    // next multiple of `latency` (zero: at once).
    void set_usb_latency(Nanos latency) { usb_latency_ = latency; }
    Nanos byte_time() const { return byte_time_; }

    // Bytes the port wrote, seen at `now`.
    void receive(std::string_view bytes, Nanos now);
    // The bytes that have crossed by `now`, in order, each with the time it arrived.
    std::deque<std::pair<Nanos, char>> take_arrived(Nanos now);
    // Bytes still on their way to the boards.
    std::size_t receiving() const { return inbound_.size(); }

    // Reply bytes ready to go at `now`.
    void send(std::string_view bytes, Nanos now);
    // The reply bytes (and the echo) that have reached the port by `now`.
    std::string take_sent(Nanos now);

    // When the next byte arrives on either side; nullopt while the wire is quiet.
    std::optional<Nanos> next_deadline() const;

private:
    static void queue(std::deque<std::pair<Nanos, char>>& queue, Nanos& last, Nanos byte_time,
                      std::string_view bytes, Nanos now);

    // When a byte that reached the adapter at `at` reaches the port.
    Nanos delivered(Nanos at) const;

    Nanos byte_time_{0};
    bool echo_ = false;
    Nanos usb_latency_{0};
    std::deque<std::pair<Nanos, char>> inbound_;
    std::deque<std::pair<Nanos, char>> outbound_;
    std::deque<std::pair<Nanos, char>> echoed_;
    // When the last byte queued on each side finishes; the next one starts no earlier.
    Nanos inbound_end_{0};
    Nanos outbound_end_{0};
};

} // namespace boardsim
