#include "AppFixture.h"

#include "board_settings/uSetID.h"
#include "settings/uSetCom.h"
#include "status_rf/uDelete.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <QAction>
#include <QTimer>

#include <vector>

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

class LazyFormsTest : public AppFixture {
protected:
    // Every modal that comes up, with what the user does in it.
    std::vector<QDialog*> modals;
    void onEachModal(std::function<void(QDialog&, std::size_t)> play) {
        dialogs.onModal = [this, play](QDialog& dialog) {
            modals.push_back(&dialog);
            play(dialog, modals.size());
            return int{QDialog::Rejected};
        };
    }
};

// The first-start dialog comes up at once, and nothing the user has not asked for is built.
TEST_F(LazyFormsTest, FirstStartShowsSelectionAndBuildsNoOtherDialog) {
    start(folder.filePath(QStringLiteral("none.INI")));
    EXPECT_TRUE(forms.functionSelectfrm->isVisible());
    EXPECT_FALSE(form()->isEnabled());
    EXPECT_EQ(forms.SetID.made(), nullptr);
    EXPECT_EQ(forms.Deletefrm.made(), nullptr);
    EXPECT_EQ(form()->GroupBox1.made(), nullptr);
    EXPECT_EQ(form()->GroupBox2.made(), nullptr);
    EXPECT_EQ(form()->GroupBox3.made(), nullptr);
    EXPECT_EQ(form()->GroupBox5.made(), nullptr);
}

// The port every command opens is read at start; the dialog's device side (its lists, field and
// watcher) and its icon are made on the first opening, whole, and the second opening finds the same
// widgets.
TEST_F(LazyFormsTest, PortDialogReadsThePortAtStartAndMakesItsDeviceSideOnFirstOpening) {
    writeIni("[SELECT]\nshowwindow=0\n[Sign]\ncomport=3\n");
    start();
    TSetCom& setCom = *forms.SetCom;
    EXPECT_EQ(setCom.ComPortNumber, 3);
    EXPECT_EQ(setCom.ComboBox1->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(setCom.MapCom, nullptr);
    EXPECT_EQ(setCom.DeviceList, nullptr);
    EXPECT_EQ(setCom.NetworkName, nullptr);
    EXPECT_TRUE(setCom.Image1->pixmap().isNull());
    std::vector<QListWidget*> lists;
    onEachModal([&lists](QDialog& dialog, std::size_t) {
        dialog.show();
        auto& shown = static_cast<TSetCom&>(dialog);
        ASSERT_NE(shown.DeviceList, nullptr);
        lists.push_back(shown.DeviceList);
        EXPECT_EQ(shown.Image1->pixmap().size(), QSize(45, 41));
        EXPECT_EQ(shown.MapCom->count(), 8);
        EXPECT_EQ(shown.MapCom->currentText(), QStringLiteral("COM3"));
        EXPECT_TRUE(shown.DeviceCaption->text().startsWith(QStringLiteral("COM3 device")));
        EXPECT_EQ(shown.MapNetwork->text(), QStringLiteral("Map COM3 to &This Port"));
        // Enter presses only the focused button, those made on the first opening too.
        for (QPushButton* button :
             {shown.OK, shown.MapDevice, shown.MapNetwork, shown.RemoveMapping})
            EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
        dialog.hide();
    });
    form()->SetCom2->trigger();
    form()->SetCom2->trigger();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], lists[1]);
    EXPECT_EQ(setCom.ComPortNumber, 3);
}

// Built on its first opening from the menu; the second opening finds the same dialog with the
// board ID the user left in it.
TEST_F(LazyFormsTest, SettingsDialogBuiltOnFirstOpeningKeepsItsState) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    onEachModal([](QDialog& dialog, std::size_t count) {
        auto& setId = static_cast<TSetID&>(dialog);
        if (count == 1) {
            EXPECT_EQ(setId.ComboBox1->count(), 256);
            EXPECT_EQ(setId.ComboBox1->currentText(), QStringLiteral("00"));
            setId.ComboBox1->setCurrentIndex(0x1A);
        } else {
            EXPECT_EQ(setId.ComboBox1->currentText(), QStringLiteral("1A"));
        }
    });
    form()->SetID2->trigger();
    form()->SetID2->trigger();
    ASSERT_EQ(modals.size(), 2u);
    EXPECT_EQ(modals[0], modals[1]);
    EXPECT_EQ(modals[0], forms.SetID.made());
    EXPECT_EQ(dialogs.texts(Kind::Modal),
              (std::vector<QString>{QStringLiteral(" Set ID "), QStringLiteral(" Set ID ")}));
}

TEST_F(LazyFormsTest, StatusDialogBuiltOnFirstOpeningKeepsItsState) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    onEachModal([](QDialog& dialog, std::size_t count) {
        auto& status = static_cast<TDeletefrm&>(dialog);
        if (count == 1)
            status.ComboBox4->setCurrentIndex(0xFF);
        else
            EXPECT_EQ(status.ComboBox4->currentText(), QStringLiteral("FF"));
    });
    form()->ShowStatus1->trigger();
    form()->SetRFPower1->trigger();
    ASSERT_EQ(modals.size(), 2u);
    EXPECT_EQ(modals[0], modals[1]);
    EXPECT_EQ(modals[0], forms.Deletefrm.made());
    EXPECT_EQ(dialogs.texts(Kind::Modal), (std::vector<QString>{QStringLiteral(" Show Status "),
                                                                QStringLiteral(" Set RF Power ")}));
}

// A clock panel made after start has its lists as if made at start, and the window's timer
// runs its display once it is the panel shown.
TEST_F(LazyFormsTest, ClockPanelBuiltLaterStartsLikeOneBuiltAtStart) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    ClockPanel* clock = form()->GroupBox1;
    ASSERT_NE(clock, nullptr);
    EXPECT_FALSE(clock->isVisible());
    EXPECT_EQ(clock->ComboBox1->count(), 256);
    EXPECT_EQ(clock->ComboBox1->currentText(), QStringLiteral("00"));
    EXPECT_EQ(clock->ComboBox2->currentText(), QStringLiteral("24 Hour"));
    form()->HideModelPanels();
    clock->show();
    form()->StartPanelTimer();
    EXPECT_TRUE(form()->Timer1->isActive());
    form()->HideModelPanels();
    EXPECT_FALSE(clock->isVisible());
}

// The counter panel of the other model is made when the selection first shows it, with its
// list as start-up would have left it, and a board chosen in it stays chosen across switches.
TEST_F(LazyFormsTest, OtherCounterPanelBuiltWhenTheSelectionShowsIt) {
    writeIni("[SELECT]\nselectitem=0\nshowwindow=0\n");
    start();
    EXPECT_TRUE(form()->GroupBox4.made()->isVisible());
    EXPECT_EQ(form()->GroupBox5.made(), nullptr);

    TfunctionSelectfrm* selection = forms.functionSelectfrm.get();
    const auto choose = [&](int item) {
        form()->ShowFunctionSelection1->trigger();
        selection->SetItemIndex(item);
        selection->selectOK->click();
    };
    choose(1);
    UpDownCounterPanel* upDown = form()->GroupBox5.made();
    ASSERT_NE(upDown, nullptr);
    EXPECT_TRUE(upDown->isVisible());
    EXPECT_FALSE(form()->GroupBox4.made()->isVisible());
    EXPECT_EQ(upDown->ComboBox6->count(), 256);
    EXPECT_EQ(upDown->ComboBox6->currentText(), QStringLiteral("00"));
    upDown->ComboBox6->setCurrentIndex(0x2F);
    choose(0);
    choose(1);
    EXPECT_EQ(form()->GroupBox5.made(), upDown);
    EXPECT_EQ(upDown->ComboBox6->currentText(), QStringLiteral("2F"));
}

} // namespace
} // namespace cd::test
