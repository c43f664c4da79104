// The manual names everything a user can reach: each entry of the desktop tool's menus as the
// menus show it, and each option that the three programs' --help lists.
#include "AppFixture.h"
#include "tests/e2e/Process.h"

#include <QMenu>
#include <QMenuBar>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace cd::test {
namespace {

std::string Manual() {
    std::ifstream in(MANUAL_PATH, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

TEST(Manual, NamesEveryOptionOfTheThreeProgramsHelp) {
    const std::string manual = Manual();
    ASSERT_FALSE(manual.empty()) << MANUAL_PATH;
    const std::regex option("--[a-z0-9][a-z0-9-]*");
    for (const char* program : {COUNTER_DISPLAY_PATH, COUNTERCTL_PATH, BOARDSIM_PATH}) {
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
            if (!std::regex_search(manual, named))
                missing.push_back(name);
        }
        EXPECT_EQ(missing, std::vector<std::string>{}) << program;
    }
}

} // namespace
} // namespace cd::test
