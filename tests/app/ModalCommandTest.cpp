#include "AppFixture.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QTimer>
#include <QWindow>

#include <functional>

// The dialogs that run commands, shown as the tool shows them (a modal loop), while a board that
// never answers keeps a command waiting.
namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

// One dialog with a command that waits: how it is opened, its panel, its start and Cancel
// buttons, the message a silent board ends with, and how the user leaves afterwards.
struct WaitingCase {
    const char* name;
    QAction* TForm1::*entry;
    std::function<QDialog*(Forms&)> dialog;
    std::function<QFrame*(Forms&)> panel;
    std::function<QPushButton*(Forms&)> start;
    std::function<QPushButton*(Forms&)> cancel;
    QString failure;
    bool leaveByCloseBox; // else by Cancel
};

class ModalCommandTest : public AppFixture {
protected:
    void SetUp() override {
        writeIni("[SELECT]\nshowwindow=0\n");
        start();
    }

    // Opens a dialog from the menu as the tool does, and plays the user's part inside its modal
    // loop. A dialog that is still up a while later fails the test instead of hanging it.
    void runModal(QAction* entry, const std::function<void(QDialog&)>& user) {
        int openings = 0;
        dialogs.onModal = [&openings, &user](QDialog& dialog) {
            if (++openings == 1)
                QTimer::singleShot(0, &dialog, [&dialog, &user] { user(dialog); });
            else
                ADD_FAILURE() << "opened again while it was up";
            QTimer safety;
            safety.setSingleShot(true);
            QObject::connect(&safety, &QTimer::timeout, &dialog, [&dialog] {
                ADD_FAILURE() << "the dialog is still up";
                dialog.done(QDialog::Rejected);
            });
            safety.start(5000);
            return dialog.exec();
        };
        entry->trigger();
        dialogs.onModal = nullptr;
    }

    // A click where a user's mouse would land on `widget` of the main window: through the
    // window system, which holds it back while a modal dialog is up.
    void clickInMainWindow(QWidget* widget) {
        QTest::mouseClick(form()->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(form(), widget->rect().center()));
    }

    static QWidget* focused(QDialog& dialog) {
        QWidget* widget = QApplication::focusWidget();
        return widget && widget->window() == &dialog ? widget : &dialog;
    }
};

const WaitingCase kWaitingCases[] = {
    {"StatusQuery", &TForm1::ShowStatus1, [](Forms& f) -> QDialog* { return f.Deletefrm.get(); },
     [](Forms& f) { return f.Deletefrm->ShowStatusPanel; },
     [](Forms& f) { return f.Deletefrm->OKButton; }, [](Forms& f) { return f.Deletefrm->Button1; },
     QStringLiteral("      Fail to Get Status      "), false},
    {"RfFrequency", &TForm1::SetRFFrequency1,
     [](Forms& f) -> QDialog* { return f.Deletefrm.get(); },
     [](Forms& f) { return f.Deletefrm->SetFrequencyPanel; },
     [](Forms& f) { return f.Deletefrm->OKFrequency; },
     [](Forms& f) { return f.Deletefrm->CancelFrequency; },
     QStringLiteral("     Fail to Set Frequency     "), true},
    {"DateAndTime", &TForm1::SetClock1, [](Forms& f) -> QDialog* { return f.SetID.get(); },
     [](Forms& f) { return f.SetID->ClockPanel; }, [](Forms& f) { return f.SetID->DateTimeOK; },
     [](Forms& f) { return f.SetID->DateTimeCancel; },
     QStringLiteral("     Fail to Set Date and Time     "), false},
    {"ModuleFrequency", &TForm1::SetWirelessModuleFrequency1,
     [](Forms& f) -> QDialog* { return f.SetID.get(); },
     [](Forms& f) { return f.SetID->FrequencyPanel; }, [](Forms& f) { return f.SetID->Button3; },
     [](Forms& f) { return f.SetID->Button4; }, QStringLiteral("Set Frequence Error"), true},
};

// While the command waits, Escape, the close box and Cancel leave the dialog up and modal, the
// main window takes no click, and the menu does not open the dialog a second time. The
// command's message comes up over the dialog; after it the dialog closes as usual.
class WaitingDialog : public ModalCommandTest, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(WaitingDialog, StaysUpAndModalUntilItsCommandEnds) {
    const WaitingCase& row = GetParam();
    // Counted from the command on, not from the start-up.
    device.frames.clear();
    device.openedPaths.clear();
    device.opens = device.closes = 0;
    dialogs.shown.clear();
    QDialog* dialog = row.dialog(forms);
    QFrame* panel = row.panel(forms);
    QPushButton* cancel = row.cancel(forms);

    bool tried = false;
    clock.onWait = [&](int) {
        if (tried)
            return;
        tried = true;
        ASSERT_TRUE(device.isOpen);
        const QString caption = dialog->windowTitle();
        const std::function<void()> attempts[] = {
            [&] { QTest::keyClick(focused(*dialog), Qt::Key_Escape); },
            [&] { dialog->close(); },
            [&] { dialog->windowHandle()->close(); },
            [&] { click(cancel); },
            [&] { clickInMainWindow(up()->BitBtn1); },
            // The menu entries that open the same dialog on another panel.
            [&] {
                if (dialog == forms.Deletefrm.get())
                    form()->ShowStatus1->trigger();
                else
                    form()->SetID1->trigger();
            },
            [&] {
                if (dialog == forms.Deletefrm.get())
                    form()->SetRFPower1->trigger();
                else
                    form()->SetWirelessModulePower1->trigger();
            },
        };
        for (std::size_t i = 0; i < std::size(attempts); ++i) {
            attempts[i]();
            EXPECT_TRUE(dialog->isVisible()) << "attempt " << i;
            EXPECT_EQ(QApplication::activeModalWidget(), dialog) << "attempt " << i;
            EXPECT_TRUE(panel->isVisible()) << "attempt " << i;
            EXPECT_EQ(dialog->windowTitle(), caption) << "attempt " << i;
        }
        // Nothing else reached the port, and nothing else came up.
        EXPECT_EQ(device.openedPaths.size(), 1u);
        EXPECT_EQ(dialogs.shown.size(), 1u);
    };

    runModal(form()->*row.entry, [&](QDialog& shown) {
        EXPECT_EQ(&shown, dialog);
        click(row.start(forms));
        EXPECT_TRUE(tried);
        EXPECT_EQ(dialogs.texts(Kind::Message), std::vector<QString>{row.failure});
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().parent, dialog);
        EXPECT_TRUE(dialog->isVisible());
        if (row.leaveByCloseBox)
            dialog->windowHandle()->close();
        else
            click(cancel);
        EXPECT_FALSE(dialog->isVisible());
    });
    clock.onWait = nullptr;

    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_TRUE(dialogs.texts(Kind::ErrorYes).empty());
    EXPECT_EQ(dialogs.texts(Kind::Modal).size(), 1u);
    // With the dialog gone, the same click reaches the main window.
    clickInMainWindow(up()->BitBtn1);
    EXPECT_EQ(device.opens, 2);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, WaitingDialog, ::testing::ValuesIn(kWaitingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Told to quit while a command waits, the tool lets the command end and close the port; its
// message then finds the application on its way out, where the real boxes show nothing.
TEST_F(ModalCommandTest, QuitDuringACommandLetsItEndAndClosesThePort) {
    TDeletefrm* dialog = forms.Deletefrm.get();
    clock.onWait = [](int) { QCoreApplication::exit(0); };
    bool quittingAtMessage = false;
    dialogs.onShow = [&] {
        if (dialogs.shown.back().kind == Kind::Message)
            quittingAtMessage = ui::ApplicationQuitting();
    };
    dialogs.onModal = [dialog](QDialog& shown) {
        QTimer::singleShot(0, &shown,
                           [dialog] { QTest::mouseClick(dialog->OKButton, Qt::LeftButton); });
        return shown.exec();
    };
    QTimer::singleShot(0, form(), [this] { form()->ShowStatus1->trigger(); });
    QCoreApplication::exec();
    clock.onWait = nullptr;
    dialogs.onShow = nullptr;
    dialogs.onModal = nullptr;

    EXPECT_EQ(device.frames, std::vector<std::string>(5, "<ID00><QA>12<E>"));
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
    EXPECT_FALSE(device.isOpen);
    EXPECT_TRUE(quittingAtMessage);
    EXPECT_TRUE(dialog->OKButton->isEnabled());
}

} // namespace
} // namespace cd::test
