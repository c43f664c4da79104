// Every row of the command table reaches each place a person finds the commands: counterctl's
// help, the words its shell completion offers (counterctl --list-commands), the man page and the
// bus window's list. Each check is also shown to fail on its text with a row taken out.
#include "core/bus/CommandTable.h"
#include "app/BoardCommander.h"
#include "app/BusScanView.h"
#include "core/protocol/SerialLink.h"
#include "tests/e2e/Process.h"
#include "tests/support/Scripted.h"
#include "tests/support/TextLines.h"
#include "ui/RecordingDialogs.h"

#include <QComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace cd::test {
namespace {

using words::CommandRow;

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Without(const std::string& text, const std::string& line) {
    std::string kept;
    for (const std::string& l : Lines(text))
        if (l != line)
            kept += l + "\n";
    return kept;
}

// The rows `names` does not find, by their words.
template <typename Names> std::vector<std::string> Missing(const Names& names) {
    std::vector<std::string> missing;
    for (const CommandRow& row : words::CommandRows())
        if (!names(row))
            missing.emplace_back(row.word);
    return missing;
}

// The help names a row as "  word ARGUMENTS" at the start of a line, or among the plain
// commands of one line ("inc IDS | dec IDS").
std::vector<std::string> MissingFromHelp(const std::string& help) {
    return Missing([&](const CommandRow& row) {
        const std::string usage = std::string(row.word) + " " + std::string(row.arguments);
        for (const std::string& line : Lines(help))
            if (line.rfind("  " + usage, 0) == 0 || line.find(" | " + usage) != std::string::npos)
                return true;
        return false;
    });
}

std::vector<std::string> MissingFromList(const std::string& list) {
    const std::vector<std::string> words = Lines(list);
    return Missing([&](const CommandRow& row) {
        return std::find(words.begin(), words.end(), row.word) != words.end();
    });
}

// The man page names a command in the heading of its entry: the bold words of a line after .TP
// (".BI inc " IDS\fR, " dec " IDS""), the quoted arguments aside.
std::vector<std::string> MissingFromManPage(const std::string& page) {
    std::vector<std::string> headed;
    const std::vector<std::string> lines = Lines(page);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i - 1] != ".TP" || lines[i].rfind(".B", 0) != 0)
            continue;
        std::string line = std::regex_replace(lines[i], std::regex(R"("[^"]*")"), " ");
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        std::istringstream words(line);
        std::string word;
        words >> word; // the macro
        while (words >> word)
            headed.push_back(word);
    }
    return Missing([&](const CommandRow& row) {
        return std::find(headed.begin(), headed.end(), row.word) != headed.end();
    });
}

std::vector<std::string> MissingFromBusWindow(const std::vector<std::string>& entries) {
    return Missing([&](const CommandRow& row) {
        return row.busWindowPlace == 0 || std::find(entries.begin(), entries.end(),
                                                    words::BusWindowText(row)) != entries.end();
    });
}

const std::vector<std::string> kNone;

TEST(CommandTableDocuments, CounterctlHelpListsEveryRow) {
    const Finished help = RunProgram(COUNTERCTL_PATH, {"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(MissingFromHelp(help.out), kNone) << help.out;
    EXPECT_EQ(MissingFromHelp(Without(help.out, "  rf-power ID 0..9")),
              std::vector<std::string>{"rf-power"});
    const std::string plain =
        "  inc IDS | dec IDS | up IDS | down IDS | reset IDS | start IDS | stop IDS";
    EXPECT_EQ(MissingFromHelp(Without(help.out, plain)),
              (std::vector<std::string>{"inc", "dec", "up", "down", "reset", "start", "stop"}));
}

TEST(CommandTableDocuments, CompletionOffersWhatTheProgramLists) {
    const Finished list = RunProgram(COUNTERCTL_PATH, {"--list-commands"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(MissingFromList(list.out), kNone) << list.out;
    EXPECT_EQ(MissingFromList(Without(list.out, "timer")), std::vector<std::string>{"timer"});
    // The completion keeps no list of its own to fall behind: it asks the program.
    const std::string completion = ReadFile(COMPLETION_PATH);
    ASSERT_FALSE(completion.empty()) << COMPLETION_PATH;
    EXPECT_NE(completion.find("--list-commands"), std::string::npos);
    EXPECT_EQ(completion.find("assign-id"), std::string::npos);
}

TEST(CommandTableDocuments, ManPageHasAnEntryForEveryRow) {
    const std::string page = ReadFile(COUNTERCTL_MAN_SOURCE);
    ASSERT_FALSE(page.empty()) << COUNTERCTL_MAN_SOURCE;
    EXPECT_EQ(MissingFromManPage(page), kNone);
    EXPECT_EQ(MissingFromManPage(Without(page, R"(.BI timer " IDS HH:MM")")),
              std::vector<std::string>{"timer"});
}

TEST(CommandTableDocuments, BusWindowListsItsRowsThenTheStatusRefresh) {
    VirtualClock clock;
    ScriptedDevice device(clock);
    SerialLink link(device, clock, [](int) { return std::string("/dev/ttyS0"); });
    ui::RecordingDialogs dialogs;
    BusScanView view(link, dialogs, [] { return 1; });
    BoardCommander commander(view, link, dialogs, [] { return 1; });
    std::vector<std::string> entries;
    for (int i = 0; i < commander.CommandList->count(); ++i)
        entries.push_back(commander.CommandList->itemText(i).toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Number", "Inc", "Dec", "Reset", "Start", "Stop",
                                                 "Status refresh"}));
    EXPECT_EQ(MissingFromBusWindow(entries), kNone);
    entries.erase(entries.begin() + 2);
    EXPECT_EQ(MissingFromBusWindow(entries), std::vector<std::string>{"dec"});
}

} // namespace
} // namespace cd::test
