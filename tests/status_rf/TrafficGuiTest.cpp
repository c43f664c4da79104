#include "StatusRfFixture.h"

#include "app/StatusText.h"
#include "app/TrafficView.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>

namespace cd::test {
namespace {

// The status bar and the traffic view after commands started with the real buttons.
class TrafficGuiTest : public StatusRfFixture {
protected:
    void SetUp() override {
        StatusRfFixture::SetUp();
        form()->Traffic().setWallClock([] { return LocalTime{2026, 12, 16, 4, 35, 12, 345}; });
    }

    QStringList panes() const {
        QStringList texts;
        for (QLabel* pane : forms.Form1->StatusPanels)
            texts << pane->text();
        return texts;
    }
    QString message() const { return forms.Form1->StatusMessage->FullText(); }
};

TEST_F(TrafficGuiTest, StatusBarIsEmptyUntilACommandRuns) {
    EXPECT_EQ(panes(), (QStringList{"", "", ""}));
    EXPECT_EQ(message(), QString());
}

TEST_F(TrafficGuiTest, StatusBarSaysASentFrameWentOut) {
    up()->ComboBox5->setCurrentIndex(0x1A);
    click(up()->BitBtn1);
    EXPECT_EQ(device.written, "<STX><1A><IN><ETX>");
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 1A"}));
    EXPECT_EQ(message(), QStringLiteral("INC sent on /dev/ttyS0"));
    EXPECT_TRUE(dialogs.shown.empty()); // a plain frame still shows nothing else
}

TEST_F(TrafficGuiTest, StatusBarSaysAnAcknowledgementOnTheThirdAttempt) {
    dlg()->ComboBox5->setCurrentIndex(5);
    dlg()->ComboBox6->setCurrentIndex(1);
    replies({"", "", "ACK05"});
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    EXPECT_EQ(device.frames.size(), 3u);
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("     Set Frequency OK     ")});
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 05"}));
    EXPECT_EQ(message(),
              QStringLiteral("RF FREQUENCY acknowledged after 3 attempts on /dev/ttyS0"));
}

TEST_F(TrafficGuiTest, StatusBarSaysASilentBoardGaveNoReplyByTheTimeTheMessageShows) {
    dlg()->ComboBox4->setCurrentIndex(0x0B);
    QString atMessage;
    dialogs.onShow = [this, &atMessage] { atMessage = message(); };
    press(&TForm1::ShowStatus1Click, dlg()->OKButton);
    EXPECT_EQ(messages(), std::vector<QString>{QStringLiteral("      Fail to Get Status      ")});
    EXPECT_EQ(atMessage, QStringLiteral("STATUS no reply after 5 attempts on /dev/ttyS0"));
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 0B"}));
}

TEST_F(TrafficGuiTest, StatusBarSaysWhyThePortDidNotOpen) {
    device.failOpen = true;
    click(up()->BitBtn2);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral(" Open Com Error "));
    EXPECT_EQ(panes(), (QStringList{"04:35:12", "COM1", "ID 00"}));
    EXPECT_EQ(message(), QStringLiteral("RESET: Open Com Error: /dev/ttyS0: no such device"));
}

TEST_F(TrafficGuiTest, TrafficViewListsEveryFrameAndReplyByteAndSavesThemAsText) {
    EXPECT_TRUE(form()->TrafficWindow.isNull()); // off until asked for
    dlg()->ComboBox5->setCurrentIndex(0x1A);
    dlg()->ComboBox6->setCurrentIndex(1);
    device.replyByteDelayMs = 3;
    replies({"", "ACK1B", "ACK1A"});
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    up()->ComboBox5->setCurrentIndex(0x1A);
    click(up()->BitBtn1);
    // Nothing reached the disk meanwhile.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"counter-display.INI"});

    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisible());
    const QString expected = QStringLiteral("2026-12-16 04:35:12.345  COM1  RF FREQUENCY board 1A\n"
                                            "       0 ms  open /dev/ttyS0\n"
                                            "       0 ms  attempt 1\n"
                                            "       0 ms  write \"<ID1A><F1>75<E>\"\n"
                                            "    2000 ms  read  nothing (timed out)\n"
                                            "    2450 ms  attempt 2\n"
                                            "    2450 ms  write \"<ID1A><F1>75<E>\"\n"
                                            "    2453 ms  read  \"ACK1B\"  (5 bytes)\n"
                                            "    2915 ms  attempt 3\n"
                                            "    2915 ms  write \"<ID1A><F1>75<E>\"\n"
                                            "    2918 ms  read  \"ACK1A\"  (5 bytes)\n"
                                            "    2930 ms  close\n"
                                            "  outcome: acknowledged after 3 attempts\n"
                                            "2026-12-16 04:35:12.345  COM1  INC board 1A\n"
                                            "       0 ms  open /dev/ttyS0\n"
                                            "       0 ms  write \"<STX><1A><IN><ETX>\"\n"
                                            "       0 ms  close\n"
                                            "  outcome: sent\n");
    EXPECT_EQ(view->Text(), expected);

    // A command while the view is open joins it.
    click(up()->BitBtn2);
    EXPECT_TRUE(view->Text().endsWith(QStringLiteral("write \"<STX><1A><RE><ETX>\"\n"
                                                     "       0 ms  close\n"
                                                     "  outcome: sent\n")));

    const QString path = folder.filePath(QStringLiteral("traffic.txt"));
    view->AskSavePath = [&path](QWidget*) { return path; };
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), view->Text());
    EXPECT_EQ(messages().size(), 1u); // the RF box only: the save said nothing

    view->Memo->setFocus();
    QTest::keyClick(view->Memo, Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());

    // Commands while it is closed are there when it opens again.
    click(up()->BitBtn1);
    form()->Traffic1->trigger();
    EXPECT_EQ(view->Shown(), 4u);
    EXPECT_TRUE(view->Text().endsWith(QStringLiteral("write \"<STX><1A><IN><ETX>\"\n"
                                                     "       0 ms  close\n"
                                                     "  outcome: sent\n")));
}

TEST_F(TrafficGuiTest, SaveAsThatFailsSaysWhyAndACancelWritesNothing) {
    click(up()->BitBtn1);
    form()->Traffic1->trigger();
    TrafficView* view = form()->TrafficWindow;
    ASSERT_NE(view, nullptr);
    view->AskSavePath = [](QWidget*) { return QString(); }; // the user cancelled
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"counter-display.INI"});

    const QString path = folder.filePath(QStringLiteral("no such folder/traffic.txt"));
    view->AskSavePath = [&path](QWidget*) { return path; };
    QTest::mouseClick(view->SaveAsButton, Qt::LeftButton);
    ASSERT_EQ(messages(), std::vector<QString>{QStringLiteral("The traffic could not be saved.")});
    EXPECT_TRUE(dialogs.lastDetail.startsWith(path + QStringLiteral(": ")))
        << dialogs.lastDetail.toStdString();
}

// Pictures of the status bar after commands and of the traffic view, for a person to look at;
// runs only when CD_SCREENSHOT_DIR names a folder.
TEST_F(TrafficGuiTest, Screenshots) {
    const QString out = qEnvironmentVariable("CD_SCREENSHOT_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "CD_SCREENSHOT_DIR not set";
    QApplication::setFont(ui::FormFont());
    const auto save = [&](QWidget* widget, const char* name) {
        widget->grab().save(QDir(out).filePath(QString::fromLatin1(name)));
    };
    dlg()->ComboBox5->setCurrentIndex(0x1A);
    dlg()->ComboBox6->setCurrentIndex(1);
    device.replyByteDelayMs = 3;
    replies({"", "ACK1B", "ACK1A"});
    press(&TForm1::SetRFFrequency1Click, dlg()->OKFrequency);
    save(form(), "status-bar-acknowledged.png");
    up()->ComboBox5->setCurrentIndex(0x1A);
    click(up()->BitBtn1);
    save(form(), "status-bar-sent.png");
    // A stable device name is long: the message keeps its lead and shortens the name.
    writeIni("[SELECT]\nshowwindow=0\n[Ports]\n"
             "COM1=/dev/serial/by-id/usb-Example_Serial_Adapter_A1B2C3-if00-port0\n");
    click(up()->BitBtn1);
    save(form(), "status-bar-long-device.png");
    device.failOpen = true;
    click(up()->BitBtn2);
    save(form(), "status-bar-open-failed.png");
    device.failOpen = false;
    form()->Traffic1->trigger();
    ASSERT_NE(form()->TrafficWindow, nullptr);
    save(form()->TrafficWindow, "traffic-view.png");
}

} // namespace
} // namespace cd::test
