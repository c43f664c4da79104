// counterctl against boardsim behind a real ser2net on loopback, raw and RFC 2217.
#include "Process.h"
#include "core/port/NetworkSerialDevice.h"
#include "tests/support/DelayingProxy.h"
#include "tests/support/Ser2net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace cd::test {
namespace {

// Both paths come from the build as macros, so the tests run the programs just built and not
// whatever is found on PATH.
const std::string kCounterctl = COUNTERCTL_PATH;
const std::string kBoardsim = BOARDSIM_PATH;

// Searching backwards from position 0 can match nowhere but at the start, so a prefix found later
// in a line is not counted.
std::size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// One traffic line of `counterctl -v`: "    2452 ms  attempt 2".
struct Event {
    long ms;
    std::string what;
};

// Splits each line at " ms  ": "    2452 ms  attempt 2" becomes {2452, "attempt 2"}. Lines without
// that separator, such as error messages on the same stream, are passed over.
std::vector<Event> Events(const std::string& verbose) {
    std::vector<Event> events;
    std::istringstream lines(verbose);
    for (std::string line; std::getline(lines, line);) {
        const auto ms = line.find(" ms  ");
        if (ms == std::string::npos)
            continue;
        // std::stol skips the blanks in front of the number, and the 5 is the length of the
        // separator. A line that has the separator but no number before it would throw and end the
        // test.
        events.push_back({std::stol(line.substr(0, ms)), line.substr(ms + 5)});
    }
    return events;
}

// The time of each event that starts with `prefix`, in order.
std::vector<long> TimesOf(const std::vector<Event>& events, const std::string& prefix) {
    std::vector<long> times;
    for (const Event& e : events)
        if (e.what.rfind(prefix, 0) == 0)
            times.push_back(e.ms);
    return times;
}

// `attempts` attempts, the first `timedOut` of them ending in a read time-out: each time-out
// lasts 2000 ms from the frame's last byte and each pause 450 ms from the time-out. The upper
// bound leaves room for a loaded test machine (a CI run saw a pause end 98 ms late with three
// processes per test sharing two cores) yet still catches a doubled or missing wait;
// bench_network shows the +0..20 ms on loopback.
constexpr long kSlackMs = 250;

// Pairs the i-th time-out with the i-th attempt, which holds because the attempts that time out
// are the first ones. The two ASSERTs on the sizes come before the loop so that its indexing stays
// in range.
void ExpectTimeOutsAndPauses(const std::string& verbose, std::size_t attempts,
                             std::size_t timedOut) {
    const std::vector<Event> events = Events(verbose);
    std::vector<long> starts;
    std::vector<long> lastWrites;
    std::vector<long> timeouts;
    for (const Event& e : events) {
        if (e.what.rfind("attempt", 0) == 0) {
            starts.push_back(e.ms);
            // Starting from the attempt's own time keeps this list the same length as `starts`,
            // even for an attempt that shows no write. The writes that follow move the entry on,
            // so it ends at the last one before the time-out.
            lastWrites.push_back(e.ms);
        } else if (e.what.rfind("write", 0) == 0 && !lastWrites.empty()) {
            lastWrites.back() = e.ms;
        } else if (e.what == "read  nothing (timed out)") {
            timeouts.push_back(e.ms);
        }
    }
    ASSERT_EQ(starts.size(), attempts) << verbose;
    ASSERT_EQ(timeouts.size(), timedOut) << verbose;
    for (std::size_t i = 0; i < timedOut; ++i) {
        EXPECT_GE(timeouts[i] - lastWrites[i], 2000) << verbose;
        EXPECT_LE(timeouts[i] - lastWrites[i], 2000 + kSlackMs) << verbose;
        // The last attempt has no later start to measure against. With 5 attempts and 5 time-outs,
        // four pauses are checked here; with 3 and 2, both are.
        if (i + 1 < attempts) {
            EXPECT_GE(starts[i + 1] - timeouts[i], 450) << verbose;
            EXPECT_LE(starts[i + 1] - timeouts[i], 450 + kSlackMs) << verbose;
        }
    }
}

// A board line behind ser2net; each test runs in both modes.
class NetworkEndToEnd : public ::testing::TestWithParam<std::string> {
protected:
    // Brings up the chain from the board end: simulator, then server, then the port name for the
    // mode under test. counterctl() needs that name, so tests call this first.
    void start(const std::vector<std::string>& simArgs = {}) {
        if (Ser2netPath().empty())
            GTEST_SKIP() << "ser2net is not installed (scripts/deps installs it)";
        // The simulator has to run before the server, which is given the simulator's tty as the
        // line to serve.
        sim.emplace(kBoardsim, simArgs);
        ASSERT_FALSE(sim->tty().empty());
        server.emplace(sim->tty());
        ASSERT_TRUE(server->ready());
        port = server->name(GetParam());
    }
    // The port option goes in front of the command, so tests pass just the command and its own
    // arguments.
    Finished counterctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", port});
        return RunProgram(kCounterctl, args);
    }

    // Members are destroyed in reverse order, so the server goes before the simulator whose tty it
    // serves.
    std::optional<Simulator> sim;
    std::optional<Ser2net> server;
    std::string port;
};

// The commands build on each other: 122 is set, one increment makes it 123, and the report shows
// that as 1.23. A plain frame gets no answer, so the board's log is what proves that the first two
// arrived.
TEST_P(NetworkEndToEnd, PlainFramesAndAStatusReport) {
    start();
    auto r = counterctl({"number", "1A", "122"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = counterctl({"inc", "1A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = counterctl({"status", "1A"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\n-- Sign ID: 1A --\n Curent Display Number:  1.23\n"
                     " Brightness:  100%\n\n--- End ---\n");
    const auto log = sim->drain();
    EXPECT_EQ(log, (std::vector<std::string>{"1A DA  count 0122", "1A IN  count 0123",
                                             "1A QA  status -> STA123A,1A"}));
}

TEST_P(NetworkEndToEnd, AckOnTheThirdAttemptWithItsPauses) {
    // The board ignores two queries and answers the third, which gives three attempts of which two
    // time out. The waits alone come to at least 2 x (2000 + 450) = 4900 ms.
    start({"--answer-from", "3"});
    const auto r = counterctl({"-v", "rf-frequency", "05", "915"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Set Frequency OK\n");
    EXPECT_EQ(CountStartingWith(sim->drain(), "05 F"), 3u);
    ExpectTimeOutsAndPauses(r.err, 3, 2);
}

TEST_P(NetworkEndToEnd, SilentBoardGetsFiveAttemptsWithTheirTimeOutsAndPauses) {
    start({"--silent", "07"});
    const auto r = counterctl({"-v", "rf-frequency", "07", "913"});
    EXPECT_EQ(r.exitCode, 1);
    // All five attempts time out. The pause after the fifth has no attempt behind it and so is not
    // measured here.
    ExpectTimeOutsAndPauses(r.err, 5, 5);
    EXPECT_EQ(CountStartingWith(sim->drain(), "07 F"), 5u);
}

// The frame goes out in three writes with a wait before each, and the test takes the gaps from the
// verbose log. It also looks for the command in the board's log, since right gaps alone would not
// show that the module understood it.
TEST_P(NetworkEndToEnd, ModuleCommandKeepsItsGuardTimes) {
    start();
    const auto r = counterctl({"-v", "module-power", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Setting Power OK\n");
    const auto events = Events(r.err);
    const auto opened = TimesOf(events, "open");
    const auto writes = TimesOf(events, "write");
    ASSERT_EQ(opened.size(), 1u) << r.err;
    ASSERT_EQ(writes.size(), 3u) << r.err;
    // The least wait before each write: 200 ms after the open, then 1050 ms after the first and
    // after the second write.
    const long guards[] = {200, 1050, 1050};
    long before = opened[0];
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(writes[i] - before, guards[i]) << r.err;
        EXPECT_LE(writes[i] - before, guards[i] + kSlackMs) << r.err;
        // Each gap is measured from the event just before it, so a late write does not count
        // against the next one as well.
        before = writes[i];
    }
    const auto log = sim->drain();
    EXPECT_EQ(CountStartingWith(log, "MOD P05"), 1u) << ::testing::PrintToString(log);
}

TEST_P(NetworkEndToEnd, SecondClientIsToldThePortIsInUse) {
    start();
    NetworkSerialDevice holder;
    std::string error;
    ASSERT_GE(holder.open(port, 9600, error), 0) << error;
    const auto r = counterctl({"inc", "05"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string busy = "Open Com Error: '" + port +
                             "': busy, the server says the port is in use (Port already in use)\n";
    // In RFC 2217 mode the client's first Telnet requests can cross the server's refusal: they
    // reach a socket the server has closed, its reset comes back, and the kernel drops the words
    // not yet read. The command then fails without the reason, never as sent.
    if (GetParam() == std::string("rfc2217") && r.err != busy)
        EXPECT_EQ(r.err, "Open Com Error: '" + port + "': the server closed the connection\n");
    else
        EXPECT_EQ(r.err, busy);
    holder.close();
    EXPECT_EQ(counterctl({"inc", "05"}).exitCode, 0);
    EXPECT_EQ(sim->drain(), (std::vector<std::string>{"05 IN  count 0001"}));
}

// The server's "in use" comes late (a slow network, a loaded server): the commands fail with the
// server's reason, and none claims a frame sent that never reached the line.
TEST_P(NetworkEndToEnd, LateInUseIsBusyNotSent) {
    start();
    NetworkSerialDevice holder;
    std::string error;
    ASSERT_GE(holder.open(port, 9600, error), 0) << error;
    const int serverPort = std::stoi(port.substr(port.rfind(':') + 1));
    for (const int delayMs : {60, 200}) {
        DelayingProxy proxy(serverPort, delayMs);
        const std::string slow = GetParam() + "://127.0.0.1:" + std::to_string(proxy.port());
        const std::string busy = "Open Com Error: '" + slow +
                                 "': busy, the server says the port is in use (Port already in "
                                 "use)\n";
        const auto inc = RunProgram(kCounterctl, {"--port", slow, "inc", "05"});
        EXPECT_EQ(inc.exitCode, 1) << delayMs;
        EXPECT_EQ(inc.err, busy) << delayMs;
        const auto number = RunProgram(kCounterctl, {"--port", slow, "number", "00-03", "42"});
        EXPECT_EQ(number.exitCode, 1) << delayMs;
        // RFC 2217 hears the refusal while the port opens: nothing was sent. A raw port hears it
        // when the connection the boards went out on ends, after one board or more depending on
        // how late it comes: those boards were refused, and the rest were not sent.
        std::vector<std::string> accounts;
        if (GetParam() == "tcp") {
            const std::vector<std::string> refusedTill = {"00", "00-01", "00-02", "00-03"};
            for (int refused = 1; refused <= 4; ++refused) {
                std::string account;
                for (int board = 0; board < 4; ++board) {
                    account += "board 0" + std::to_string(board) + ": ";
                    if (board < refused)
                        account += busy;
                    else if (board == refused)
                        account += "not sent: " + busy;
                    else
                        account += "not sent: refused by the server\n";
                }
                account += "Sent to 0 of 4 boards; refused by the server: " +
                           refusedTill[static_cast<std::size_t>(refused - 1)];
                if (refused < 4)
                    account +=
                        "; not sent: 0" + std::to_string(refused) + (refused < 3 ? "-03" : "");
                accounts.push_back(account + "\n");
            }
        } else {
            accounts.push_back("board 00: not sent: " + busy +
                               "board 01: not sent: the port did not open\n"
                               "board 02: not sent: the port did not open\n"
                               "board 03: not sent: the port did not open\n"
                               "Sent to 0 of 4 boards; not sent: 00-03\n");
        }
        EXPECT_NE(std::find(accounts.begin(), accounts.end(), number.err), accounts.end())
            << delayMs << "\n"
            << number.err;
        const auto status = RunProgram(kCounterctl, {"--port", slow, "status", "05"});
        EXPECT_EQ(status.exitCode, 1) << delayMs;
        EXPECT_EQ(status.err, busy) << delayMs;
    }
    EXPECT_EQ(sim->drain(), std::vector<std::string>{});
    // Once the port is free, the same slow path carries the frame.
    holder.close();
    DelayingProxy proxy(serverPort, 60);
    const auto r = RunProgram(
        kCounterctl,
        {"--port", GetParam() + "://127.0.0.1:" + std::to_string(proxy.port()), "inc", "05"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sim->drain(), (std::vector<std::string>{"05 IN  count 0001"}));
}

// An ID list reaches every board on one connection: asked in band after each board where the
// server can be, confirmed once at its close on a raw port.
TEST_P(NetworkEndToEnd, ListReachesEveryBoard) {
    start();
    const auto r = counterctl({"-v", "number", "00-0F", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(TimesOf(Events(r.err), "open").size(), 1u) << r.err;
    std::vector<std::string> expected;
    for (const char* id : {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "0A", "0B",
                           "0C", "0D", "0E", "0F"})
        expected.push_back(std::string(id) + " DA  count 0042");
    EXPECT_EQ(sim->drain(), expected);
}

// Drives the device class directly, because the time a single read takes cannot be seen from
// outside a whole counterctl run.
TEST_P(NetworkEndToEnd, ServerGoneMidExchangeFailsTheReadsAtOnce) {
    // Board 07 stays silent, so no reply byte can end the read before the server goes away.
    start({"--silent", "07"});
    NetworkSerialDevice device;
    std::string error;
    ASSERT_GE(device.open(port, 9600, error), 0) << error;
    for (const char c : std::string("<ID07><QA>12<E>"))
        device.writeByte(static_cast<std::uint8_t>(c));
    // The read below blocks this thread, so the kill has to come from another one.
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server->kill();
    });
    std::uint8_t byte = 0;
    const auto start = std::chrono::steady_clock::now();
    // The result must be Failed and not a time-out: the caller has to be able to tell a lost
    // connection from a board that does not answer.
    EXPECT_EQ(device.readByte(byte, 2000), ReadResult::Failed);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // A std::thread must be joined before it is destroyed, or the program is terminated.
    killer.join();
    EXPECT_GE(took, 300);
    // Far below the 2000 ms the read was allowed, so the lost connection ended it and not its
    // time-out.
    EXPECT_LT(took, 400);
}

// The values serve three ends: the choice of server port, the scheme in front of "://" and the
// suffix of the test name. gtest takes just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Modes, NetworkEndToEnd, ::testing::Values("tcp", "rfc2217"),
                         [](const auto& info) { return info.param; });

// The ser2net connections exactly as the manual gives them, moved to loopback ports and the
// simulator's tty.
std::string ManualConfiguration(const std::string& tty, int rawPort, int rfc2217Port) {
    // Reading the manual itself ties the text to the test: if the configuration in it changes, the
    // comparison in the test below fails.
    std::ifstream manual(MANUAL_PATH);
    std::string configuration;
    for (std::string line; std::getline(manual, line);) {
        // The manual indents its examples by four characters. Shorter lines become empty and match
        // none of the three keys, so prose and blank lines drop out.
        const std::string text = line.size() > 4 ? line.substr(4) : "";
        if (text.rfind("connection:", 0) == 0 || text.rfind("  accepter:", 0) == 0 ||
            text.rfind("  connector:", 0) == 0)
            configuration += text + "\n";
    }
    const auto replace = [&](const std::string& from, const std::string& to) {
        for (std::size_t at; (at = configuration.find(from)) != std::string::npos;)
            configuration.replace(at, from.size(), to);
    };
    replace("/dev/ttyUSB0", tty);
    replace("tcp,4001", "tcp,127.0.0.1," + std::to_string(rawPort));
    replace("tcp,2001", "tcp,127.0.0.1," + std::to_string(rfc2217Port));
    return configuration;
}

TEST(NetworkEndToEnd, TheManualsServerConfigurationServesBothForms) {
    if (Ser2netPath().empty())
        GTEST_SKIP() << "ser2net is not installed (scripts/deps installs it)";
    Simulator sim(kBoardsim);
    // Ports 1 and 2 just make the expected text predictable; nothing listens on them. The server
    // further down is given the function, not this text.
    const std::string configuration = ManualConfiguration(sim.tty(), 1, 2);
    ASSERT_EQ(configuration, "connection: &hall-raw\n"
                             "  accepter: tcp,127.0.0.1,1\n"
                             "  connector: serialdev," +
                                 sim.tty() +
                                 ",9600n81,local\n"
                                 "connection: &hall-rfc2217\n"
                                 "  accepter: telnet(rfc2217),tcp,127.0.0.1,2\n"
                                 "  connector: serialdev," +
                                 sim.tty() + ",9600n81,local\n");
    Ser2net server(sim.tty(), ManualConfiguration);
    ASSERT_TRUE(server.ready());
    for (const std::string& port : {server.raw(), server.rfc2217()}) {
        const auto r = RunProgram(kCounterctl, {"--port", port, "status", "05"});
        EXPECT_EQ(r.exitCode, 0) << port << ": " << r.err;
    }
    // One query from each form reaches the same board, which shows that both connections lead to
    // the one line.
    EXPECT_EQ(sim.drain(), (std::vector<std::string>{"05 QA  status -> STA000A,05",
                                                     "05 QA  status -> STA000A,05"}));
}

TEST(NetworkEndToEnd, NothingListeningIsAnOpenComErrorAtOnce) {
    // A free port has no listener, so the connection is refused by the system and not by a server.
    const std::string port = "rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const auto start = std::chrono::steady_clock::now();
    const auto r = RunProgram(kCounterctl, {"--port", port, "status", "05"});
    // The limit includes starting the program, yet is half of one 2000 ms read time-out, so a run
    // that waited for a reply would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Open Com Error: '" + port +
                         "': connection refused (is the server running, and is this its "
                         "port?)\n");
}

} // namespace
} // namespace cd::test
