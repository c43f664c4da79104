/*
 * Builds a fixed-size dialog that picks one of two counter panels in the host window and stores
 * the choice in the settings file. SetSelection loads the widgets from stored values, and
 * ItemIndex reads the choice back when OK is clicked. OK switches the panel, saves both settings,
 * starts the host's timer and accepts; Cancel only rejects. Either way the finished signal leads
 * to FormClose, which enables the main window again.
 */
#include "functionSelec.h"

#include "core/settings/IniKeys.h"
#include "core/settings/ProfileFile.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Keyboard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

namespace cd {

TfunctionSelectfrm::TfunctionSelectfrm(ModelPanelHost& form1, QString iniPath, ui::Dialogs& dialogs,
                                       QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      form1_(form1), iniPath_(std::move(iniPath)), dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Function Selection"));
    setFont(ui::FormFont());
    setFixedSize(ui::ClientSizeForOuter(386, 271));

    RadioGroup1 = new QGroupBox(QStringLiteral(" Select Model  "), this);
    RadioGroup1->setGeometry(31, 24, 321, 121);
    RadioItem0 = new QRadioButton(QStringLiteral("Model N-1----Up-Counter"), RadioGroup1);
    RadioItem0->setGeometry(10, 30, 300, 20);
    RadioItem1 = new QRadioButton(QStringLiteral("Model N-2----Up/Down-Counter"), RadioGroup1);
    RadioItem1->setGeometry(10, 70, 300, 20);
    items_ = new QButtonGroup(this);
    // These ids are what ItemIndex returns and what OK saves, so renumbering them would change the
    // meaning of settings files already written.
    items_->addButton(RadioItem0, 0);
    items_->addButton(RadioItem1, 1);
    SetItemIndex(0);

    CheckBox1 = new QCheckBox(QStringLiteral("Show this window when program starts"), this);
    CheckBox1->setGeometry(32, 155, 257, 17);
    selectOK = new QPushButton(QStringLiteral("OK"), this);
    selectOK->setFont(ui::BoldFont());
    selectOK->setGeometry(88, 195, 75, 25);
    selectCancel = new QPushButton(QStringLiteral("Cancel"), this);
    selectCancel->setFont(ui::BoldFont());
    selectCancel->setGeometry(232, 195, 75, 25);

    // OK is no default button: Enter presses it only when it has the focus.
    ui::EnterPressesFocusedButton(this);
    ui::OnClick(this, selectOK, dialogs_, &TfunctionSelectfrm::selectOKClick);
    ui::OnClick(this, selectCancel, dialogs_, &TfunctionSelectfrm::selectCancelClick);
    // finished comes for every way of closing: OK, Cancel, the close box, Escape.
    connect(this, &QDialog::finished, this,
            [this] { ui::Guarded(dialogs_, [this] { FormClose(); }); });
}

// Gives 0 or 1, or -1 when neither button is checked, as after SetItemIndex(-1).
int TfunctionSelectfrm::ItemIndex() const {
    return items_->checkedId();
}

void TfunctionSelectfrm::SetItemIndex(int index) {
    if (index < 0) {
        // An exclusive group cannot be emptied by unchecking; lift the rule for a moment.
        items_->setExclusive(false);
        RadioItem0->setChecked(false);
        RadioItem1->setChecked(false);
        items_->setExclusive(true);
        // Without this return a negative index would go on to the last line and check RadioItem1.
        return;
    }
    (index == 0 ? RadioItem0 : RadioItem1)->setChecked(true);
}

// Brings any stored integers into range: a selectitem of -7 becomes -1 (nothing checked) and 5
// becomes 1. Only a showwindow of exactly 1 ticks the box; 2 leaves it clear.
void TfunctionSelectfrm::SetSelection(int selectitem, int showwindow) {
    SetItemIndex(selectitem < -1 ? -1 : (selectitem >= 2 ? 1 : selectitem));
    CheckBox1->setChecked(showwindow == 1);
}

void TfunctionSelectfrm::selectOKClick() {
    // Hiding comes first so that the panel of the earlier choice does not stay up beside the new
    // one.
    form1_.HideModelPanels();
    const int index = ItemIndex();
    (index == 0 ? form1_.UpCounterGroupBox() : form1_.UpDownCounterGroupBox())->setVisible(true);
    ProfileFile file(iniPath_.toStdString());
    // A failed write throws, which skips the timer and accept(): the dialog stays open, though the
    // panel has already changed.
    file.WriteInteger(ini::kSelect, ini::kSelectItem, index);
    file.WriteInteger(ini::kSelect, ini::kShowWindow, CheckBox1->isChecked() ? 1 : 0);
    form1_.StartPanelTimer();
    accept();
}

void TfunctionSelectfrm::selectCancelClick() {
    reject();
}

void TfunctionSelectfrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Enter takes the choice as it stands and Escape leaves, the moment the dialog is up.
    if (!event->spontaneous())
        selectOK->setFocus();
}

void TfunctionSelectfrm::FormClose() {
    form1_.MainWindow()->setEnabled(true);
}

} // namespace cd
