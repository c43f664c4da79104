#pragma once

#include "CommandWords.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The board and module commands, one row each: the one place a command word is declared. The
// parser, counterctl's help and its site names, the shell completion, the desktop tool's lists and
// labels and counterd's discovery are all read from these rows, so a new word is one row here
// plus its frame builder.
namespace cd::words {

// The kinds of board a command is for, as a site or counterd's configuration names them.
enum BoardKinds : unsigned {
    kNoKind = 0,
    kCounters = 1u << 0,
    kClocks = 1u << 1,
    kTimers = 1u << 2,
};

struct CommandRow {
    std::string_view word = {};      // "inc", "rf-power"
    std::string_view arguments = {}; // "IDS N", as the help writes them
    // What the status bar and the traffic lines call it ("DOWN", "RF POWER").
    std::string_view label = {};
    // The help's text beside the word and its arguments, lines apart by '\n'; none for a plain
    // command of one IDS, which the help lists together on one line.
    std::string_view help = {};
    // The first argument is IDS: a list, and names, @groups and 'site' through a site.
    bool takesList = false;
    // A command that can change more than the board it names is asked about first, with this
    // question, as the desktop asks; a script that cannot be asked says --yes instead.
    std::string_view confirm = {};
    // The frame of one board where the command is one plain frame per board and nothing else.
    std::string (*frame)(int boardId) = nullptr;
    // The request for `a`, every argument checked; throws UsageError.
    Request (*build)(const CommandRow& row, const std::vector<std::string>& a) = nullptr;
    // Where the desktop tool's bus window lists it: 1 first, 0 not there.
    int busWindowPlace = 0;
    // counterd's discovery offers it as a button, with this name, on these kinds of board.
    std::string_view button = {};
    unsigned buttonKinds = kNoKind;
};

// Every row, in the order the help lists them.
std::span<const CommandRow> CommandRows();
// The row of `word`, or null.
const CommandRow* FindCommand(std::string_view word);

// The help's lines of the rows ("  number IDS N                 N a whole number ...").
std::string CommandHelp();
// The bus window's entry for a row: the word with its first letter upper case ("Number").
std::string BusWindowText(const CommandRow& row);

} // namespace cd::words
