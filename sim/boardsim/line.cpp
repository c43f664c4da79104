/*
 * Models transmission delay by stamping each byte with the time it finishes crossing. receive()
 * and send() put bytes on two independent queues through the shared queue(), and the take
 * functions release those whose time has come. next_deadline() tells the caller when to come back.
 */
#include "boardsim/line.hpp"

#include <algorithm>

namespace boardsim {

Line::Line(int baud) {
    // A baud of zero or less leaves byte_time_ at zero; 9600 gives 1,041,667 ns.
    if (baud > 0) {
        // Rounded to the nanosecond: 0.7 ns a byte at 9600 baud, a microsecond over 1,500 bytes.
        byte_time_ = Nanos((10'000'000'000LL + baud / 2) / baud);
    }
}

void Line::queue(std::deque<std::pair<Nanos, char>>& queue, Nanos& last, Nanos byte_time,
                 std::string_view bytes, Nanos now) {
    for (char byte : bytes) {
        // An idle side starts from now, a busy one from the end of its last byte: two bytes
        // written at 0 at 9600 baud finish at 1,041,667 and 2,083,334 ns.
        last = std::max(last, now) + byte_time;
        queue.emplace_back(last, byte);
    }
}

void Line::receive(std::string_view bytes, Nanos now) {
    queue(inbound_, inbound_end_, byte_time_, bytes, now);
}

std::deque<std::pair<Nanos, char>> Line::take_arrived(Nanos now) {
    std::deque<std::pair<Nanos, char>> arrived;
    // Stamps never decrease within a queue, so the first late byte ends the search.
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
    std::string sent;
    while (!outbound_.empty() && outbound_.front().first <= now) {
        sent += outbound_.front().second;
        outbound_.pop_front();
    }
    return sent;
}

std::optional<Nanos> Line::next_deadline() const {
    std::optional<Nanos> next;
    for (const auto* side : {&inbound_, &outbound_}) {
        if (!side->empty() && (!next || side->front().first < *next)) {
            next = side->front().first;
        }
    }
    return next;
}

} // namespace boardsim
