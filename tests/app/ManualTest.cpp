// The manual names everything a user can reach: each entry of the desktop tool's menus as the
// menus show it, and each option of the desktop tool's --help (counterctl's and boardsim's are
// in their man pages). Its sections are numbered in order, and each "see N." leads to a
// section about what the text refers to.
#include "AppFixture.h"
#include "tests/e2e/Process.h"

#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace cd::test {
namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Manual() {
    return ReadFile(MANUAL_PATH);
}

// The captions as the user reads them (access-key ampersands dropped), for every entry that
// shows, submenus and what they hold included.
void VisibleEntries(const QList<QAction*>& actions, std::vector<std::string>& captions) {
    for (QAction* action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QString caption = action->text().section(u'\t', 0, 0);
        caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        caption.remove(u'&');
        caption.replace(QStringLiteral("\x01"), QStringLiteral("&"));
        captions.push_back(caption.toStdString());
        if (action->menu() != nullptr)
            VisibleEntries(action->menu()->actions(), captions);
    }
}

struct Section {
    int number = 0;
    std::string title;
};

// "7. Board settings and the access password" over a line of dashes.
std::vector<Section> Sections(const std::string& manual) {
    std::vector<Section> sections;
    std::istringstream in(manual);
    std::string line, next;
    const std::regex heading(R"(^(\d+)\. (\S.*)$)");
    const std::regex rule("^-+$");
    std::getline(in, line);
    while (std::getline(in, next)) {
        std::smatch m;
        if (std::regex_match(line, m, heading) && std::regex_match(next, rule))
            sections.push_back({std::stoi(m[1]), m[2]});
        line = next;
    }
    return sections;
}

std::vector<std::string> Words(const std::string& text) {
    static const std::set<std::string> kCommon = {"also", "from", "that", "them", "then",
                                                  "this", "what", "when", "with"};
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + ' ') {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            continue;
        }
        if (word.size() >= 4 && kCommon.count(word) == 0)
            words.push_back(word);
        word.clear();
    }
    return words;
}

// The text before a reference is about the section it names when one of its words and one of
// the title's begin alike ("message" and "Messages", "settings file" and "The settings file").
bool Fits(const std::string& before, const std::string& title) {
    const auto stem = [](const std::string& w) { return w.substr(0, 5); };
    for (const std::string& a : Words(before))
        for (const std::string& b : Words(title))
            if (stem(a) == stem(b))
                return true;
    return false;
}

TEST(Manual, SectionsAreNumberedInOrderAndReferencesFit) {
    // Two small manuals that must fail, then the real one.
    const std::string twice = "1. One\n---\n\n2. Two\n---\n\n2. Three\n---\n";
    EXPECT_EQ(Sections(twice).size(), 3u);
    EXPECT_FALSE(Fits("finds the boards", "The status bar and the traffic view"));
    EXPECT_TRUE(Fits("finds the boards", "Finding the boards on the bus"));

    const std::string manual = Manual();
    ASSERT_FALSE(manual.empty()) << MANUAL_PATH;
    const std::vector<Section> sections = Sections(manual);
    ASSERT_GE(sections.size(), 10u);
    std::map<int, std::string> titles;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].number, static_cast<int>(i) + 1)
            << "section \"" << sections[i].title << "\"";
        titles[sections[i].number] = sections[i].title;
    }

    // Whitespace folded so that a reference broken over two lines is still one.
    std::string text;
    for (const char c : manual)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!text.empty() && text.back() != ' '))
            text += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    const std::regex see(R"(\bsee (\d+)\.)");
    int references = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), see);
         it != std::sregex_iterator(); ++it, ++references) {
        const int number = std::stoi((*it)[1]);
        const auto at = static_cast<std::size_t>(it->position());
        const std::string before =
            text.substr(at - std::min<std::size_t>(at, 60), std::min<std::size_t>(at, 60));
        const auto title = titles.find(number);
        if (title == titles.end()) {
            ADD_FAILURE() << "\"..." << before << "see " << number << ".\": no such section";
            continue;
        }
        EXPECT_TRUE(Fits(before, title->second))
            << "\"..." << before << "see " << number << ".\" leads to \"" << title->second << "\"";
    }
    EXPECT_GE(references, 5);
}

// Each platform's build carries its own manual, made from one source: the Windows edition speaks
// of COM ports, %APPDATA% and administrators, the Linux one of devices, ~/.config and root, and
// both keep every section in its place.
TEST(Manual, EachEditionNamesItsOwnPlatformOnly) {
#ifndef MANUAL_WINDOWS_PATH
    GTEST_SKIP() << "the editions are made by a Linux build";
#else
    const std::string linux = ReadFile(MANUAL_LINUX_PATH);
    const std::string windows = ReadFile(MANUAL_WINDOWS_PATH);
    ASSERT_FALSE(linux.empty()) << MANUAL_LINUX_PATH;
    ASSERT_FALSE(windows.empty()) << MANUAL_WINDOWS_PATH;
    EXPECT_EQ(linux, Manual());

    // Notepad of older Windows shows a file without CR as one long line.
    std::size_t bareLineFeeds = 0;
    for (std::size_t i = 0; i < windows.size(); ++i)
        bareLineFeeds += windows[i] == '\n' && (i == 0 || windows[i - 1] != '\r');
    EXPECT_EQ(bareLineFeeds, 0u);
    std::string text = windows;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const auto titles = [](const std::string& manual) {
        std::vector<std::string> found;
        for (const Section& s : Sections(manual))
            found.push_back(std::to_string(s.number) + ". " + s.title);
        return found;
    };
    // The Windows edition's own section comes last.
    const std::vector<std::string> linuxTitles = titles(linux);
    std::vector<std::string> windowsTitles = titles(text);
    ASSERT_EQ(windowsTitles.size(), linuxTitles.size() + 1);
    EXPECT_EQ(windowsTitles.back(), std::to_string(windowsTitles.size()) + ". On Windows");
    windowsTitles.pop_back();
    EXPECT_EQ(windowsTitles, linuxTitles);

    // The network server's own configuration is the server's (a Linux box), in either edition.
    const auto server = text.find("On the server, ser2net 4");
    const auto restarted = text.find("Restart ser2net on the server.");
    ASSERT_NE(server, std::string::npos);
    ASSERT_NE(restarted, std::string::npos);
    text.erase(server, restarted - server);
    const auto lines = [](const std::string& manual, std::initializer_list<const char*> words) {
        std::vector<std::string> found;
        std::istringstream in(manual);
        for (std::string line; std::getline(in, line);)
            for (const char* word : words)
                if (line.find(word) != std::string::npos)
                    found.push_back(line);
        return found;
    };
    EXPECT_EQ(lines(text, {"/dev/", "sudo", "dialout", "~/.config", "XDG_CONFIG_HOME", "/usr/",
                           "/etc/", "xdg-open", "systemctl", "journalctl", "SIGTERM", "SIGHUP",
                           "chmod", "$COUNTERCTL", "man counterctl", " root", "kernel"}),
              std::vector<std::string>{});
    EXPECT_NE(text.find("%APPDATA%\\counter-display\\counter-display.INI"), std::string::npos);
    EXPECT_NE(text.find("--port COM12"), std::string::npos);
    // "Windows-1252" is a spreadsheet's character set, not the platform.
    std::string linuxText = linux;
    for (auto at = linuxText.find("Windows-1252"); at != std::string::npos;
         at = linuxText.find("Windows-1252", at))
        linuxText.replace(at, 12, "cp1252");
    EXPECT_EQ(lines(linuxText, {"%APPDATA%", "counterctl.exe", "schtasks", "Task Scheduler",
                                "Run as administrator", "HKEY_", "Program Files", "Windows"}),
              std::vector<std::string>{});
#endif
}

class ManualTest : public AppFixture {};

TEST_F(ManualTest, NamesEveryMenuEntryInQuotes) {
    start();
    const std::string manual = Manual();
    ASSERT_FALSE(manual.empty()) << MANUAL_PATH;
    std::vector<std::string> captions;
    VisibleEntries(form()->menuBar()->actions(), captions);
    // The menus themselves and a handful of entries at least: the walk found the real menus.
    EXPECT_GE(captions.size(), 10u);
    std::vector<std::string> missing;
    for (const std::string& caption : captions)
        if (manual.find('"' + caption + '"') == std::string::npos)
            missing.push_back(caption);
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// The man page tells the View menu whole, entry by entry, as the menu shows it.
TEST_F(ManualTest, ManPageNamesEveryViewEntry) {
#ifndef COUNTER_DISPLAY_MAN_PATH
    GTEST_SKIP() << "no man pages in this build";
#else
    start();
    std::ifstream in(COUNTER_DISPLAY_MAN_PATH, std::ios::binary);
    std::ostringstream page;
    page << in.rdbuf();
    ASSERT_FALSE(page.str().empty()) << COUNTER_DISPLAY_MAN_PATH;
    std::vector<std::string> captions;
    VisibleEntries(form()->ViewMenu->actions(), captions);
    EXPECT_GE(captions.size(), 2u);
    for (const std::string& caption : captions)
        EXPECT_NE(page.str().find(".I View > " + caption + "\n"), std::string::npos) << caption;
#endif
}

// A man page's source as the reader sees its words: "\-\-port" is "--port".
std::string ManPageText(const std::string& name) {
    std::ifstream in(std::string(MAN_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream page;
    page << in.rdbuf();
    return std::regex_replace(page.str(), std::regex(R"(\\-)"), "-");
}

// Each program's options are told once: the desktop tool's in the manual, counterctl's and
// boardsim's in their man pages.
TEST(Manual, EveryOptionOfTheThreeProgramsHelpIsNamedInItsDocument) {
    const std::string manual = Manual();
    ASSERT_FALSE(manual.empty()) << MANUAL_PATH;
    const std::string counterctlPage = ManPageText("counterctl.1.in");
    const std::string boardsimPage = ManPageText("boardsim.1.in");
    ASSERT_NE(counterctlPage.find("--port"), std::string::npos) << MAN_SOURCE_DIR;
    ASSERT_NE(boardsimPage.find("--link"), std::string::npos) << MAN_SOURCE_DIR;
    const std::regex option("--[a-z0-9][a-z0-9-]*");
    const std::pair<const char*, const std::string*> programs[] = {
        {COUNTER_DISPLAY_PATH, &manual},
        {COUNTERCTL_PATH, &counterctlPage},
        {BOARDSIM_PATH, &boardsimPage}};
    for (const auto& [program, document] : programs) {
        const Finished help = RunProgram(program, {"--help"});
        ASSERT_EQ(help.exitCode, 0) << program << help.err;
        std::set<std::string> options;
        for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
             it != std::sregex_iterator(); ++it)
            options.insert(it->str());
        EXPECT_GE(options.size(), 4u) << program << ":\n" << help.out;
        std::vector<std::string> missing;
        for (const std::string& name : options) {
            // As a whole word: "--ini" is not named by "--ini-file".
            const std::regex named("(^|[^a-z0-9-])" + name + "($|[^a-z0-9-])");
            if (!std::regex_search(*document, named))
                missing.push_back(name);
        }
        EXPECT_EQ(missing, std::vector<std::string>{}) << program;
    }
}

} // namespace
} // namespace cd::test
