// The simulated wire: when each byte arrives and leaves, with time passed in.

#include "boardsim/bus.hpp"
#include "boardsim/line.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace boardsim {
namespace {

using namespace std::chrono_literals;

// Arrival times in microseconds, rounded down, for readable expectations.
std::vector<long long> arrival_micros(Line& line, Nanos now) {
    std::vector<long long> times;
    for (const auto& [at, byte] : line.take_arrived(now)) {
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(at).count());
    }
    return times;
}

TEST(Line, ByteTimeIsTenBitTimes) {
    EXPECT_EQ(Line(9600).byte_time(), 1'041'667ns);
    EXPECT_EQ(Line(115200).byte_time(), 86'806ns);
    EXPECT_EQ(Line(50).byte_time(), 200ms);
    EXPECT_TRUE(Line(0).instant());
    EXPECT_FALSE(Line(9600).instant());
}

struct ArrivalCase {
    const char* name;
    // Writes: at which microsecond, how many bytes.
    std::vector<std::pair<long long, int>> writes;
    std::vector<long long> arrivals;
    friend void PrintTo(const ArrivalCase& row, std::ostream* os) { *os << row.name; }
};

class LineArrivals : public testing::TestWithParam<ArrivalCase> {};

TEST_P(LineArrivals, At9600Baud) {
    Line line(9600);
    for (const auto& [at, count] : GetParam().writes) {
        line.receive(std::string(static_cast<std::size_t>(count), 'x'),
                     std::chrono::microseconds(at));
    }
    EXPECT_EQ(arrival_micros(line, 10s), GetParam().arrivals);
    EXPECT_EQ(line.receiving(), 0u);
    EXPECT_EQ(line.next_deadline(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    , LineArrivals,
    testing::Values(
        // Even the first byte takes its own time on the wire.
        ArrivalCase{"one_byte", {{1000, 1}}, {2041}},
        ArrivalCase{"back_to_back", {{0, 3}}, {1041, 2083, 3125}},
        // Written while the earlier bytes are still crossing: they queue behind.
        ArrivalCase{"written_during_a_frame", {{0, 2}, {500, 2}}, {1041, 2083, 3125, 4166}},
        // Written after a pause: counted from the write, never from the earlier bytes.
        ArrivalCase{"written_after_a_pause", {{0, 1}, {50000, 1}}, {1041, 51041}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Line, AByteArrivesOnlyWhenDue) {
    Line line(9600);
    line.receive("<ID05><QA>12<E>", 0ns);
    EXPECT_EQ(line.next_deadline(), 1'041'667ns);
    EXPECT_TRUE(line.take_arrived(1'041'666ns).empty());
    EXPECT_EQ(line.take_arrived(1'041'667ns).size(), 1u);
    // The whole 15-byte status query takes 15.6 ms.
    EXPECT_EQ(line.take_arrived(15'625'000ns).size(), 13u);
    EXPECT_EQ(line.receiving(), 1u);
    EXPECT_EQ(line.take_arrived(15'625'005ns).back().second, '>');
}

TEST(Line, RepliesLeaveAtTheSamePace) {
    Line line(9600);
    const Nanos byte = line.byte_time();
    line.send("STA000A,05", 20ms);
    EXPECT_EQ(line.take_sent(20ms + byte - 1ns), "");
    EXPECT_EQ(line.take_sent(20ms + byte), "S");
    EXPECT_EQ(line.take_sent(20ms + 4 * byte), "TA0");
    // A second reply queues behind the first instead of overtaking it.
    line.send("ACK05", 25ms);
    EXPECT_EQ(line.take_sent(20ms + 10 * byte - 1ns), "00A,0");
    EXPECT_EQ(line.take_sent(20ms + 10 * byte), "5");
    EXPECT_EQ(line.next_deadline(), 20ms + 11 * byte);
    EXPECT_EQ(line.take_sent(20ms + 15 * byte), "ACK05");
    EXPECT_EQ(line.next_deadline(), std::nullopt);
}

TEST(Line, AtBaudZeroBytesCrossAtOnce) {
    Line line(0);
    line.receive("ab", 7ms);
    EXPECT_EQ(line.take_arrived(7ms).size(), 2u);
    line.send("cd", 7ms);
    EXPECT_EQ(line.take_sent(7ms), "cd");
}

TEST(Line, AnEchoComesBackAsEachByteCrossesAndBeforeTheReply) {
    Line line(9600);
    line.set_echo(true);
    EXPECT_FALSE(line.passthrough());
    const Nanos byte = line.byte_time();
    line.receive("<ID05>", 0ns);
    EXPECT_EQ(line.take_sent(byte - 1ns), "");
    EXPECT_EQ(line.next_deadline(), byte);
    EXPECT_EQ(line.take_sent(byte), "<");
    // The boards see the same bytes at the same times.
    EXPECT_EQ(line.take_arrived(3 * byte).size(), 3u);
    // A reply sent once the frame is in comes after the whole echo.
    line.send("ACK05", 6 * byte);
    EXPECT_EQ(line.take_sent(6 * byte), "ID05>");
    EXPECT_EQ(line.take_sent(11 * byte), "ACK05");
    // Without the echo nothing of the frame comes back.
    Line plain(9600);
    plain.receive("<ID05>", 0ns);
    EXPECT_EQ(plain.take_sent(1s), "");
    // On an instant line the echo is there at once.
    Line instant(0);
    instant.set_echo(true);
    instant.receive("+++", 5ms);
    EXPECT_EQ(instant.take_sent(5ms), "+++");
}

TEST(Line, UsbLatencyHandsBytesOnInBurstsOnItsTicks) {
    Line line(9600);
    line.set_usb_latency(16ms);
    const Nanos byte = line.byte_time();
    line.send("STA000A,05", 20ms);
    // The reply crosses in 10.4 ms, from 20 ms on: its bytes wait for the ticks at 32 and 48 ms.
    EXPECT_EQ(line.next_deadline(), 32ms);
    EXPECT_EQ(line.take_sent(32ms - 1ns), "");
    EXPECT_EQ(line.take_sent(32ms), "STA000A,05");
    EXPECT_EQ(line.take_sent(48ms), "");
    line.send("ACK05", 40ms);
    EXPECT_EQ(line.next_deadline(), 48ms);
    EXPECT_EQ(line.take_sent(40ms + 5 * byte), "");
    EXPECT_EQ(line.take_sent(48ms), "ACK05");
}

TEST(Turnaround, AFixedTimeDelaysTheFirstReplyByte) {
    BusConfig config;
    config.turnaround_min = config.turnaround_max = 30ms;
    Bus bus(config);
    bus.feed("<ID05><QA>12<E>", 100ms);
    EXPECT_EQ(bus.take_output(129ms), "");
    EXPECT_EQ(bus.next_deadline(), 130ms);
    EXPECT_EQ(bus.take_output(130ms), "STA000A,05");
}

TEST(Turnaround, ARangeDrawsEachWaitWithinIt) {
    BusConfig config;
    config.turnaround_min = 5ms;
    config.turnaround_max = 50ms;
    Bus bus(config);
    std::set<Millis::rep> waits;
    Millis now{0};
    for (int i = 0; i < 40; ++i) {
        now += 1000ms;
        bus.feed("<ID05><QA>12<E>", now);
        const auto due = bus.next_deadline();
        ASSERT_TRUE(due);
        EXPECT_GE(*due - now, 5ms);
        EXPECT_LE(*due - now, 50ms);
        waits.insert((*due - now).count());
        EXPECT_EQ(bus.take_output(now + 50ms), "STA000A,05");
    }
    EXPECT_GT(waits.size(), 10u) << "the waits hardly vary";
}

} // namespace
} // namespace boardsim
