// counterd's Modbus face with real clients started by the tests: mbpoll and pymodbus (Debian's)
// against counterd, boardsim behind it and a mosquitto beside, all on loopback.
#include "RawModbus.h"
#include "ServiceFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/file.h>

using namespace cd::test;
using Json = nlohmann::json;
using namespace std::string_literals;

namespace {

const bool kLibraryReady = (mosquitto_lib_init(), true);

int OpenDescriptors(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count - 2;
}

class ModbusServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kLibraryReady); }

    // counterd with the Modbus server on a free loopback port; another port when a test beside
    // took that one first.
    void startDaemon(Broker& broker, const std::string& busPort, const std::string& extra = "") {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = FreeLoopbackPort();
            WriteText(folder.file("counterd.conf"),
                      "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                          "\n[bus line1]\nport = " + busPort +
                          "\n[modbus]\nlisten = 127.0.0.1:" + std::to_string(port) + "\n" + extra);
            daemon.start(COUNTERD_PATH, {"--config", folder.file("counterd.conf")},
                         folder.file("counterd.log"));
            if (Eventually([&] { return Accepts(port) || !daemon.running(); }) && daemon.running())
                return;
        }
        FAIL() << daemon.log();
    }
    // The daemon says "online" on its status topic (PREFIX/status, or its own under the prefix)
    // once it is connected and subscribed; `client` subscribed to the whole prefix.
    bool online(Client& client) {
        return Eventually([&] {
            for (const auto& m : client.messages())
                if (m.topic.size() >= 7 && m.topic.compare(m.topic.size() - 7, 7, "/status") == 0 &&
                    m.payload == "online")
                    return true;
            return false;
        });
    }
    Finished mbpoll(std::vector<std::string> args) {
        std::vector<std::string> all = {"-m", "tcp", "-p", std::to_string(port), "-0", "-1"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/mbpoll", all);
    }
    // One JSON line per action of tests/daemon/modbus_client.py.
    std::vector<Json> pymodbus(int unit, const std::vector<std::string>& actions) {
        std::vector<std::string> args = {SOURCE_DIR "/tests/daemon/modbus_client.py",
                                         std::to_string(port), std::to_string(unit)};
        args.insert(args.end(), actions.begin(), actions.end());
        const Finished f = RunProgram("/usr/bin/python3", args);
        std::vector<Json> lines;
        std::istringstream in(f.out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line, nullptr, false));
        EXPECT_EQ(f.exitCode, 0) << f.out << f.err;
        return lines;
    }

    PortableTempFolder folder{"counterd-modbus"};
    Program daemon;
    int port = -1;
};

TEST_F(ModbusServiceTest, MbpollWritesANumberAndBoardsimShowsTheFrame) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-05"});
    startDaemon(broker, sim.tty());

    const Finished checked =
        RunProgram(COUNTERD_PATH, {"--config", folder.file("counterd.conf"), "--check-config"});
    EXPECT_EQ(checked.out,
              "configuration OK: 1 bus, broker 127.0.0.1:" + std::to_string(broker.port()) +
                  ", modbus 127.0.0.1:" + std::to_string(port) + "\n");

    // Board 05's number: holding register 5 x 16 on unit 1, the first bus.
    const Finished written = mbpoll({"-a", "1", "-t", "4", "-r", "80", "127.0.0.1", "42"});
    EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
    EXPECT_NE(written.out.find("Written 1 references"), std::string::npos) << written.out;
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"05 DA  count 0042"});

    // A number the boards cannot show is refused before the line, as 0x03.
    const Finished refused = mbpoll({"-a", "1", "-t", "4", "-r", "80", "127.0.0.1", "10000"});
    EXPECT_NE(refused.err.find("Illegal data value"), std::string::npos)
        << refused.out << refused.err;
    EXPECT_NE(refused.exitCode, 0);
    // The clock as one write of its four registers.
    const Finished clock =
        mbpoll({"-a", "1", "-t", "4", "-r", "82", "127.0.0.1", "7", "5", "9", "12"});
    EXPECT_EQ(clock.exitCode, 0) << clock.out << clock.err;
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"05 CL  clock 07:05:09 12h"});
}

TEST_F(ModbusServiceTest, PymodbusWritesCoilsAndReadsTheInputRegistersAfterAStatusPoll) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-05"});
    startDaemon(broker, sim.tty());

    // inc twice, then the status coil; the input registers as that status told them.
    const auto lines = pymodbus(1, {"input:0x50:5", "coil:0x50:1", "coil:0x50:1", "coil:0x50:0",
                                    "coil:0x58:1", "input:0x50:5"});
    ASSERT_EQ(lines.size(), 6u);
    for (const Json& line : lines)
        EXPECT_TRUE(line["exception"].is_null()) << line;
    // Nothing known before: count, brightness and seen unknown, no outcome yet.
    EXPECT_EQ(lines[0]["registers"], Json::parse("[65535, 65535, 0, 65535, 0]"));
    const Json registers = lines[5]["registers"];
    ASSERT_EQ(registers.size(), 5u) << lines[5];
    EXPECT_EQ(registers[0], 2);   // count
    EXPECT_EQ(registers[1], 100); // brightness, %
    EXPECT_EQ(registers[2], 1);   // answering
    EXPECT_LE(registers[3], 5);   // seconds since seen
    EXPECT_EQ(registers[4], 1);   // last outcome: ok
    EXPECT_EQ(FrameLines(sim), (std::vector<std::string>{"05 IN  count 0001", "05 IN  count 0002",
                                                         "05 QA  status -> STA002A,05"}));
}

// A write to a board that never answers waits for the whole exchange (its five attempts of up
// to 2 s each), then says 0x0B: far beyond a client's usual second, which the client is told.
TEST_F(ModbusServiceTest, ASilentBoardIs0x0BWithinItsReplysBounds) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "01-05"});
    startDaemon(broker, sim.tty());

    const auto lines = pymodbus(1, {"coil:0x78:1", "input:0x70:5"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["exception"], 0x0B) << lines[0];
    EXPECT_GE(lines[0]["seconds"].get<double>(), 10.0) << lines[0];
    EXPECT_LE(lines[0]["seconds"].get<double>(), 30.0) << lines[0];
    // Not answering, never seen, and the last outcome no reply.
    EXPECT_EQ(lines[1]["registers"], Json::parse("[65535, 65535, 0, 65535, 2]")) << lines[1];
}

// MQTT and Modbus commands to one bus share its queue: while the port is held by another
// program, commands from both come in turn, and once it is free they all run in the order they
// came, none lost, each answered on its own side.
TEST_F(ModbusServiceTest, MqttAndModbusInterleavedRunInArrivalOrder) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    Client client(broker.port(), "counter-display/+/+/result");
    const int holder = open(sim.tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    startDaemon(broker, sim.tty());
    // The port stays busy for as long as the test holds it.
    WriteText(folder.file("counterd.conf"),
              ReadText(folder.file("counterd.conf")) + "[service]\nbusy_timeout = 300\n");
    daemon.signal(SIGHUP);
    Client watcher(broker.port(), "counter-display/#");
    ASSERT_TRUE(online(watcher));
    ASSERT_TRUE(Eventually([&] { return daemon.log().find("reloaded") != std::string::npos; }));

    // Odd numbers by MQTT, even ones by Modbus, each client on its own connection: none of the
    // Modbus writes is answered while the port is busy.
    std::vector<std::unique_ptr<RawModbus>> writers;
    for (int n = 1; n <= 8; ++n) {
        if (n % 2 == 1) {
            client.publish("counter-display/line1/05/set", "number " + std::to_string(n));
        } else {
            writers.push_back(std::make_unique<RawModbus>(port));
            const std::string request = "\x00"s + static_cast<char>(n) +
                                        "\x00\x00\x00\x06\x01\x06\x00\x50\x00"s +
                                        static_cast<char>(n);
            ASSERT_TRUE(writers.back()->send(request));
        }
        // Time for each to reach counterd before the next is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_EQ(writers[0]->receive(200), "");
    close(holder);

    for (std::size_t i = 0; i < writers.size(); ++i) {
        const char n = static_cast<char>(2 * (i + 1));
        EXPECT_EQ(writers[i]->receive(), "\x00"s + n + "\x00\x00\x00\x06\x01\x06\x00\x50\x00"s + n);
    }
    const auto results = client.await("counter-display/line1/05/result", 4);
    EXPECT_EQ(results.size(), 4u);
    for (const auto& r : results)
        EXPECT_EQ(Json::parse(r.payload)["outcome"], "ok") << r.payload;
    std::vector<std::string> expected;
    for (int n = 1; n <= 8; ++n)
        expected.push_back("05 DA  count 000" + std::to_string(n));
    EXPECT_EQ(FrameLines(sim, 1500), expected) << daemon.log();
}

// Hostile clients against the real service: a crowd of a thousand connections, garbage and a
// header whose request never comes. MQTT goes on, a client connected before goes on, counterd's
// descriptors stay bounded, and the places come free once the crowd leaves.
TEST_F(ModbusServiceTest, HostileClientsHoldUpNeitherMqttNorOtherClients) {
    // Enough descriptors for a thousand clients on this side as well as the server's.
    const int crowd = cd::test::RoomForClients(1000);

    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    Client client(broker.port(), "counter-display/+/+/result");
    startDaemon(broker, sim.tty(), "idle_timeout = 5\n");
    Client watcher(broker.port(), "counter-display/#");
    ASSERT_TRUE(online(watcher));
    const int before = OpenDescriptors(daemon.pid());

    RawModbus good(port);
    const std::string inc = "\x00\x01\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s;
    ASSERT_EQ(good.ask(inc), inc);
    RawModbus garbage(port);
    ASSERT_TRUE(garbage.send("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03"s)); // a TLS hello
    RawModbus never(port);
    ASSERT_TRUE(never.send("\x00\x01\x00\x00\x00\xFE\x01\x10"s));
    std::vector<std::unique_ptr<RawModbus>> many;
    for (int i = 0; i < crowd; ++i)
        many.push_back(std::make_unique<RawModbus>(port));

    client.publish("counter-display/line1/05/set", "inc");
    const auto result = client.await("counter-display/line1/05/result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(Json::parse(result[0].payload)["outcome"], "ok");
    EXPECT_EQ(good.ask(inc), inc);
    // At most the connection limit on counterd's side, whatever the crowd.
    EXPECT_LE(OpenDescriptors(daemon.pid()), before + 16);
    EXPECT_TRUE(garbage.closedByServer());
    EXPECT_TRUE(never.closedByServer());

    many.clear();
    // The crowd's places come free as it goes; then a new client is served.
    ASSERT_TRUE(Eventually([&] {
        return mbpoll({"-a", "1", "-t", "3", "-r", "80", "-c", "5", "127.0.0.1"}).exitCode == 0;
    }));
    EXPECT_EQ(good.ask(inc), inc);
    EXPECT_EQ(FrameLines(sim),
              (std::vector<std::string>{"05 IN  count 0001", "05 IN  count 0002",
                                        "05 IN  count 0003", "05 IN  count 0004"}));
}

} // namespace

namespace {

// A bus whose port cannot be opened answers 0x0A at once, a unit without a bus as well, and a
// reload that moves the server to another port closes the old one and serves on the new.
TEST_F(ModbusServiceTest, APortThatCannotOpenIs0x0AAndAReloadMovesTheServer) {
    Broker broker(folder);
    Simulator sim(BOARDSIM_PATH, {"--ids", "05"});
    startDaemon(broker, folder.file("no-such-tty"));
    RawModbus client(port);
    EXPECT_EQ(client.ask("\x00\x01\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s),
              "\x00\x01\x00\x00\x00\x03\x01\x85\x0A"s);
    EXPECT_EQ(client.ask("\x00\x02\x00\x00\x00\x06\x02\x05\x00\x50\xFF\x00"s),
              "\x00\x02\x00\x00\x00\x03\x02\x85\x0A"s);

    const int old = port;
    int moved = FreeLoopbackPort();
    WriteText(folder.file("counterd.conf"),
              "[broker]\nhost = 127.0.0.1\nport = " + std::to_string(broker.port()) +
                  "\n[bus line1]\nport = " + folder.file("no-such-tty") + "\n[bus line2]\nport = " +
                  sim.tty() + "\n[modbus]\nlisten = 127.0.0.1:" + std::to_string(moved) +
                  "\nunits = line2=1, line1=2\n");
    daemon.signal(SIGHUP);
    ASSERT_TRUE(Eventually([&] { return Accepts(moved); })) << daemon.log();
    EXPECT_TRUE(client.closedByServer());
    EXPECT_FALSE(Accepts(old));
    port = moved;
    RawModbus again(port);
    // Unit 1 is now the bus with the board.
    EXPECT_EQ(again.ask("\x00\x03\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s),
              "\x00\x03\x00\x00\x00\x06\x01\x05\x00\x50\xFF\x00"s);
    EXPECT_EQ(FrameLines(sim), std::vector<std::string>{"05 IN  count 0001"});
}

} // namespace
