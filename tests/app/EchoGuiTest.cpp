// The desktop tool on a line that hands back every byte it writes (boardsim --echo at 9600
// baud), driven from the keyboard: every dialog's command and the scan work as on a plain line,
// each frame sent once.
#include "app/BusScanView.h"
#include "tests/support/Keys.h"
#include "tests/support/ToolOnSimulator.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace cd {
namespace {

using test::Char;
using test::Press;
namespace keys = test::keys;

class EchoGuiTest : public test::ToolOnSimulator {
protected:
    EchoGuiTest() : ToolOnSimulator({"--echo", "--baud", "9600"}) {}

    // Tab until `target` has the keyboard, as a user would (a bounded number of times).
    static void TabTo(QWidget* target) {
        for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
            Press(keys::Tab);
        ASSERT_EQ(QApplication::focusWidget(), target) << target->objectName().toStdString();
    }

    // Types the board ID into `list` and presses `start` with the space bar.
    static void ChooseAndStart(QComboBox* list, const char* id, QPushButton* start) {
        TabTo(list);
        if (list->isEditable() && !list->lineEdit()->isReadOnly()) {
            Press(keys::CtrlA);
            Press(Char(id[0]));
            Press(Char(id[1]));
        } else {
            // A list that takes no typing: up to its top, then down to the ID, an entry a key.
            for (int i = 0; i < 256 && list->currentIndex() > 0; ++i)
                Press(keys::Up);
            for (int i = std::stoi(id, nullptr, 16); i > 0; --i)
                Press(keys::Down);
        }
        EXPECT_EQ(list->currentText().toStdString(), id);
        TabTo(start);
        Press(keys::Space);
    }

    // Opens the dialog from the menu entry; `play` is the user's part in it.
    void run(QAction* entry, std::function<void(QDialog&)> play) {
        dialogs.onModal = [play = std::move(play)](QDialog& dialog) {
            test::Activate(&dialog);
            play(dialog);
            dialog.hide();
            return 0;
        };
        entry->trigger();
        dialogs.onModal = nullptr;
    }

    // The messages shown since the last call, without the modal dialogs themselves.
    std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const auto& shown : dialogs.shown)
            if (shown.kind != ui::RecordingDialogs::Kind::Modal)
                texts.push_back(shown.text.toStdString());
        dialogs.shown.clear();
        return texts;
    }

    // How many frames of each kind reached the boards since the last call.
    std::map<std::string, int> frames() {
        std::map<std::string, int> counted;
        for (const std::string& line : sim.drain(300))
            ++counted[line.substr(0, line.find(' ', 4))];
        return counted;
    }
};

TEST_F(EchoGuiTest, EveryDialogsCommandWorksFromTheKeyboard) {
    run(forms.Form1->ShowStatus1, [&](QDialog&) {
        ChooseAndStart(forms.Deletefrm->ComboBox4, "05", forms.Deletefrm->OKButton);
        EXPECT_TRUE(forms.Deletefrm->Memo1->toPlainText().contains("-- Sign ID: 05 --"))
            << forms.Deletefrm->Memo1->toPlainText().toStdString();
    });
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(frames(), (std::map<std::string, int>{{"05 QA", 1}}));

    run(forms.Form1->SetRFFrequency1, [&](QDialog&) {
        ChooseAndStart(forms.Deletefrm->ComboBox5, "06", forms.Deletefrm->OKFrequency);
    });
    EXPECT_EQ(messages(), std::vector<std::string>{"     Set Frequency OK     "});
    EXPECT_EQ(frames(), (std::map<std::string, int>{{"06 F", 1}}));

    run(forms.Form1->SetRFPower1, [&](QDialog&) {
        ChooseAndStart(forms.Deletefrm->ComboBox7, "07", forms.Deletefrm->OKsetRFpower);
    });
    EXPECT_EQ(messages(), std::vector<std::string>{"     Set RF Power OK     "});
    EXPECT_EQ(frames(), (std::map<std::string, int>{{"07 P", 1}}));

    run(forms.Form1->SetClock1,
        [&](QDialog&) { ChooseAndStart(forms.SetID->ComboBox2, "1A", forms.SetID->DateTimeOK); });
    EXPECT_EQ(messages(), std::vector<std::string>{"     Set Date and Time OK     "});
    EXPECT_EQ(frames(), (std::map<std::string, int>{{"1A SC", 1}}));

    run(forms.Form1->SetWirelessModulePower1, [&](QDialog&) {
        TabTo(forms.SetID->TrackBar2);
        Press(keys::Right);
        TabTo(forms.SetID->Button1);
        Press(keys::Space);
    });
    EXPECT_EQ(messages(), std::vector<std::string>{"   Setting Power OK   "});
    EXPECT_EQ(frames().count("MOD +++"), 1u);

    run(forms.Form1->SetWirelessModuleFrequency1, [&](QDialog&) {
        TabTo(forms.SetID->Button3);
        Press(keys::Space);
    });
    EXPECT_EQ(messages(), std::vector<std::string>{"   Setting OK   "});
    EXPECT_EQ(frames().count("MOD +++"), 1u);
}

TEST_F(EchoGuiTest, TheScanOfTheWholeBusFindsEveryBoardOnce) {
    forms.Form1->BoardsOnTheBus1->trigger();
    BusScanView* view = forms.Form1->BusScanWindow;
    ASSERT_NE(view, nullptr);
    test::Activate(view);
    ASSERT_EQ(QApplication::focusWidget(), view->IdsEdit);
    Press(keys::CtrlA);
    for (const char c : std::string("00-ff"))
        Press(Char(c));
    Press(keys::Enter); // runs the scan; the window stays alive meanwhile
    EXPECT_TRUE(view->Summary->text().startsWith("256 boards answered of 256 IDs in "))
        << view->Summary->text().toStdString();
    const auto counted = frames();
    ASSERT_EQ(counted.size(), 256u);
    for (const auto& [frame, n] : counted)
        EXPECT_EQ(n, 1) << frame;
}

} // namespace
} // namespace cd
