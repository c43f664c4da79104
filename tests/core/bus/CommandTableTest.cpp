// The command table row by row: each word parses with its arguments into its literal frames,
// carries its label, and has its place in the help.
#include "core/bus/CommandTable.h"
#include "core/bus/CommandWords.h"
#include "core/protocol/Frames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace cd::words {
namespace {

// A row expects what ParseCommand and LabelFor make of one word. For stop with "01-02" that is two
// plain frames, one per board, the label STOP and board -1, because two boards leave no single one
// to name.
struct WordRow {
    const char* word;
    std::vector<std::string> arguments;
    Request::Kind kind;
    // Every frame the request holds before a port is touched, in order; a set-clock's are
    // built as they go out.
    std::vector<std::string> frames;
    const char* label;
    // Board 0 is a real board (reset's row uses it), so none has to be -1. assign-id expects -1
    // even though it is given a single ID.
    int boardId; // the board the label names, -1 for none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in WordRow's namespace;
// without it a failing row would be printed as raw bytes.
void PrintTo(const WordRow& row, std::ostream* os) {
    *os << row.word;
}

// Brings the places where a request keeps its text into one list to compare with a row. SetClock
// takes neither branch, so its row's {} also checks that its plain list is empty.
std::vector<std::string> FramesOf(const Request& request) {
    std::vector<std::string> frames;
    for (const PlainFrame& plain : request.plain)
        frames.push_back(plain.frame);
    // A reply command holds a board ID and a payload, not a finished frame, so the text is put
    // together here: status for board 5 gives "<ID05><QA>12<E>".
    if (request.kind == Request::Kind::Reply)
        frames.push_back(
            frames::AddressedFrame(request.exchange.boardId(), request.exchange.payload));
    if (request.kind == Request::Kind::Module)
        frames.push_back(request.moduleText);
    return frames;
}

// One row for each row of the table: a new command word needs one here.
const std::vector<WordRow> kWordRows = {
    {"inc", {"1A"}, Request::Kind::Plain, {"<STX><1A><IN><ETX>"}, "INC", 0x1A},
    {"dec",
     {"0a,0B"},
     Request::Kind::Plain,
     {"<STX><0A><DE><ETX>", "<STX><0B><DE><ETX>"},
     "DEC",
     -1},
    {"up", {"05"}, Request::Kind::Plain, {"<STX><05><UP><ETX>"}, "UP", 5},
    {"down", {"05"}, Request::Kind::Plain, {"<STX><05><DN><ETX>"}, "DOWN", 5},
    {"reset", {"00"}, Request::Kind::Plain, {"<STX><00><RE><ETX>"}, "RESET", 0},
    {"start", {"FF"}, Request::Kind::Plain, {"<STX><FF><SG1><ETX>"}, "START", 0xFF},
    {"stop",
     {"01-02"},
     Request::Kind::Plain,
     {"<STX><01><SG0><ETX>", "<STX><02><SG0><ETX>"},
     "STOP",
     -1},
    {"number", {"03", "42"}, Request::Kind::Plain, {"<STX><03><DA0042><ETX>"}, "NUMBER", 3},
    {"timer", {"07", "1:05"}, Request::Kind::Plain, {"<STX><07><DA0105><ETX>"}, "TIMER", 7},
    {"clock",
     {"05", "14:30:00", "12"},
     Request::Kind::Plain,
     {"<STX><05><CL1430001><ETX>"},
     "CLOCK",
     5},
    {"assign-id", {"2B"}, Request::Kind::Plain, {"<STX><ID><2B><ETX>"}, "ASSIGN ID", -1},
    {"set-clock", {"04,05"}, Request::Kind::SetClock, {}, "SET CLOCK", -1},
    {"status", {"05"}, Request::Kind::Reply, {"<ID05><QA>12<E>"}, "STATUS", 5},
    {"rf-frequency", {"06", "915"}, Request::Kind::Reply, {"<ID06><F1>75<E>"}, "RF FREQUENCY", 6},
    {"rf-power", {"06", "5"}, Request::Kind::Reply, {"<ID06><P5>67<E>"}, "RF POWER", 6},
    {"module-frequency", {"919"}, Request::Kind::Module, {"F17"}, "MODULE FREQUENCY", -1},
    {"module-power", {"5"}, Request::Kind::Module, {"P05"}, "MODULE POWER", -1},
};

class TableWord : public ::testing::TestWithParam<WordRow> {};

TEST_P(TableWord, ParsesIntoItsLiteralFramesAndLabel) {
    const WordRow& row = GetParam();
    // Has to be an ASSERT: it ends the test for an unknown word before the FindCommand result is
    // dereferenced below.
    ASSERT_NE(FindCommand(row.word), nullptr) << "not in the table";
    const Request request = ParseCommand(row.word, row.arguments);
    EXPECT_EQ(request.kind, row.kind);
    EXPECT_EQ(FramesOf(request), row.frames);
    const CommandLabel label = LabelFor(row.word, row.arguments);
    EXPECT_EQ(label.what, row.label);
    EXPECT_EQ(label.boardId, row.boardId);
    // A command of many boards runs as a list; the table says which take one.
    EXPECT_EQ(FindCommand(row.word)->takesList,
              row.kind != Request::Kind::Module && std::string(row.word) != "assign-id");
}

INSTANTIATE_TEST_SUITE_P(Rows, TableWord, ::testing::ValuesIn(kWordRows));

// Ties the table and kWordRows together both ways. The loop shows that each table word has a test
// row; the size check then fails if kWordRows repeats a word or keeps one the table has dropped.
TEST(CommandTable, EveryRowHasItsTestRowAndNoWordTwice) {
    std::set<std::string> tested, seen;
    for (const WordRow& row : kWordRows)
        tested.insert(row.word);
    for (const CommandRow& row : CommandRows()) {
        EXPECT_TRUE(seen.insert(std::string(row.word)).second) << row.word << " twice";
        EXPECT_EQ(tested.count(std::string(row.word)), 1u) << row.word << " has no test row";
        EXPECT_FALSE(row.label.empty()) << row.word;
        EXPECT_NE(row.build, nullptr) << row.word;
    }
    EXPECT_EQ(seen.size(), kWordRows.size());
    EXPECT_EQ(FindCommand("scan"), nullptr);
    // Lookup minds case: "INC" is a label, not a word.
    EXPECT_EQ(FindCommand("INC"), nullptr);
}

TEST(CommandTable, HelpListsEveryRowWithItsArguments) {
    const std::string help = CommandHelp();
    for (const CommandRow& row : CommandRows()) {
        const std::string usage = std::string(row.word) + " " + std::string(row.arguments);
        // A usage may stand at the start of a later line, at the very start of the help, where no
        // newline precedes it, or after " | " on a shared line. "inc IDS" is found the second way,
        // "dec IDS" the third.
        EXPECT_TRUE(help.find("\n  " + usage) != std::string::npos ||
                    help.rfind("  " + usage, 0) == 0 ||
                    help.find(" | " + usage) != std::string::npos)
            << usage << " not in\n"
            << help;
    }
    // The lines as counterctl's help has always printed them.
    EXPECT_EQ(help.substr(0, help.find('\n', help.find('\n') + 1) + 1),
              "  inc IDS | dec IDS | up IDS | down IDS | reset IDS | start IDS | stop IDS\n"
              "  number IDS N                 N a whole number 0..9999, sent as four digits\n");
    EXPECT_NE(help.find("  set-clock IDS [YYYY-MM-DD HH:MM:SS]  default: the computer's local "
                        "time as\n                               each frame goes out;"),
              std::string::npos);
    const std::string last = "  module-frequency 913|915|917|919\n  module-power 0..9\n";
    // If help were shorter than last, the unsigned subtraction would wrap and substr would throw,
    // which fails the test too.
    EXPECT_EQ(help.substr(help.size() - last.size()), last);
}

TEST(CommandTable, BusWindowAndDiscoveryTakeTheirRowsFromTheTable) {
    // Slot 0 stays empty because only places above 0 are listed. The place sets the order, not the
    // row's position in the table, and at() throws on a place above 6.
    std::vector<std::string> listed(7);
    for (const CommandRow& row : CommandRows())
        if (row.busWindowPlace > 0)
            listed.at(static_cast<std::size_t>(row.busWindowPlace)) = BusWindowText(row);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"", "Number", "Inc", "Dec", "Reset", "Start", "Stop"}));
    // These are expected in the table's own order, picked by the kClocks bits of buttonKinds.
    std::vector<std::string> clockButtons;
    for (const CommandRow& row : CommandRows())
        if (row.buttonKinds & kClocks)
            clockButtons.emplace_back(row.button);
    EXPECT_EQ(clockButtons,
              (std::vector<std::string>{"Reset", "Start", "Stop", "Set the clock to now"}));
}

} // namespace
} // namespace cd::words
