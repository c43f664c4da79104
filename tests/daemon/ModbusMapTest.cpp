// The register map against the command vocabulary and the manual's table, and the [modbus]
// section of the configuration.
#include "daemon/Config.h"
#include "daemon/Requests.h"
#include "daemon/modbus/RegisterMap.h"
#include "daemon/modbus/Server.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace cd::daemon;
using namespace cd::daemon::modbus;

namespace {

// Holds the register map's tables, the command words and the manual's text against each other, so
// that changing one without the others fails. Rows of the map are compared with rows parsed from
// the manual, then each write row goes from register values through DecodeWrite to a payload that
// ParsePayload must accept. Reads are checked the other way, from a hand-built board snapshot to
// registers. The configuration tests take text through parsing and checking to the unit numbers.
// No server or bus is started, and the tests share no state.
const char* TableName(Table table) {
    return table == Table::Coils ? "coil" : table == Table::Holding ? "holding" : "input";
}

// The manual's map ("  holding   2-5     clock         hh 0..23, ..."), row by row.
struct ManualRow {
    std::string table;
    // Both ends are inclusive; a row printed with a single number has last equal to first.
    int first = 0, last = 0;
    std::string name, written;
};
std::vector<ManualRow> ManualMap() {
    const std::string manual = cd::test::ReadText(SOURCE_DIR "/help/TallyvaneManual.txt");
    // The underline is part of the search, so the title merely mentioned elsewhere in the manual
    // does not match.
    const auto from = manual.find("PLCs on Modbus TCP\n---");
    // A missing heading gives an empty stream, since substr with npos itself would throw; the
    // caller then sees no rows and its comparison fails.
    std::istringstream in(manual.substr(from == std::string::npos ? manual.size() : from));
    // Group 3 is only the optional "-5" around group 4. The example row above yields holding, 2,
    // 5, clock and the rest of the line. Exactly two leading spaces are required, and lines of
    // another shape are skipped. Reading goes on to the end of the manual, so a later line of this
    // shape would count as a row too.
    static const std::regex kRow(R"(^  (coil|holding|input) +(\d+)(-(\d+))? +(\S+) +(.*)$)");
    std::vector<ManualRow> rows;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kRow))
            rows.push_back({m[1], std::stoi(m[2]), m[4].matched ? std::stoi(m[4]) : std::stoi(m[2]),
                            m[5], m[6]});
    }
    return rows;
}

// One place says what the map holds: the manual shows it row for row.
TEST(ModbusMap, TheManualsTableIsTheMap) {
    const auto manual = ManualMap();
    // Compared in order, so the manual has to list the writes as WriteRows does and the input
    // registers after them.
    std::vector<std::string> expected, shown;
    // The end is offset + count - 1: the clock, four registers from offset 2, becomes "holding 2-5
    // clock".
    for (const WriteRow& row : WriteRows())
        expected.push_back(std::string(TableName(row.table)) + " " + std::to_string(row.offset) +
                           "-" + std::to_string(row.offset + row.count - 1) + " " +
                           std::string(row.command->word));
    // An input row is one register, written as "n-n" to equal a manual row with a single number.
    for (const InputRow& row : InputRows())
        expected.push_back("input " + std::to_string(row.offset) + "-" +
                           std::to_string(row.offset) + " " + row.name);
    for (const ManualRow& row : manual)
        shown.push_back(row.table + " " + std::to_string(row.first) + "-" +
                        std::to_string(row.last) + " " + row.name);
    EXPECT_EQ(shown, expected);
    // What may be written, as the map checks it.
    for (const WriteRow& row : WriteRows()) {
        const auto it = std::find_if(manual.begin(), manual.end(), [&](const ManualRow& m) {
            return m.name == row.command->word;
        });
        // Has to stop the test here, as the next line dereferences the iterator.
        ASSERT_NE(it, manual.end()) << row.command->word;
        // rfind from position 0 is a prefix test: the manual may explain more after the range, but
        // must begin with it word for word.
        EXPECT_EQ(it->written.rfind(row.range, 0), 0u) << row.command->word << ": " << it->written;
    }
}

// Every write the map takes is a command of the boards' vocabulary, checked as MQTT's are; each
// value at the edge of its range goes through, one past it is 0x03.
TEST(ModbusMap, EveryWriteIsACommandOfTheVocabulary) {
    struct Row {
        const char* word;
        // One value per register, in address order; beyond stays empty for coils, which have no
        // range to overstep here.
        std::vector<std::uint16_t> highest, beyond;
        const char* payload;
    };
    // Times are packed as hours * 100 + minutes, so 2359 is 23:59. The clock oversteps in its
    // seconds alone, which shows that each write is judged as a whole. For rf-frequency the edge
    // tried is the lower one: 919 passes and 918 does not.
    const Row rows[] = {
        {"inc", {1}, {}, "inc"},
        {"dec", {1}, {}, "dec"},
        {"up", {1}, {}, "up"},
        {"down", {1}, {}, "down"},
        {"reset", {1}, {}, "reset"},
        {"start", {1}, {}, "start"},
        {"stop", {1}, {}, "stop"},
        {"set-clock", {1}, {}, "set-clock"},
        {"status", {1}, {}, "status"},
        {"number", {9999}, {10000}, "number 9999"},
        {"timer", {2359}, {2360}, "timer 23:59"},
        {"clock", {23, 59, 59, 12}, {23, 59, 60, 12}, "clock 23:59:59 12"},
        {"rf-frequency", {919}, {918}, "rf-frequency 919"},
        {"rf-power", {9}, {10}, "rf-power 9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        const auto map =
            std::find_if(WriteRows().begin(), WriteRows().end(),
                         [&](const WriteRow& r) { return r.command->word == row.word; });
        ASSERT_NE(map, WriteRows().end());
        // Each board owns a block of addresses. With blocks of 16, the clock at offset 2 of board
        // F8 is 0xF8 * 16 + 2 = 0xF82.
        const int address = 0xF8 * kBlock + map->offset;
        const DecodedWrite write = DecodeWrite(map->table, address, row.highest, true);
        EXPECT_EQ(write.exception, kNone);
        EXPECT_EQ(write.board, 0xF8);
        EXPECT_EQ(write.payload, row.payload);
        // The payload carries no board ID; the board travels beside it, as decoded from the
        // address.
        const ParsedCommand parsed = ParsePayload("F8", write.payload);
        EXPECT_EQ(parsed.command, row.word);
        if (!row.beyond.empty()) {
            EXPECT_EQ(DecodeWrite(map->table, address, row.beyond, true).exception, kIllegalValue);
        }
        // The radio settings only where the configuration allows them, as the command says.
        EXPECT_EQ(map->settings, parsed.request.changesSettings);
        // Without permission a radio setting answers as an address that does not exist, even
        // though its value is valid; other commands are unaffected by the flag.
        EXPECT_EQ(DecodeWrite(map->table, address, row.highest, false).exception,
                  map->settings ? kIllegalAddress : kNone);
    }
}

// Every row of the command table has its place in the map or a reason why not: a new command
// word fails here until it is given one.
TEST(ModbusMap, EveryCommandOfTheTableIsMappedOrLeftOutWithAReason) {
    std::vector<std::string> table, placed;
    for (const cd::words::CommandRow& row : cd::words::CommandRows())
        table.emplace_back(row.word);
    for (const WriteRow& row : WriteRows())
        placed.emplace_back(row.command->word);
    for (const LeftOutRow& row : LeftOut())
        placed.emplace_back(row.word);
    // Sorting keeps duplicates, so a word that is both mapped and left out fails just as a missing
    // one does.
    std::sort(table.begin(), table.end());
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, table);
    // A command with an ID list is one board's here; one without has no board to address.
    for (const WriteRow& row : WriteRows())
        EXPECT_TRUE(row.command->takesList) << row.command->word;
}

TEST(ModbusMap, InputRegistersSayWhatTheBusLastHeard) {
    // One instant serves both for setting lastSeen and for computing the age, so the seconds come
    // out exact however slowly the test runs.
    const auto now = std::chrono::steady_clock::now();
    struct Row {
        const char* name;
        std::string count, brightness;
        bool answering;
        std::optional<int> seenAgo;
        std::string outcome;
        // In order: count in hundredths, brightness in percent, answering, seconds since last
        // heard, outcome.
        std::array<std::uint16_t, 5> registers;
    };
    // 65535 stands for "not known", so an age of 70000 seconds is capped at 65534 to stay distinct
    // from never heard. Automatic brightness reads 0, while an unreadable one reads 65535. A
    // silent board keeps its last count and brightness; only the answering flag and the outcome
    // tell that they are old.
    const Row rows[] = {
        {"a board that answered", "0.42", "75%", true, 3, "ok", {42, 75, 1, 3, 1}},
        {"automatic brightness", "9.99", "Automatic", true, 0, "ok", {999, 0, 1, 0, 1}},
        {"after a number above 999", "", "100%", true, 0, "ok", {65535, 100, 1, 0, 1}},
        {"a board gone silent", "0.01", "25%", false, 70000, "no-reply", {1, 25, 0, 65534, 2}},
        {"a garbled count", "A.BC", "?", true, 1, "bad-reply", {65535, 65535, 1, 1, 3}},
        {"only sent to", "", "", false, std::nullopt, "port", {65535, 65535, 0, 65535, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BoardSnapshot board;
        board.count = row.count;
        board.brightness = row.brightness;
        board.answering = row.answering;
        if (row.seenAgo)
            board.lastSeen = now - std::chrono::seconds(*row.seenAgo);
        board.lastOutcome = row.outcome;
        const auto registers = InputRegisters(board, now);
        EXPECT_EQ(std::vector<std::uint16_t>(registers.begin(), registers.begin() + 5),
                  std::vector<std::uint16_t>(row.registers.begin(), row.registers.end()));
    }
    // No snapshot at all differs from a board only sent to in the last register: outcome 0,
    // nothing tried yet.
    const auto unknown = InputRegisters(std::nullopt, now);
    EXPECT_EQ(std::vector<std::uint16_t>(unknown.begin(), unknown.begin() + 5),
              (std::vector<std::uint16_t>{65535, 65535, 0, 65535, 0}));
}

// The text lands in [modbus] because that section comes last. Two buses are declared so that
// default numbering and clashes between units can be tested.
Config Parse(const std::string& modbus) {
    Config config = ParseConfigText(
        "[bus line1]\nport = /dev/null\n[bus line2]\nport = /dev/null\n[modbus]\n" + modbus, "t");
    CheckConfig(config);
    return config;
}

TEST(ModbusConfig, TheSectionAsWritten) {
    const Config off = ParseConfigText("[bus line1]\nport = /dev/null\n", "t");
    EXPECT_FALSE(off.modbus.enabled);
    // Unit 1 goes to line2 on purpose: line1 would get it by default and has to move to 2.
    const Config c = Parse("listen = 0.0.0.0:502\nallow = 10.0.0.0/8, ::1\nconnections = 4\n"
                           "idle_timeout = 5\nunits = line2=1\n");
    EXPECT_TRUE(c.modbus.enabled);
    EXPECT_EQ(c.modbus.host, "0.0.0.0");
    EXPECT_EQ(c.modbus.port, 502);
    EXPECT_EQ(c.modbus.allow, (std::vector<std::string>{"10.0.0.0/8", "::1"}));
    EXPECT_EQ(c.modbus.connections, 4);
    EXPECT_EQ(c.modbus.idleSeconds, 5);
    // The unit given, and the rest of the buses numbered from 1 in order around it.
    EXPECT_EQ(UnitsFor(c), (std::map<int, std::string>{{1, "line2"}, {2, "line1"}}));
    // The brackets only separate an IPv6 address from its port and are not kept in the host.
    EXPECT_EQ(Parse("listen = [::1]:1502\n").modbus.host, "::1");
    const Config defaults = Parse("listen = 127.0.0.1:1502\n");
    EXPECT_EQ(defaults.modbus.connections, 16);
    EXPECT_EQ(defaults.modbus.idleSeconds, 60);
    EXPECT_EQ(UnitsFor(defaults), (std::map<int, std::string>{{1, "line1"}, {2, "line2"}}));

    // Numeric limits are tried just outside, such as units 0 and 248 around 1..247. Port 0 is
    // refused in text, although a Config filled in directly can still carry it to ask for any free
    // port.
    const std::pair<const char*, const char*> bad[] = {
        {"listen = 1502\n", "is ADDRESS:PORT"},
        {"listen = 127.0.0.1:0\n", "listen port: '0' is not a whole number 1..65535"},
        {"listen = :1502\n", "is ADDRESS:PORT"},
        {"allow = 10.0.0.0/33\n", "is not an address or a network"},
        {"allow = hall-plc\n", "is not an address or a network"},
        {"allow =\n", "allow names no address"},
        {"units = line1=0\n", "not a whole number 1..247"},
        {"units = line1=248\n", "not a whole number 1..247"},
        {"units = line1\n", "units are BUS=UNIT"},
        {"units = line1=1, line1=2\n", "given a unit twice"},
        {"units = line1=3, line2=3\n", "unit 3 is given to two buses"},
        {"units = line9=3\n", "no bus is named 'line9'"},
        {"connections = 0\n", "not a whole number 1..256"},
        {"idle_timeout = 0\n", "not a whole number 1..3600"},
        {"port = 1502\n", "unknown key 'port' in [modbus]"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        try {
            Parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            // Only a fragment has to appear, leaving the message free to add where the error was
            // found.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

} // namespace
