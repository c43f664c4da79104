// The documents against the program they describe: every counterctl command and option that the
// README, the developer notes, the manual or a man page shows is one that counterctl accepts,
// and counterctl(1), where its commands and options are written down once, names each of them.
// A document "shows" counterctl where it writes an invocation: a code block or `span` of
// Markdown, an indented or "quoted" line of the manual, a font-marked line or example of a man
// page, beginning with counterctl (after sudo, a pipe, or a quote).
#include "tests/e2e/Process.h"
#include "tests/support/TextLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

namespace cd::test {
namespace {

namespace fs = std::filesystem;

// A document is a few hundred KiB at most; a bigger file is a mistake, not a document.
constexpr std::uintmax_t kMaxDocument = 1024 * 1024;

std::string ReadDocument(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kMaxDocument)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string token; in >> token;)
        tokens.push_back(token);
    return tokens;
}

struct Vocabulary {
    std::set<std::string> commands;
    std::set<std::string> options;
};

const std::regex kWord("[a-z][a-z0-9-]*");
const std::regex kOption(R"((^|[\s\[|(,])(--[a-z][a-z0-9-]*|-[a-z])(?=[\s\]|),=]|$))");

std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption);
         it != std::sregex_iterator(); ++it)
        options.insert((*it)[2]);
    return options;
}

// One word a line; a line of several words ("password set") counts by its first.
std::set<std::string> FirstWords(const std::string& text) {
    std::set<std::string> words;
    for (const std::string& line : Lines(text))
        if (const std::vector<std::string> tokens = Tokens(line); !tokens.empty())
            words.insert(tokens.front());
    return words;
}

// counterctl's own lists of what it takes; the short options are its help's.
const Vocabulary& CounterctlAccepts() {
    static const Vocabulary accepted = [] {
        Vocabulary words;
        const Finished commands = RunProgram(COUNTERCTL_PATH, {"--list-commands"});
        const Finished options = RunProgram(COUNTERCTL_PATH, {"--list-options"});
        const Finished help = RunProgram(COUNTERCTL_PATH, {"--help"});
        EXPECT_EQ(commands.exitCode, 0) << commands.err;
        EXPECT_EQ(options.exitCode, 0) << options.err;
        EXPECT_EQ(help.exitCode, 0) << help.err;
        words.commands = FirstWords(commands.out);
        words.options = FirstWords(options.out);
        for (const std::string& option : OptionsIn(help.out))
            if (option.rfind("--", 0) != 0)
                words.options.insert(option);
        return words;
    }();
    return accepted;
}

// A man page line as it reads: "\-\-port" is "--port", font changes and quotes gone.
std::string Unroff(std::string line) {
    static const std::pair<const char*, const char*> kEscapes[] = {
        {R"(\-)", "-"},  {R"(\(aq)", "'"}, {R"(\(dq)", "\""}, {R"(\(rs)", "\\"},
        {R"(\e)", "\\"}, {R"(\fB)", ""},   {R"(\fI)", ""},    {R"(\fR)", ""},
        {R"(\fP)", ""},  {R"(\c)", ""},    {R"(\&)", ""}};
    for (const auto& [from, to] : kEscapes)
        for (std::size_t at; (at = line.find(from)) != std::string::npos;)
            line.replace(at, std::string(from).size(), to);
    return line;
}

// The places where a document writes commands, as opposed to talking about them.
std::vector<std::string> MarkdownSpans(const std::string& text) {
    std::vector<std::string> spans;
    bool fenced = false;
    const std::regex inline_code("`([^`]+)`");
    for (const std::string& line : Lines(text)) {
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            continue;
        }
        if (fenced) {
            spans.push_back(line);
            continue;
        }
        for (auto it = std::sregex_iterator(line.begin(), line.end(), inline_code);
             it != std::sregex_iterator(); ++it)
            spans.push_back((*it)[1]);
    }
    return spans;
}

std::vector<std::string> ManualSpans(const std::string& text) {
    std::vector<std::string> spans;
    const std::regex quoted("\"([^\"]+)\"");
    for (const std::string& line : Lines(text)) {
        if (line.rfind("    ", 0) == 0)
            spans.push_back(line);
        for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted);
             it != std::sregex_iterator(); ++it)
            spans.push_back((*it)[1]);
    }
    return spans;
}

std::vector<std::string> ManPageSpans(const std::string& text) {
    static const std::set<std::string> kFontRequests = {".B",  ".BI", ".BR", ".I",
                                                        ".IB", ".IR", ".RB", ".RI"};
    std::vector<std::string> spans;
    bool example = false;
    for (const std::string& raw : Lines(text)) {
        if (raw == ".EX" || raw == ".EE") {
            example = raw == ".EX";
            continue;
        }
        std::string line = Unroff(raw);
        if (example) {
            spans.push_back(line);
            continue;
        }
        const std::string request = line.substr(0, line.find(' '));
        if (kFontRequests.count(request) == 0 || request.size() == line.size())
            continue;
        line.erase(0, request.size() + 1);
        line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
        spans.push_back(line);
    }
    return spans;
}

std::vector<std::string> Spans(const fs::path& path, const std::string& text) {
    if (path.extension() == ".md")
        return MarkdownSpans(text);
    if (path.extension() == ".in")
        return ManPageSpans(text);
    return ManualSpans(text);
}

bool NamesCounterctl(std::string token) {
    token.erase(0, token.find_first_not_of("\"'`($"));
    const std::size_t slash = token.find_last_of("/\\");
    if (slash != std::string::npos)
        token.erase(0, slash + 1);
    return token == "counterctl" || token == "counterctl.exe";
}

// A word as the shell would see it, without the prose around it: "(--json)," is "--json".
std::string Clean(std::string token) {
    const std::string around = "\"'`()[],.;:";
    token.erase(0, token.find_first_not_of(around));
    const std::size_t end = token.find_last_not_of(around);
    token.erase(end == std::string::npos ? 0 : end + 1);
    return token;
}

struct Named {
    std::vector<std::string> commands;
    std::vector<std::string> options;
};

// What a span asks of counterctl: where an invocation begins (at the span's start, after sudo,
// a pipe or an environment setting, or in quotes), its options, and the first word that is not
// an option's value as its command. Placeholders (COMMAND) are no command; an argument after
// the command is no command either, but an option there still is one.
Named InvocationsIn(const std::string& span, const std::set<std::string>& commands) {
    static const std::set<std::string> kBefore = {"sudo", "|", "||", "&&", "$", "exec"};
    static const std::set<std::string> kStop = {"|", "||", "&&", ";", ">", "<", "2>", "#", "&"};
    Named named;
    const std::vector<std::string> tokens = Tokens(span);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool starts = i == 0 || kBefore.count(tokens[i - 1]) != 0 ||
                            tokens[i - 1].find('=') != std::string::npos ||
                            std::string("\"'`").find(tokens[i][0]) != std::string::npos;
        if (!starts || !NamesCounterctl(tokens[i]))
            continue;
        // An invocation in quotes ends at its closing quote: "counterctl --help" lists them.
        const std::size_t open = tokens[i].find_first_not_of('(');
        const char quote =
            std::string("\"'`").find(tokens[i][open]) != std::string::npos ? tokens[i][open] : '\0';
        bool commandSeen = false;
        bool valueMayFollow = false;
        bool closed = false;
        for (std::size_t j = i + 1; j < tokens.size() && !closed && kStop.count(tokens[j]) == 0;
             ++j) {
            const std::string& token = tokens[j];
            const std::size_t last = token.find_last_not_of(".,;:)");
            closed = quote != '\0' && last != std::string::npos && token[last] == quote;
            const std::string word = Clean(token);
            if (word.empty() || word == "...")
                continue;
            if (word.size() > 1 && word[0] == '-') {
                named.options.push_back(word.substr(0, word.find('=')));
                valueMayFollow = !commandSeen && word.find('=') == std::string::npos;
                continue;
            }
            if (commandSeen)
                continue;
            if (std::exchange(valueMayFollow, false) && commands.count(word) == 0)
                continue; // the value of the option before it
            commandSeen = true;
            if (std::regex_match(word, kWord))
                named.commands.push_back(word);
        }
    }
    return named;
}

// Each command or option a document shows that counterctl does not accept, with where it is.
std::vector<std::string> Unknown(const fs::path& path, const std::string& text,
                                 const Vocabulary& accepted) {
    std::vector<std::string> unknown;
    for (const std::string& span : Spans(path, text)) {
        const Named named = InvocationsIn(span, accepted.commands);
        for (const std::string& command : named.commands)
            if (accepted.commands.count(command) == 0)
                unknown.push_back("command '" + command + "' in \"" + span + "\"");
        for (const std::string& option : named.options)
            if (accepted.options.count(option) == 0)
                unknown.push_back("option '" + option + "' in \"" + span + "\"");
    }
    return unknown;
}

std::vector<fs::path> Documents() {
    const fs::path source = SOURCE_DIR;
    std::vector<fs::path> documents = {source / "README.md", source / "help/TallyvaneManual.txt"};
    for (const fs::path& folder : {source / "docs", source / "packaging/man"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".md" || entry.path().extension() == ".in")
                documents.push_back(entry.path());
    }
    std::sort(documents.begin(), documents.end());
    return documents;
}

// The finder itself, on small documents of each kind: what it must catch and what it must let
// pass (prose that only talks about counterctl, option values, arguments, placeholders).
TEST(Documents, TheFinderCatchesWhatTheProgramWouldRefuse) {
    const Vocabulary accepted = {{"inc", "status", "scan", "password"},
                                 {"--port", "--json", "--window", "--help", "-v"}};
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> unknown;
    };
    const Case cases[] = {
        {"a.md", "```sh\ncounterctl --port /dev/ttyUSB0 inc 05\n```\n", {}},
        {"a.md",
         "```sh\ncounterctl --port /dev/ttyUSB0 bump 05\n```\n",
         {"command 'bump' in \"counterctl --port /dev/ttyUSB0 bump 05\""}},
        {"a.md",
         "Run `build/dev/bin/counterctl -v --prot COM3 status 05` and see.\n",
         {"option '--prot' in \"build/dev/bin/counterctl -v --prot COM3 status 05\""}},
        {"a.md",
         "`counterctl scan --widow 50`, `counterctl [--port PORT] COMMAND ARGS...`\n",
         {"option '--widow' in \"counterctl scan --widow 50\""}},
        {"a.md", "counterctl bump is prose here, outside code.\n", {}},
        {"manual", "    counterctl inc 05     the board counts up\n", {}},
        {"manual",
         "    printf 'x\\n' | sudo counterctl pasword check\n",
         {"command 'pasword' in \"    printf 'x\\n' | sudo counterctl pasword check\""}},
        {"manual",
         "Type \"counterctl --jsn\" to see.\n",
         {"option '--jsn' in \"counterctl --jsn\""}},
        {"manual", "    (\"counterctl --help\" lists them).\n", {}},
        {"manual", "    the desktop tool says so, counterctl exits with status 2\n", {}},
        {"manual", "    /TR \"C:\\Tools\\counterctl.exe --port COM3 inc 05\n", {}},
        {"manual",
         "    /TR \"C:\\Tools\\counterctl.exe --pot COM3 inc 05\n",
         {"option '--pot' in \"    /TR \"C:\\Tools\\counterctl.exe --pot COM3 inc 05\""}},
        {"page.1.in", ".B counterctl status \\-\\-json\n", {}},
        {"page.1.in",
         ".BR \"counterctl staus\" .\n",
         {"command 'staus' in \"counterctl staus .\""}},
        {"page.1.in",
         ".EX\nCOUNTERCTL_PORT=COM3 counterctl scan \\-\\-windows 5\n.EE\n",
         {"option '--windows' in \"COUNTERCTL_PORT=COM3 counterctl scan --windows 5\""}},
        {"page.1.in", "counterctl bump in a plain line of prose\n", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unknown(c.name, c.text, accepted), c.unknown) << c.name << ": " << c.text;
    // Prose in quotes reads as an invocation: the manual quotes commands, not such sentences.
    EXPECT_EQ(Unknown("manual", "\"counterctl works\"\n", accepted),
              std::vector<std::string>{"command 'works' in \"counterctl works\""});
}

TEST(Documents, NameOnlyCommandsAndOptionsCounterctlAccepts) {
    const Vocabulary& accepted = CounterctlAccepts();
    ASSERT_GE(accepted.commands.size(), 15u);
    ASSERT_GE(accepted.options.size(), 10u);
    const std::vector<fs::path> documents = Documents();
    ASSERT_GE(documents.size(), 6u) << SOURCE_DIR;
    std::size_t invocations = 0;
    for (const fs::path& path : documents) {
        const std::string text = ReadDocument(path);
        ASSERT_FALSE(text.empty()) << path;
        for (const std::string& span : Spans(path, text))
            invocations += InvocationsIn(span, accepted.commands).commands.size();
        EXPECT_EQ(Unknown(path, text, accepted), std::vector<std::string>{}) << path;
    }
    // The documents do show counterctl at work: the finder found its invocations.
    EXPECT_GE(invocations, 30u);
}

// counterctl(1) is where the commands and options are written down: each one is there, the
// commands in bold or italics as the page marks what to type.
TEST(Documents, TheManPageNamesEveryCommandAndOption) {
    const Vocabulary& accepted = CounterctlAccepts();
    const std::string page = ReadDocument(fs::path(SOURCE_DIR) / "packaging/man/counterctl.1.in");
    ASSERT_FALSE(page.empty());
    std::set<std::string> marked;
    for (const std::string& span : ManPageSpans(page))
        for (const std::string& token : Tokens(span))
            marked.insert(Clean(token));
    std::vector<std::string> missing;
    for (const std::string& command : accepted.commands)
        if (marked.count(command) == 0)
            missing.push_back(command);
    const std::set<std::string> named = OptionsIn(Unroff(page));
    for (const std::string& option : accepted.options)
        if (named.count(option) == 0)
            missing.push_back(option);
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// counterctl's options are listed once, in its man page: an indented line of the README, the
// developer notes or the manual that begins with an option only counterctl has is a second
// list. (The
// options the desktop tool or boardsim share with it belong to their own lists.)
TEST(Documents, CounterctlsOptionsAreListedOnlyInItsManPage) {
    const Vocabulary& accepted = CounterctlAccepts();
    std::set<std::string> shared;
    std::vector<const char*> programs = {BOARDSIM_PATH};
#ifdef COUNTER_DISPLAY_PATH
    programs.push_back(COUNTER_DISPLAY_PATH);
#endif
    for (const char* program : programs) {
        const Finished help = RunProgram(program, {"--help"});
        ASSERT_EQ(help.exitCode, 0) << program << help.err;
        const std::set<std::string> options = OptionsIn(help.out);
        shared.insert(options.begin(), options.end());
    }
    const fs::path source = SOURCE_DIR;
    for (const fs::path& path :
         {source / "README.md", source / "docs/building.md", source / "help/TallyvaneManual.txt"}) {
        std::vector<std::string> lists;
        for (const std::string& line : Lines(ReadDocument(path))) {
            const std::vector<std::string> tokens = Tokens(line);
            // A list's entries are indented; prose may begin with an option it talks about.
            if (tokens.empty() || line.rfind("  ", 0) != 0)
                continue;
            const std::string first = Clean(tokens.front());
            if (accepted.options.count(first) != 0 && shared.count(first) == 0)
                lists.push_back(line);
        }
        EXPECT_EQ(lists, std::vector<std::string>{}) << path;
    }
}

// The README is the front door: short, and every place it sends the reader to is there (a
// linked or named file of the tree, a section of the manual by its number).
TEST(Documents, TheReadmeIsShortAndLeadsToWhatExists) {
    const fs::path source = SOURCE_DIR;
    const std::string readme = ReadDocument(source / "README.md");
    const std::vector<std::string> lines = Lines(readme);
    EXPECT_LT(lines.size(), 200u);
    std::set<std::string> sections;
    const std::regex heading(R"(^(\d+)\. \S.*$)");
    for (const std::string& line : Lines(ReadDocument(source / "help/TallyvaneManual.txt")))
        if (std::smatch m; std::regex_match(line, m, heading))
            sections.insert(m[1]);
    ASSERT_GE(sections.size(), 10u);
    const std::regex link(R"(\]\(([^)#:]+)\))");
    const std::regex file(R"(`((?:help|packaging|docs)/[^`* ]+)`)");
    const std::regex section(R"(manual's section (\d+))");
    std::vector<std::string> missing;
    std::size_t places = 0;
    for (const std::regex& pattern : {link, file})
        for (auto it = std::sregex_iterator(readme.begin(), readme.end(), pattern);
             it != std::sregex_iterator(); ++it, ++places)
            if (!fs::exists(source / std::string((*it)[1])))
                missing.push_back((*it)[1]);
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), section);
         it != std::sregex_iterator(); ++it, ++places)
        if (sections.count((*it)[1]) == 0)
            missing.push_back("manual section " + std::string((*it)[1]));
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_GE(places, 8u);
}

} // namespace
} // namespace cd::test
