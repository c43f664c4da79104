// The Modbus server in-process against a gateway of the test's own: the exact answers, the
// commands each write becomes, and the bounds against hostile clients, on loopback.
#include "RawModbus.h"

#include "daemon/modbus/Server.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace cd::daemon;
using cd::test::RawModbus;
using namespace std::string_literals;

namespace {

constexpr int kPatienceMs = 30000;

class FakeGateway : public modbus::Gateway {
public:
    struct Taken {
        std::string bus;
        Job job;
    };
    Submitted submitJob(const std::string& bus, Job job) override {
        std::lock_guard lock(mutex_);
        if (bus != "line1" && bus != "line2")
            return Submitted::NoBus;
        if (full)
            return Submitted::Full;
        // As a bus that runs everything at once would.
        if (instant) {
            job.done(R"({"ok":true,"outcome":"ok"})");
            return Submitted::Queued;
        }
        taken_.push_back({bus, std::move(job)});
        changed_.notify_all();
        return Submitted::Queued;
    }
    std::optional<BoardSnapshot> boardSnapshot(const std::string& bus, int id) override {
        std::lock_guard lock(mutex_);
        const auto it = snapshots.find({bus, id});
        return it == snapshots.end() ? std::nullopt : std::optional(it->second);
    }
    // Waits until `count` jobs have come; how many came.
    std::size_t await(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                          [&] { return taken_.size() >= count; });
        return taken_.size();
    }
    std::size_t taken() {
        std::lock_guard lock(mutex_);
        return taken_.size();
    }
    std::string commandText(std::size_t i) {
        std::lock_guard lock(mutex_);
        return taken_.at(i).bus + ": " + taken_.at(i).job.command.commandText;
    }
    // Answers job `i` as its bus would, from another thread as the bus does.
    void finish(std::size_t i, const std::string& outcome) {
        std::function<void(const std::string&)> done;
        {
            std::lock_guard lock(mutex_);
            done = taken_.at(i).job.done;
        }
        std::thread([done, outcome] {
            done(R"({"ok":false,"outcome":")" + outcome + "\"}");
        }).join();
    }

    bool full = false;
    bool instant = false;
    std::map<std::pair<std::string, int>, BoardSnapshot> snapshots; // set before the server runs

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Taken> taken_;
};

Config ServerConfig() {
    Config config;
    for (const char* name : {"line1", "line2"}) {
        BusConfig bus;
        bus.name = name;
        bus.port = "/dev/null";
        config.buses.push_back(bus);
    }
    config.modbus.enabled = true;
    config.modbus.port = 0; // any free one
    config.modbus.idleSeconds = 2;
    return config;
}

class ModbusServerTest : public ::testing::Test {
protected:
    void start(const Config& config = ServerConfig()) {
        server = std::make_unique<modbus::Server>(config, gateway);
        server->start();
    }
    void TearDown() override {
        if (server)
            server->stop();
    }
    FakeGateway gateway;
    std::unique_ptr<modbus::Server> server;
};

// Each write is one command for one board, answered once its bus says it ran: board 00 and the
// IDs from F8 up too, which a unit ID per board could not reach.
TEST_F(ModbusServerTest, WritesBecomeCommandsAnsweredWhenTheyRan) {
    struct Row {
        const char* name;
        std::string request;
        const char* command;
        std::string answer;
    };
    const Row rows[] = {
        {"number", "\x00\x01\x00\x00\x00\x06\x01\x06\x00\x50\x00\x2A"s, "line1: number 05 42",
         "\x00\x01\x00\x00\x00\x06\x01\x06\x00\x50\x00\x2A"s},
        {"number as a write of one register",
         "\x00\x02\x00\x00\x00\x09\x01\x10\x00\x50\x00\x01\x02\x27\x0F"s, "line1: number 05 9999",
         "\x00\x02\x00\x00\x00\x06\x01\x10\x00\x50\x00\x01"s},
        {"timer", "\x00\x03\x00\x00\x00\x06\x01\x06\x00\x11\x04\xCE"s, "line1: timer 01 12:30",
         "\x00\x03\x00\x00\x00\x06\x01\x06\x00\x11\x04\xCE"s},
        {"clock in one write",
         "\x00\x04\x00\x00\x00\x0F\x01\x10\x0F\x82\x00\x04\x08\x00\x0C\x00\x1E\x00\x00\x00\x18"s,
         "line1: clock F8 12:30:00 24", "\x00\x04\x00\x00\x00\x06\x01\x10\x0F\x82\x00\x04"s},
        {"inc on board 00", "\x00\x05\x00\x00\x00\x06\x01\x05\x00\x00\xFF\x00"s, "line1: inc 00",
         "\x00\x05\x00\x00\x00\x06\x01\x05\x00\x00\xFF\x00"s},
        {"reset on board FF", "\x00\x06\x00\x00\x00\x06\x01\x05\x0F\xF4\xFF\x00"s,
         "line1: reset FF", "\x00\x06\x00\x00\x00\x06\x01\x05\x0F\xF4\xFF\x00"s},
        {"start as a write of one coil",
         "\x00\x07\x00\x00\x00\x08\x01\x0F\x00\x25\x00\x01\x01\x01"s, "line1: start 02",
         "\x00\x07\x00\x00\x00\x06\x01\x0F\x00\x25\x00\x01"s},
        {"set-clock on the second unit", "\x00\x08\x00\x00\x00\x06\x02\x05\x00\x37\xFF\x00"s,
         "line2: set-clock 03", "\x00\x08\x00\x00\x00\x06\x02\x05\x00\x37\xFF\x00"s},
        {"status", "\x00\x09\x00\x00\x00\x06\x01\x05\x00\x58\xFF\x00"s, "line1: status 05",
         "\x00\x09\x00\x00\x00\x06\x01\x05\x00\x58\xFF\x00"s},
    };
    start();
    RawModbus client(server->port());
    ASSERT_TRUE(client.connected());
    std::size_t jobs = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client.send(row.request));
        ASSERT_EQ(gateway.await(jobs + 1), jobs + 1);
        EXPECT_EQ(gateway.commandText(jobs), row.command);
        // Nothing is answered before the bus says the command ran.
        EXPECT_EQ(client.receive(100), "");
        gateway.finish(jobs, "ok");
        EXPECT_EQ(client.receive(), row.answer);
        ++jobs;
    }
}

// What the map cannot take is answered at once, and nothing reaches a bus.
TEST_F(ModbusServerTest, WhatTheMapCannotTakeIsAnsweredAtOnce) {
    struct Row {
        const char* name;
        std::string request;
        std::string answer;
    };
    const Row rows[] = {
        {"number above 9999", "\x00\x01\x00\x00\x00\x06\x01\x06\x00\x50\x27\x10"s,
         "\x00\x01\x00\x00\x00\x03\x01\x86\x03"s},
        {"timer minutes above 59", "\x00\x02\x00\x00\x00\x06\x01\x06\x00\x51\x04\xEC"s,
         "\x00\x02\x00\x00\x00\x03\x01\x86\x03"s},
        {"timer hours above 23", "\x00\x03\x00\x00\x00\x06\x01\x06\x00\x51\x09\x38"s,
         "\x00\x03\x00\x00\x00\x03\x01\x86\x03"s},
        {"clock format neither 12 nor 24",
         "\x00\x04\x00\x00\x00\x0F\x01\x10\x00\x52\x00\x04\x08\x00\x0C\x00\x1E\x00\x00\x00\x0D"s,
         "\x00\x04\x00\x00\x00\x03\x01\x90\x03"s},
        {"half of the clock",
         "\x00\x05\x00\x00\x00\x0B\x01\x10\x00\x52\x00\x02\x04\x00\x0C\x00\x1E"s,
         "\x00\x05\x00\x00\x00\x03\x01\x90\x02"s},
        {"a register no command has", "\x00\x06\x00\x00\x00\x06\x01\x06\x00\x57\x00\x01"s,
         "\x00\x06\x00\x00\x00\x03\x01\x86\x02"s},
        {"radio settings not allowed", "\x00\x07\x00\x00\x00\x06\x01\x06\x00\x58\x03\x93"s,
         "\x00\x07\x00\x00\x00\x03\x01\x86\x02"s},
        {"beyond board FF", "\x00\x08\x00\x00\x00\x06\x01\x06\x10\x00\x00\x01"s,
         "\x00\x08\x00\x00\x00\x03\x01\x86\x02"s},
        {"a coil neither on nor off", "\x00\x09\x00\x00\x00\x06\x01\x05\x00\x50\x12\x34"s,
         "\x00\x09\x00\x00\x00\x03\x01\x85\x03"s},
        {"two coils at once", "\x00\x0A\x00\x00\x00\x08\x01\x0F\x00\x50\x00\x02\x01\x03"s,
         "\x00\x0A\x00\x00\x00\x03\x01\x8F\x03"s},
        {"a byte count that disagrees",
         "\x00\x0B\x00\x00\x00\x09\x01\x10\x00\x50\x00\x01\x04\x00\x2A"s,
         "\x00\x0B\x00\x00\x00\x03\x01\x90\x03"s},
        {"a unit without a bus", "\x00\x0C\x00\x00\x00\x06\x09\x06\x00\x50\x00\x2A"s,
         "\x00\x0C\x00\x00\x00\x03\x09\x86\x0A"s},
        {"a function the gateway lacks", "\x00\x0D\x00\x00\x00\x02\x01\x11"s,
         "\x00\x0D\x00\x00\x00\x03\x01\x91\x01"s},
        {"reading more than 125 registers", "\x00\x0E\x00\x00\x00\x06\x01\x03\x00\x00\x00\x7E"s,
         "\x00\x0E\x00\x00\x00\x03\x01\x83\x03"s},
        {"reading past the table", "\x00\x0F\x00\x00\x00\x06\x01\x04\x0F\xFF\x00\x02"s,
         "\x00\x0F\x00\x00\x00\x03\x01\x84\x02"s},
        {"a coil written 0 does nothing", "\x00\x10\x00\x00\x00\x06\x01\x05\x00\x50\x00\x00"s,
         "\x00\x10\x00\x00\x00\x06\x01\x05\x00\x50\x00\x00"s},
    };
    start();
    RawModbus client(server->port());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(client.ask(row.request), row.answer);
    }
    EXPECT_EQ(gateway.taken(), 0u);
}

// Counts out of range are answered at once: answered by the library they would cost every client
// its pause of half a second each.
TEST_F(ModbusServerTest, ACountOutOfRangeHoldsUpNobody) {
    start();
    RawModbus client(server->port());
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& pdu : {"\x01\x00\x00\x07\xD1"s, "\x02\x00\x00\x00\x00"s,
                                   "\x03\x00\x00\x00\x7E"s, "\x04\x00\x00\xFF\xFF"s}) {
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(static_cast<int>(pdu[0]));
            EXPECT_EQ(client.ask("\x00\x01\x00\x00\x00\x06\x01"s + pdu),
                      "\x00\x01\x00\x00\x00\x03\x01"s + static_cast<char>(pdu[0] | 0x80) + "\x03"s);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A bus's outcome as the gateway exception a PLC knows.
TEST_F(ModbusServerTest, OutcomesAreTheGatewayExceptions) {
    const std::pair<const char*, std::string> rows[] = {
        {"no-reply", "\x00\x01\x00\x00\x00\x03\x01\x85\x0B"s},
        {"port", "\x00\x01\x00\x00\x00\x03\x01\x85\x0A"s},
        {"bad-reply", "\x00\x01\x00\x00\x00\x03\x01\x85\x04"s},
        {"cancelled", "\x00\x01\x00\x00\x00\x03\x01\x85\x0A"s},
        {"refused", "\x00\x01\x00\x00\x00\x03\x01\x85\x01"s},
    };
    start();
    RawModbus client(server->port());
    std::size_t jobs = 0;
    for (const auto& [outcome, answer] : rows) {
        SCOPED_TRACE(outcome);
        ASSERT_TRUE(client.send("\x00\x01\x00\x00\x00\x06\x01\x05\x00\x58\xFF\x00"s));
        ASSERT_EQ(gateway.await(jobs + 1), jobs + 1);
        gateway.finish(jobs++, outcome);
        EXPECT_EQ(client.receive(), answer);
    }
    gateway.full = true;
    EXPECT_EQ(client.ask("\x00\x02\x00\x00\x00\x06\x01\x05\x00\x58\xFF\x00"s),
              "\x00\x02\x00\x00\x00\x03\x01\x85\x06"s);
}

// A read is answered from what the bus last heard, also while a write to the same board waits
// on the line; a holding register reads back what was last written through it.
TEST_F(ModbusServerTest, ReadsNeverWaitOnTheLine) {
    BoardSnapshot heard;
    heard.answering = true;
    heard.count = "0.42";
    heard.brightness = "75%";
    heard.lastSeen = std::chrono::steady_clock::now() - std::chrono::seconds(3);
    heard.lastOutcome = "no-reply";
    gateway.snapshots[{"line1", 5}] = heard;
    BoardSnapshot silent;
    silent.lastOutcome = "no-reply";
    gateway.snapshots[{"line1", 6}] = silent;
    start();
    RawModbus writer(server->port());
    ASSERT_TRUE(writer.send("\x00\x01\x00\x00\x00\x06\x01\x06\x00\x50\x00\x2A"s));
    ASSERT_EQ(gateway.await(1), 1u);

    RawModbus reader(server->port());
    // Board 05's five input registers, and board 06 that never answered.
    EXPECT_EQ(reader.ask("\x00\x07\x00\x00\x00\x06\x01\x04\x00\x50\x00\x05"s, 2000),
              "\x00\x07\x00\x00\x00\x0D\x01\x04\x0A\x00\x2A\x00\x4B\x00\x01\x00\x03\x00\x02"s);
    EXPECT_EQ(reader.ask("\x00\x08\x00\x00\x00\x06\x01\x04\x00\x60\x00\x05"s, 2000),
              "\x00\x08\x00\x00\x00\x0D\x01\x04\x0A\xFF\xFF\xFF\xFF\x00\x00\xFF\xFF\x00\x02"s);
    // A board nothing was heard of.
    EXPECT_EQ(reader.ask("\x00\x09\x00\x00\x00\x06\x02\x04\x00\x50\x00\x05"s, 2000),
              "\x00\x09\x00\x00\x00\x0D\x02\x04\x0A\xFF\xFF\xFF\xFF\x00\x00\xFF\xFF\x00\x00"s);
    // The number is not written until the bus says it ran, and not at all when it failed.
    EXPECT_EQ(reader.ask("\x00\x0A\x00\x00\x00\x06\x01\x03\x00\x50\x00\x01"s, 2000),
              "\x00\x0A\x00\x00\x00\x05\x01\x03\x02\x00\x00"s);
    gateway.finish(0, "ok");
    EXPECT_EQ(writer.receive(), "\x00\x01\x00\x00\x00\x06\x01\x06\x00\x50\x00\x2A"s);
    EXPECT_EQ(reader.ask("\x00\x0B\x00\x00\x00\x06\x01\x03\x00\x50\x00\x01"s, 2000),
              "\x00\x0B\x00\x00\x00\x05\x01\x03\x02\x00\x2A"s);
    ASSERT_TRUE(writer.send("\x00\x02\x00\x00\x00\x06\x01\x06\x00\x50\x00\x07"s));
    ASSERT_EQ(gateway.await(2), 2u);
    gateway.finish(1, "no-reply");
    EXPECT_EQ(writer.receive(), "\x00\x02\x00\x00\x00\x03\x01\x86\x0B"s);
    EXPECT_EQ(reader.ask("\x00\x0C\x00\x00\x00\x06\x01\x03\x00\x50\x00\x01"s, 2000),
              "\x00\x0C\x00\x00\x00\x05\x01\x03\x02\x00\x2A"s);
    // A coil fires once: it reads 0 after its command ran.
    ASSERT_TRUE(writer.send("\x00\x03\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s));
    ASSERT_EQ(gateway.await(3), 3u);
    gateway.finish(2, "ok");
    EXPECT_EQ(writer.receive(), "\x00\x03\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s);
    EXPECT_EQ(reader.ask("\x00\x0D\x00\x00\x00\x06\x01\x01\x00\x50\x00\x01"s, 2000),
              "\x00\x0D\x00\x00\x00\x04\x01\x01\x01\x00"s);
}

// A client that sends its requests without waiting gets them run one at a time, in order, each
// answered with its own transaction.
TEST_F(ModbusServerTest, OneClientsRequestsRunInOrder) {
    start();
    RawModbus client(server->port());
    ASSERT_TRUE(client.send("\x00\x11\x00\x00\x00\x06\x01\x06\x00\x50\x00\x01"s
                            "\x00\x12\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s
                            "\x00\x13\x00\x00\x00\x06\x01\x04\x00\x50\x00\x01"s));
    ASSERT_EQ(gateway.await(1), 1u);
    EXPECT_EQ(client.receive(200), "");
    EXPECT_EQ(gateway.taken(), 1u);
    gateway.finish(0, "ok");
    EXPECT_EQ(client.receive(), "\x00\x11\x00\x00\x00\x06\x01\x06\x00\x50\x00\x01"s);
    ASSERT_EQ(gateway.await(2), 2u);
    EXPECT_EQ(gateway.commandText(1), "line1: inc 05");
    gateway.finish(1, "ok");
    EXPECT_EQ(client.receive(), "\x00\x12\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s);
    EXPECT_EQ(client.receive(), "\x00\x13\x00\x00\x00\x05\x01\x04\x02\xFF\xFF"s);
}

// Requests of every function and size with random contents, each with a header that frames it:
// each gets its own answer or exception, never a crash nor a lost client.
TEST_F(ModbusServerTest, RandomRequestsAreEachAnswered) {
    gateway.instant = true;
    start();
    RawModbus client(server->port());
    std::uint32_t state = 12345; // the same requests on every run
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    };
    const int functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 0x17, 0x2B, 0x80, 0};
    for (int i = 0; i < 2000; ++i) {
        const int function = i % 3 == 0 ? next() % 256 : functions[next() % 12];
        const int unit = (next() % 3 == 0) ? 9 : 1 + next() % 2;
        std::string pdu(1, static_cast<char>(function));
        const int size = next() % 3 == 0 ? 4 : next() % 40;
        for (int b = 0; b < size; ++b)
            pdu += static_cast<char>(b < 2 ? next() % 0x11 : next() % 256);
        const std::string request =
            std::string{static_cast<char>(i >> 8),         static_cast<char>(i),   0, 0, 0,
                        static_cast<char>(pdu.size() + 1), static_cast<char>(unit)} +
            pdu;
        const std::string answer = client.ask(request, 5000);
        ASSERT_GE(answer.size(), 9u) << "request " << i;
        EXPECT_EQ(answer.substr(0, 4), request.substr(0, 4)) << "request " << i;
        EXPECT_EQ(answer[6], request[6]) << "request " << i;
        EXPECT_EQ(static_cast<unsigned char>(answer[7]) & 0x7F, function & 0x7F) << "request " << i;
    }
    RawModbus other(server->port());
    EXPECT_EQ(other.ask("\x00\x01\x00\x00\x00\x06\x01\x04\x00\x50\x00\x01"s),
              "\x00\x01\x00\x00\x00\x05\x01\x04\x02\xFF\xFF"s);
}

int Connected(const modbus::Server& server, std::size_t count) {
    for (int i = 0; i < kPatienceMs / 20 && server.clients() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return static_cast<int>(server.clients());
}

const std::string kRead = "\x00\x2A\x00\x00\x00\x06\x01\x04\x00\x50\x00\x01"s;
const std::string kReadAnswer = "\x00\x2A\x00\x00\x00\x05\x01\x04\x02\xFF\xFF"s;

// Hostile clients cost only their own connection: each is closed within the bounds, and a
// client connected before them is served all along.
TEST_F(ModbusServerTest, HostileClientsAreClosedAndOthersStillServed) {
    start(); // idle time-out 2 s
    RawModbus good(server->port());
    ASSERT_EQ(good.ask(kRead), kReadAnswer);
    struct Row {
        const char* name;
        std::string bytes;
        bool atOnce; // else at the idle time-out
    };
    const Row rows[] = {
        {"garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"a protocol other than Modbus", "\x00\x01\x00\x07\x00\x06\x01\x04\x00\x50\x00\x01"s, true},
        {"a length above the largest request", "\x00\x01\x00\x00\x01\x00\x01\x03"s, true},
        {"a header announcing bytes never sent", "\x00\x01\x00\x00\x00\xC8\x01\x10\x00\x50"s,
         false},
        {"nothing at all", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawModbus bad(server->port());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(row.bytes.empty() || bad.send(row.bytes));
        bool closed = false;
        for (int i = 0; i < kPatienceMs / 200 && !closed; ++i) {
            EXPECT_EQ(good.ask(kRead, 5000), kReadAnswer);
            closed = bad.closedByServer(200);
        }
        EXPECT_TRUE(closed);
        const auto took = std::chrono::steady_clock::now() - started;
        if (row.atOnce)
            EXPECT_LT(took, std::chrono::milliseconds(kPatienceMs / 2));
        else
            EXPECT_GE(took, std::chrono::milliseconds(1500));
    }
}

// A client that drips a request byte by byte, never finishing it within the idle time-out, is
// closed as an idle one is; a client connected before is served meanwhile.
TEST_F(ModbusServerTest, ADripIsClosedAtTheIdleTimeOut) {
    start(); // idle time-out 2 s
    RawModbus good(server->port());
    RawModbus drip(server->port());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(drip.send("\x00\x01\x00\x00\x00\xC8\x01\x10"s));
    bool closed = false;
    for (int i = 0; i < kPatienceMs / 100 && !closed; ++i) {
        drip.send("\x00"s);
        EXPECT_EQ(good.ask(kRead, 5000), kReadAnswer);
        closed = drip.closedByServer(100);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

// A thousand connections: the first fifteen beside the good client are served, the rest closed
// at once; the good client never notices, and the places come free as the crowd leaves.
TEST_F(ModbusServerTest, AThousandConnectionsAreBounded) {
    // Enough descriptors for a thousand clients on this side as well as the server's.
    const int crowd = cd::test::RoomForClients(1000);

    Config config = ServerConfig();
    config.modbus.idleSeconds = 600;
    start(config);
    RawModbus good(server->port());
    ASSERT_EQ(good.ask(kRead), kReadAnswer);
    std::vector<std::unique_ptr<RawModbus>> many;
    for (int i = 0; i < crowd; ++i)
        many.push_back(std::make_unique<RawModbus>(server->port()));
    EXPECT_EQ(good.ask(kRead, 5000), kReadAnswer);
    EXPECT_EQ(Connected(*server, 16), 16);
    // Those refused are closed as the server takes them from the backlog, which a loaded
    // machine may not have emptied yet.
    std::vector<RawModbus*> kept;
    for (auto& c : many)
        kept.push_back(c.get());
    for (int round = 0; round < kPatienceMs / 100 && kept.size() > 15; ++round) {
        std::vector<RawModbus*> open;
        for (RawModbus* c : kept)
            if (!c->closedByServer(0))
                open.push_back(c);
        kept.swap(open);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(kept.size(), 15u);
    for (RawModbus* c : kept)
        EXPECT_EQ(c->ask(kRead, 5000), kReadAnswer);
    many.clear();
    EXPECT_EQ(Connected(*server, 1), 1);
    RawModbus after(server->port());
    EXPECT_EQ(after.ask(kRead, 5000), kReadAnswer);
    EXPECT_EQ(good.ask(kRead, 5000), kReadAnswer);
}

int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count - 3; // ".", ".." and the directory's own
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Out of descriptors, the clients waiting to be taken stay waiting: the server pauses its
// listening instead of spinning on it, serves the clients it has, and takes the waiting ones
// once descriptors are free again.
TEST_F(ModbusServerTest, OutOfDescriptorsTheServerWaitsWithoutSpinning) {
    start();
    RawModbus good(server->port());
    ASSERT_EQ(good.ask(kRead), kReadAnswer);
    std::vector<std::unique_ptr<RawModbus>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::make_unique<RawModbus>(server->port()));
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const double cpu = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = CpuSeconds() - cpu;
    EXPECT_EQ(good.ask(kRead, 5000), kReadAnswer);
    setrlimit(RLIMIT_NOFILE, &before);
    // A spinning loop takes a core's second in this second.
    EXPECT_LT(used, 0.5);
    for (auto& c : waiting)
        EXPECT_EQ(c->ask(kRead, 5000), kReadAnswer);
}

TEST_F(ModbusServerTest, OnlyTheAllowListsClientsAreServed) {
    Config config = ServerConfig();
    config.modbus.allow = {"10.0.0.0/8", "::1"};
    start(config);
    RawModbus stranger(server->port());
    EXPECT_TRUE(stranger.closedByServer(kPatienceMs));

    config.modbus.allow = {"127.0.0.0/8"};
    server->stop();
    start(config);
    RawModbus known(server->port());
    EXPECT_EQ(known.ask("\x00\x01\x00\x00\x00\x06\x01\x04\x00\x50\x00\x01"s),
              "\x00\x01\x00\x00\x00\x05\x01\x04\x02\xFF\xFF"s);
}

// The addresses and networks of the allow list, both kinds of socket.
TEST(ModbusClientNetworks, MatchAsWritten) {
    const auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    };
    const auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return a;
    };
    struct Row {
        const char* network;
        bool parses;
        const char* inside;
        const char* outside;
    };
    const Row rows[] = {
        {"192.168.10.7", true, "192.168.10.7", "192.168.10.8"},
        {"192.168.10.0/24", true, "192.168.10.200", "192.168.11.1"},
        {"0.0.0.0/0", true, "8.8.8.8", nullptr},
        {"fd00::/8", true, "fd12::1", "fe80::1"},
        {"::1", true, "::1", "::2"},
        {"192.168.10.0/33", false, nullptr, nullptr},
        {"192.168.10.0/", false, nullptr, nullptr},
        {"example.com", false, nullptr, nullptr},
        {"10.0.0.0/-1", false, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.network);
        const auto network = modbus::ParseClientNetwork(row.network);
        ASSERT_EQ(network.has_value(), row.parses);
        if (!network)
            continue;
        const bool six = std::string(row.inside).find(':') != std::string::npos;
        for (const auto& [text, expected] :
             {std::pair{row.inside, true}, std::pair{row.outside, false}}) {
            if (!text)
                continue;
            if (six) {
                const sockaddr_in6 a = v6(text);
                EXPECT_EQ(modbus::Allowed({*network}, reinterpret_cast<const sockaddr*>(&a)),
                          expected)
                    << text;
            } else {
                const sockaddr_in a = v4(text);
                EXPECT_EQ(modbus::Allowed({*network}, reinterpret_cast<const sockaddr*>(&a)),
                          expected)
                    << text;
                // The same client on a dual-stack socket.
                const std::string mapped = std::string("::ffff:") + text;
                const sockaddr_in6 m = v6(mapped.c_str());
                EXPECT_EQ(modbus::Allowed({*network}, reinterpret_cast<const sockaddr*>(&m)),
                          expected)
                    << mapped;
            }
        }
    }
}

} // namespace
