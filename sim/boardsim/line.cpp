/*
 * Models a serial wire as queues of bytes, each stamped with the time it finishes crossing.
 * receive() fills the queue toward the boards and, with echo on, copies the new bytes for the way
 * back; send() fills the reply queue; the take functions release what is due at the caller's
 * `now`. No clock is read here, so a caller can wait until next_deadline() and then take.
 */
#include "boardsim/line.hpp"

#include <algorithm>

namespace boardsim {

Line::Line(int baud) {
    if (baud > 0) {
        // Rounded to the nanosecond: 0.7 ns a byte at 9600 baud, a microsecond over 1,500 bytes.
        byte_time_ = Nanos((10'000'000'000LL + baud / 2) / baud);
    }
}

void Line::queue(std::deque<std::pair<Nanos, char>>& queue, Nanos& last, Nanos byte_time,
                 std::string_view bytes, Nanos now) {
    for (char byte : bytes) {
        // Three bytes written at 0 with 1 ms each finish at 1, 2 and 3 ms; one written at 10 ms,
        // after the line fell idle, finishes at 11 ms.
        last = std::max(last, now) + byte_time;
        queue.emplace_back(last, byte);
    }
}

void Line::receive(std::string_view bytes, Nanos now) {
    const std::size_t before = inbound_.size();
    queue(inbound_, inbound_end_, byte_time_, bytes, now);
    if (echo_) {
        echoed_.insert(echoed_.end(), inbound_.begin() + static_cast<std::ptrdiff_t>(before),
                       inbound_.end());
    }
}

Nanos Line::delivered(Nanos at) const {
    if (usb_latency_ <= Nanos::zero()) {
        return at;
    }
    // Rounds up to a multiple of the latency: with 16 ms, a byte from 17 ms goes on at 32 ms, one
    // from exactly 16 ms at once.
    const auto ticks = (at.count() + usb_latency_.count() - 1) / usb_latency_.count();
    return Nanos(ticks * usb_latency_.count());
}

std::deque<std::pair<Nanos, char>> Line::take_arrived(Nanos now) {
    std::deque<std::pair<Nanos, char>> arrived;
    while (!inbound_.empty() && inbound_.front().first <= now) {
        arrived.push_back(inbound_.front());
        inbound_.pop_front();
    }
    return arrived;
}

void Line::send(std::string_view bytes, Nanos now) {
    queue(outbound_, outbound_end_, byte_time_, bytes, now);
}

std::string Line::take_sent(Nanos now) {
    // The echo and the replies share the wire back, each byte in the order it crossed.
    std::string sent;
    for (;;) {
        auto* next = &outbound_;
        // On equal times the echo goes first.
        if (!echoed_.empty() &&
            (outbound_.empty() || echoed_.front().first <= outbound_.front().first)) {
            next = &echoed_;
        }
        if (next->empty() || delivered(next->front().first) > now) {
            return sent;
        }
        sent += next->front().second;
        next->pop_front();
    }
}

std::optional<Nanos> Line::next_deadline() const {
    std::optional<Nanos> next;
    if (!inbound_.empty()) {
        // The latency holds back only bytes bound for the port, so this time is taken as it is.
        next = inbound_.front().first;
    }
    for (const auto* side : {&outbound_, &echoed_}) {
        if (!side->empty() && (!next || delivered(side->front().first) < *next)) {
            next = delivered(side->front().first);
        }
    }
    return next;
}

} // namespace boardsim
