#include "core/bus/Scan.h"
#include "core/bus/Traffic.h"
#include "core/protocol/Frames.h"
#include "tests/support/DefaultDevices.h"
#include "tests/support/Scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace cd {
namespace {

using test::VirtualClock;

// How one board answers its n-th query (0-based): the reply and its turnaround, from the moment
// the whole query has arrived (16 ms after it was written) to its first byte; each further byte
// follows a millisecond later.
struct Answer {
    std::string reply;
    int turnaroundMs = 5;
    int byteGapMs = 1;
};

// A line on a time axis: replies arrive at the virtual time they are due, whatever the reads in
// between. Reads move the virtual clock on.
class TimedLine final : public SerialDevice {
public:
    explicit TimedLine(VirtualClock& clock) : clock_(clock) {}

    std::function<std::vector<Answer>(int id, int query)> board; // none: silent
    std::function<void(int frameIndex)> onFrame;

    int open(const std::string& path, int, std::string& error) override {
        if (failOpen) {
            error = path + ": no such device";
            return -1;
        }
        ++opens;
        isOpen = true;
        return 3;
    }
    bool writeByte(std::uint8_t byte) override {
        written += static_cast<char>(byte);
        current += static_cast<char>(byte);
        if (current.size() < 3 || current.compare(current.size() - 3, 3, "<E>") != 0)
            return true;
        frames.push_back(current);
        const int id = std::stoi(current.substr(3, 2), nullptr, 16);
        current.clear();
        const int n = queries[id]++;
        if (onFrame)
            onFrame(static_cast<int>(frames.size()) - 1);
        if (!board)
            return true;
        for (const Answer& a : board(id, n)) {
            std::uint64_t at = clock_.now + 16 + static_cast<std::uint64_t>(a.turnaroundMs);
            // One transmitter at a time: a reply waits for the one still going out.
            if (!arrivals.empty())
                at = std::max(at, arrivals.rbegin()->first + 1);
            for (const char c : a.reply) {
                arrivals.emplace(at, c);
                at += static_cast<std::uint64_t>(a.byteGapMs);
            }
        }
        return true;
    }
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override {
        if (hungUp)
            return ReadResult::Failed;
        const std::uint64_t until = clock_.now + static_cast<std::uint64_t>(timeoutMs);
        if (arrivals.empty() || arrivals.begin()->first > until) {
            clock_.now = until;
            return ReadResult::TimedOut;
        }
        clock_.now = std::max(clock_.now, arrivals.begin()->first);
        byte = static_cast<std::uint8_t>(arrivals.begin()->second);
        arrivals.erase(arrivals.begin());
        return ReadResult::Byte;
    }
    void close() override {
        ++closes;
        isOpen = false;
    }

    void arriveNow(const std::string& bytes) {
        for (const char c : bytes)
            arrivals.emplace(clock_.now, c);
    }

    std::multimap<std::uint64_t, char> arrivals;
    std::map<int, int> queries;
    std::vector<std::string> frames;
    std::string written;
    std::string current;
    bool failOpen = false;
    bool hungUp = false;
    bool isOpen = false;
    int opens = 0;
    int closes = 0;

private:
    VirtualClock& clock_;
};

// The window a reply widens it to, when it needed `neededMs`: that, a tenth more and 5 ms.
constexpr int Widened(int neededMs) {
    return neededMs + neededMs / 10 + 5;
}

struct ScanFixture : ::testing::Test {
    VirtualClock clock;
    TimedLine device{clock};
    SerialLink link{device, clock};
    std::map<int, std::function<Answer(int query)>> boards;
    std::map<int, int>& queries = device.queries;
    std::vector<scan::Progress> progress;
    std::vector<int> foundOrder;
    std::vector<int> widenings; // the window after each widening

    void SetUp() override {
        device.board = [this](int id, int n) {
            const auto b = boards.find(id);
            return b == boards.end() ? std::vector<Answer>{} : std::vector<Answer>{b->second(n)};
        };
    }

    void board(int id, std::string reply, int turnaroundMs = 5) {
        boards[id] = [reply, turnaroundMs](int) { return Answer{reply, turnaroundMs}; };
    }

    scan::Result run(std::vector<int> ids, int windowMs = 30, std::function<bool()> cancel = {}) {
        scan::Hooks hooks;
        hooks.progress = [this](const scan::Progress& p) { progress.push_back(p); };
        hooks.found = [this](const scan::Board& b) { foundOrder.push_back(b.id); };
        hooks.cancelled = std::move(cancel);
        hooks.widened = [this](int windowMs, int, int) { widenings.push_back(windowMs); };
        return scan::Run(link, {std::move(ids), windowMs, 1}, hooks);
    }

    static std::vector<int> Range(int first, int last) {
        std::vector<int> ids;
        for (int i = first; i <= last; ++i)
            ids.push_back(i);
        return ids;
    }

    std::vector<int> foundIds(const scan::Result& r) const {
        std::vector<int> ids;
        for (const auto& b : r.boards)
            ids.push_back(b.id);
        return ids;
    }

    void expectClosedOnce() const {
        EXPECT_EQ(device.opens, 1);
        EXPECT_EQ(device.closes, 1);
        EXPECT_FALSE(device.isOpen);
    }
};

TEST_F(ScanFixture, ScatteredBoardsOnOneOpenPort) {
    board(0x03, "STA042B,03");
    board(0x0A, "STA999E,0A", 12);
    const auto r = run(Range(0x00, 0x0F));
    EXPECT_EQ(r.end, scan::End::Completed);
    ASSERT_EQ(foundIds(r), (std::vector<int>{0x03, 0x0A}));
    EXPECT_EQ(r.boards[0].reply, "STA042B,03");
    EXPECT_EQ(r.boards[0].count, 42);
    EXPECT_EQ(r.boards[0].brightness, "75%");
    EXPECT_EQ(r.boards[0].replyMs, 16 + 5 + 9);
    EXPECT_EQ(r.boards[0].attempts, 1);
    EXPECT_EQ(r.boards[1].count, 999);
    EXPECT_EQ(r.boards[1].brightness, "Automatic");
    EXPECT_EQ(r.boards[1].replyMs, 16 + 12 + 9);
    ASSERT_EQ(device.frames.size(), 16u);
    EXPECT_EQ(device.frames[0], "<ID00><QA>12<E>");
    EXPECT_EQ(device.frames[3], "<ID03><QA>12<E>");
    EXPECT_EQ(device.frames[15], "<ID0F><QA>12<E>");
    expectClosedOnce();
    EXPECT_TRUE(clock.waits.empty()); // no pauses: the next ID follows at once
    EXPECT_TRUE(device.arrivals.empty());
    ASSERT_EQ(progress.size(), 16u);
    EXPECT_EQ(progress.back().done, 16);
    EXPECT_EQ(progress.back().found, 2);
    EXPECT_EQ(progress.back().remainingMs, 0u);
    EXPECT_EQ(r.done, 16);
}

TEST_F(ScanFixture, EmptyBusCostsTheQueryAndTheWindowPerId) {
    const auto r = run(Range(0x00, 0xFF), 30);
    EXPECT_EQ(r.end, scan::End::Completed);
    EXPECT_TRUE(r.boards.empty());
    EXPECT_EQ(device.frames.size(), 256u);
    // 15 bytes at 9600 8N1 are 16 ms (rounded up), then the 30 ms window; at the end the line
    // is heard for two windows and a reply's time more.
    EXPECT_EQ(r.elapsedMs, 256u * (16 + 30) + 71);
    EXPECT_EQ(scan::SummaryText(r), "0 boards answered of 256 IDs in 11.8 s");
    ASSERT_EQ(progress.size(), 256u);
    EXPECT_EQ(progress[0].remainingMs, 255u * 46);
    expectClosedOnce();
}

// A reply is the board's whose ID it echoes, whenever it comes; the ID whose window it took
// still hears its own reply behind it, in the window the late reply widened.
TEST_F(ScanFixture, LateReplyBelongsToTheIdItEchoesAndTheNextIdStillGetsItsOwn) {
    board(0x05, "STA123A,05", 45); // beyond 05's window of 30 ms, inside 06's
    board(0x06, "STA007C,06");
    const auto r = run(Range(0x04, 0x07));
    ASSERT_EQ(foundIds(r), (std::vector<int>{0x05, 0x06}));
    EXPECT_EQ(r.boards[0].count, 123);
    EXPECT_EQ(r.boards[0].attempts, 1);
    EXPECT_EQ(r.boards[0].replyMs, 16 + 45 + 9);
    EXPECT_EQ(r.boards[1].count, 7);
    EXPECT_EQ(foundOrder, (std::vector<int>{0x05, 0x06}));
    EXPECT_EQ(queries[0x05], 1);
    EXPECT_EQ(queries[0x06], 1);
    EXPECT_EQ(r.windowMs, Widened(45 + 9));
    EXPECT_TRUE(r.garbled.empty());
    expectClosedOnce();
}

TEST_F(ScanFixture, EveryBoardLateStillFindsEachUnderItsOwnId) {
    for (int id = 0x10; id <= 0x17; ++id) {
        const std::string text = frames::BoardIdText(id);
        board(id, "STA" + std::to_string(100 + id) + "A," + text, 50);
    }
    const auto r = run(Range(0x10, 0x17));
    ASSERT_EQ(foundIds(r), Range(0x10, 0x17));
    for (const auto& b : r.boards)
        EXPECT_EQ(b.count, 100 + b.id) << b.id;
    for (int id = 0x10; id <= 0x17; ++id)
        EXPECT_LE(queries[id], 3) << id;
    expectClosedOnce();
}

struct LateServer {
    const char* name;
    std::vector<int> turnaroundsMs; // board n's reply comes after the n-th of these, in turn
    std::vector<int> widenings;     // the window after each widening
};

struct LateServerScan : ScanFixture, ::testing::WithParamInterface<LateServer> {};

// Every reply late (a network server that passes them on late): the first late reply widens the
// window and says so, the boards after it answer in their own windows, each asked once, and the
// scan takes little longer than with a window wide enough from the start.
TEST_P(LateServerScan, WidensTheWindowOnceRepliesComeLate) {
    const LateServer& c = GetParam();
    const auto populate = [&] {
        for (int id = 0; id < 32; ++id) {
            const int turnaround =
                c.turnaroundsMs[static_cast<std::size_t>(id) % c.turnaroundsMs.size()];
            board(id, "STA" + std::to_string(100 + id) + "A," + frames::BoardIdText(id),
                  turnaround);
        }
    };
    populate();
    const auto r = run(Range(0x00, 0x1F));
    ASSERT_EQ(foundIds(r), Range(0x00, 0x1F));
    for (const auto& b : r.boards)
        EXPECT_EQ(b.count, 100 + b.id) << b.id;
    EXPECT_EQ(widenings, c.widenings);
    EXPECT_EQ(r.windowMs, c.widenings.back());
    int askedAgain = 0;
    for (const auto& [id, n] : queries)
        askedAgain += n - 1;
    // At most one query more for each reply that came beyond the window.
    EXPECT_LE(askedAgain, static_cast<int>(c.widenings.size()));
    EXPECT_TRUE(r.garbled.empty());

    // The same boards with a window that fits them all from the start.
    const std::uint64_t widened = r.elapsedMs;
    clock.now += 10'000;
    device.queries.clear();
    widenings.clear();
    const auto wide = run(Range(0x00, 0x1F), 200);
    ASSERT_EQ(wide.boards.size(), 32u);
    EXPECT_TRUE(widenings.empty());
    EXPECT_LE(widened * 100, wide.elapsedMs * 120) << widened << " against " << wide.elapsedMs;
}

INSTANTIATE_TEST_SUITE_P(Delays, LateServerScan,
                         ::testing::Values(LateServer{"Late40ms", {40}, {Widened(40 + 9)}},
                                           LateServer{"Late120ms", {120}, {Widened(120 + 9)}},
                                           // A later one beyond the widened window widens it again.
                                           LateServer{"Varying40To90ms",
                                                      {40, 90, 50},
                                                      {Widened(40 + 9), Widened(90 + 9)}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that passes each reply on in two pieces, the rest 40 ms after the first byte (a
// small write held back until the first is acknowledged): the first reply's rest is waited for
// and widens the window, the boards after it answer in their own windows, each asked once.
TEST_F(ScanFixture, ReplyInPiecesWidensTheWindowToItsGap) {
    const auto pieces = [](int id, int) {
        const std::string reply = "STA" + std::to_string(100 + id) + "A," + frames::BoardIdText(id);
        return std::vector<Answer>{{reply.substr(0, 1), 5}, {reply.substr(1), 5 + 40}};
    };
    device.board = [&](int id, int n) { return id < 32 ? pieces(id, n) : std::vector<Answer>{}; };
    const auto r = run(Range(0x00, 0x1F));
    ASSERT_EQ(foundIds(r), Range(0x00, 0x1F));
    for (const auto& b : r.boards)
        EXPECT_EQ(b.count, 100 + b.id) << b.id;
    EXPECT_EQ(widenings, std::vector<int>{Widened(40)});
    for (const auto& [id, n] : queries)
        EXPECT_EQ(n, 1) << id;
    EXPECT_TRUE(r.garbled.empty());

    const std::uint64_t widened = r.elapsedMs;
    clock.now += 10'000;
    device.queries.clear();
    widenings.clear();
    const auto wide = run(Range(0x00, 0x1F), 200);
    ASSERT_EQ(wide.boards.size(), 32u);
    EXPECT_TRUE(widenings.empty());
    EXPECT_LE(widened * 100, wide.elapsedMs * 120) << widened << " against " << wide.elapsedMs;
}

struct BadReplyCase {
    const char* name;
    const char* reply;
};

struct BadReplyScan : ScanFixture, ::testing::WithParamInterface<BadReplyCase> {};

// Garbled, partial and lower-case replies get the status query's full exchange: five attempts
// with their pauses, and the ID is named as answering but garbled.
TEST_P(BadReplyScan, GetsTheFullExchange) {
    board(0x0A, GetParam().reply);
    const auto r = run({0x09, 0x0A, 0x0B});
    EXPECT_EQ(r.end, scan::End::Completed);
    EXPECT_TRUE(r.boards.empty());
    EXPECT_EQ(r.garbled, std::vector<int>{0x0A});
    EXPECT_EQ(queries[0x0A], 1 + 5);
    EXPECT_EQ(queries[0x0B], 1);
    EXPECT_EQ(clock.waits, (std::vector<int>{450, 450, 450, 450}));
    expectClosedOnce();
}

INSTANTIATE_TEST_SUITE_P(Replies, BadReplyScan,
                         ::testing::Values(BadReplyCase{"garbage", "#@!x?xz;zz"},
                                           BadReplyCase{"lowerCaseEcho", "STA042B,0a"},
                                           BadReplyCase{"partial", "STA04"},
                                           BadReplyCase{"lettersForDigits", "STAx42B,0A"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanFixture, BoardAnsweringOnTheThirdAttemptOfTheFullExchange) {
    boards[0x20] = [](int query) {
        if (query == 0)
            return Answer{"STA0", 5}; // cut short
        if (query < 3)
            return Answer{"", 5};
        return Answer{"STA321D,20", 5};
    };
    const auto r = run({0x20, 0x21});
    ASSERT_EQ(foundIds(r), std::vector<int>{0x20});
    EXPECT_EQ(r.boards[0].attempts, 4);
    EXPECT_EQ(r.boards[0].brightness, "25%");
    EXPECT_TRUE(r.garbled.empty());
    EXPECT_EQ(clock.waits, (std::vector<int>{450, 450}));
    EXPECT_EQ(queries[0x21], 1);
}

// A board that drips its reply, a byte every 40 ms: the scan goes on, gives the drips to no
// other board, and still finds the boards after it.
TEST_F(ScanFixture, DrippingBoardNeitherStallsTheScanNorLendsItsBytes) {
    boards[0x05] = [](int) { return Answer{"STA555A,05", 5, 40}; };
    board(0x06, "STA066A,06");
    board(0x09, "STA099A,09");
    const auto r = run(Range(0x04, 0x0A));
    EXPECT_EQ(r.end, scan::End::Completed);
    for (const auto& b : r.boards) {
        EXPECT_EQ(b.reply.substr(8), frames::BoardIdText(b.id));
        EXPECT_EQ(b.count, b.id == 5 ? 555 : b.id == 6 ? 66 : 99) << b.id;
    }
    const auto ids = foundIds(r);
    EXPECT_NE(std::find(ids.begin(), ids.end(), 0x09), ids.end());
    EXPECT_LT(r.elapsedMs, 60'000u);
    expectClosedOnce();
}

TEST_F(ScanFixture, StaleBytesAreDrainedBeforeEachQuery) {
    device.arriveNow("zz"); // already waiting when the port opens
    board(0x01, "STA001A,01");
    const auto r = run({0x01});
    ASSERT_EQ(foundIds(r), std::vector<int>{0x01});
    EXPECT_EQ(queries[0x01], 1);
}

TEST_F(ScanFixture, AdapterPulledOutMidScanStopsWithTheReasonAndClosesThePort) {
    device.onFrame = [this](int index) {
        if (index == 2)
            device.hungUp = true;
    };
    const auto r = run(Range(0x00, 0x0F));
    EXPECT_EQ(r.end, scan::End::PortFailed);
    EXPECT_NE(r.error.find("stopped answering"), std::string::npos) << r.error;
    EXPECT_EQ(device.frames.size(), 3u);
    EXPECT_EQ(r.done, 2);
    expectClosedOnce();
}

TEST_F(ScanFixture, CancelStopsBeforeTheNextQueryAndClosesThePort) {
    const auto r = run(Range(0x00, 0xFF), 30, [this] { return progress.size() >= 3; });
    EXPECT_EQ(r.end, scan::End::Cancelled);
    EXPECT_EQ(device.frames.size(), 3u);
    expectClosedOnce();
}

TEST_F(ScanFixture, CancelDuringTheFullExchangeStopsWithinThatId) {
    board(0x0A, "#@!x?xz;zz");
    int asked = 0;
    const auto r = run(Range(0x0A, 0x0F), 30, [&] { return ++asked > 3; });
    EXPECT_EQ(r.end, scan::End::Cancelled);
    EXPECT_LE(queries[0x0A], 3);
    EXPECT_EQ(queries.count(0x0B), 0u);
    expectClosedOnce();
}

TEST_F(ScanFixture, FloodingLineStopsTheScan) {
    device.onFrame = [this](int) { device.arriveNow(std::string(3000, 'x')); };
    const auto r = run(Range(0x00, 0xFF));
    EXPECT_EQ(r.end, scan::End::Flooded);
    EXPECT_NE(r.error.find("keeps sending"), std::string::npos) << r.error;
    EXPECT_LE(device.frames.size(), 10u);
    expectClosedOnce();
}

// The traffic record says how the run ended: boards that answered before a cancel or a failure
// do not make the run a success.
TEST_F(ScanFixture, TrafficOutcomeSaysHowTheScanEnded) {
    struct Case {
        const char* name;
        std::function<void(ScanFixture&)> arrange;
        std::function<bool()> cancel;
        const char* outcome;
    };
    int asked = 0;
    const Case cases[] = {
        {"completed", [](ScanFixture&) {}, {}, "  outcome: 1 board answered of 16 IDs"},
        {"cancelled", [](ScanFixture&) {}, [&] { return ++asked > 4; },
         "  outcome: cancelled after 4 of 16 IDs"},
        {"adapter pulled",
         [](ScanFixture& f) {
             const int first = static_cast<int>(f.device.frames.size());
             f.device.onFrame = [&f, first](int index) {
                 if (index == first + 5)
                     f.device.hungUp = true;
             };
         },
         {},
         "  outcome: stopped after 5 of 16 IDs"},
        {"open failed",
         [](ScanFixture& f) { f.device.failOpen = true; },
         {},
         "  outcome: Open Com Error: /dev/ttyS0: no such device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.hungUp = false;
        device.failOpen = false;
        device.onFrame = nullptr;
        c.arrange(*this);
        TrafficLog log(clock, [] { return LocalTime{}; });
        link.setObserver(&log);
        board(0x00, "STA042B,00");
        run(Range(0x00, 0x0F), 30, c.cancel);
        link.setObserver(nullptr);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(FormatOutcome(log.records().back()), test::WithDefaultDevices(c.outcome));
    }
}

TEST_F(ScanFixture, OpenFailureSendsNothing) {
    device.failOpen = true;
    const auto r = run(Range(0x00, 0x0F));
    EXPECT_EQ(r.end, scan::End::OpenFailed);
    EXPECT_NE(r.error.find("no such device"), std::string::npos) << r.error;
    EXPECT_EQ(device.written, "");
    EXPECT_EQ(device.closes, 0);
}

TEST(ScanText, Summary) {
    scan::Result r;
    r.total = 256;
    r.elapsedMs = 9'420;
    r.boards.resize(12);
    EXPECT_EQ(scan::SummaryText(r), "12 boards answered of 256 IDs in 9.4 s");
    r.total = 1;
    r.elapsedMs = 49;
    r.boards.resize(1);
    EXPECT_EQ(scan::SummaryText(r), "1 board answered of 1 ID in 0.0 s");
}

TEST(ScanText, Csv) {
    scan::Board b;
    b.id = 0x0A;
    b.reply = "STA042A,0A";
    b.count = 42;
    b.brightness = "100%";
    b.replyMs = 21;
    b.attempts = 1;
    // The count as the status report gives it.
    EXPECT_EQ(scan::CsvText({b}), "id,count,brightness,reply_ms,attempts\n0A,0.42,100%,21,1\n");
}

struct IdListCase {
    const char* name;
    const char* text;
    std::vector<int> ids;
    const char* why; // empty: accepted
};

class ScanIdList : public ::testing::TestWithParam<IdListCase> {};

TEST_P(ScanIdList, AcceptedAndRefused) {
    const auto& c = GetParam();
    std::vector<int> ids{99};
    std::string why;
    const bool ok = scan::ParseIdList(c.text, ids, why);
    EXPECT_EQ(ok, std::string(c.why).empty()) << c.text;
    if (ok)
        EXPECT_EQ(ids, c.ids) << c.text;
    else
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.text << ": " << why;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ScanIdList,
    ::testing::Values(
        IdListCase{"One", "05", {5}, ""},
        IdListCase{"RangeInEitherCase", "0a-0C,20", {10, 11, 12, 0x20}, ""},
        IdListCase{"InTheOrderGiven", "03,01-04", {3, 1, 2, 4}, ""},
        IdListCase{"UpToFF", "FE-FF", {0xFE, 0xFF}, ""},
        IdListCase{"EachOnce", "03,05,03-06", {3, 5, 4, 6}, ""},
        IdListCase{"Empty", "", {}, "bad board ID '': two hexadecimal digits, 00 to FF"},
        IdListCase{"EmptyEntry", "05,", {}, "bad board ID list '05,': an empty entry"},
        IdListCase{"OneDigit", "5", {}, "bad board ID '5': two hexadecimal digits, 00 to FF"},
        IdListCase{
            "ThreeDigits", "100", {}, "bad board ID '100': two hexadecimal digits, 00 to FF"},
        IdListCase{"NotHex", "0G", {}, "bad board ID '0G': two hexadecimal digits, 00 to FF"},
        IdListCase{"Backwards",
                   "10-01",
                   {},
                   "bad board ID list '10-01': the range '10-01' runs backwards"},
        IdListCase{"ControlBytesEscaped",
                   "00-\x1b[2J",
                   {},
                   "bad board ID list '00-\\x1B[2J': '\\x1B[2J' is not hexadecimal"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cd
