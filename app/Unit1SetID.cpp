#include "Unit1.h"

#include "board_settings/uSetID.h"

#include <QAction>
#include <QPushButton>

// The menu entries that open the board settings dialog.
namespace cd {

namespace {

void OpenOn(TSetID& dialog, QWidget* panel, const QString& caption) {
    dialog.HideAllPanels();
    panel->setVisible(true);
    dialog.setWindowTitle(caption);
}

} // namespace

void TForm1::SetID1Click() {
    if (!SetID)
        return;
    OpenOn(*SetID, SetID->IDPanel, QStringLiteral(" Set ID "));
    SetID->SetActiveControl(SetID->OK);
    dialogs_.showModal(*SetID);
}

void TForm1::SetClock1Click() {
    if (!SetID)
        return;
    OpenOn(*SetID, SetID->ClockPanel, QStringLiteral("Set Clock"));
    dialogs_.showModal(*SetID);
}

void TForm1::SetPasswordforSetID1Click() {
    if (!SetID)
        return;
    OpenOn(*SetID, SetID->setPasswordPanel, QStringLiteral(" Set Password "));
    dialogs_.showModal(*SetID);
}

void TForm1::UpdatePassword1Click() {
    if (!SetID)
        return;
    OpenOn(*SetID, SetID->updatePasswordPanel, QStringLiteral(" Update Password "));
    dialogs_.showModal(*SetID);
}

void TForm1::SetID2Click() {
    RequestedPanel = 0;
    OpenGuardedPanel(SetID2);
}

void TForm1::SetWirelessModuleFrequency1Click() {
    RequestedPanel = 1;
    OpenGuardedPanel(SetWirelessModuleFrequency1);
}

void TForm1::SetWirelessModulePower1Click() {
    RequestedPanel = 2;
    OpenGuardedPanel(SetWirelessModulePower1);
}

void TForm1::OpenGuardedPanel(QAction* entry) {
    if (!SetID)
        return;
    MachineStore::ReadResult stored = SetID->ReadStoredPassword(kPasswordKeyPath);
    // A store that is there but cannot be read is not "no password": the gate stays shut.
    if (stored.status == MachineStore::ReadStatus::Unreadable) {
        dialogs_.message(TSetID::UnreadableStoreText(stored.error));
        return;
    }
    QWidget* target = SetID->IDPanel;
    QString caption = QStringLiteral(" Set ID ");
    if (entry == SetWirelessModuleFrequency1) {
        target = SetID->FrequencyPanel;
        caption = QStringLiteral(" Set Wirelss Frequency");
    } else if (entry == SetWirelessModulePower1) {
        target = SetID->PowerPanel;
        caption = QStringLiteral(" Set Wirelss Power");
    }
    const bool open = stored.value.empty();
    password::Wipe(stored.value);
    if (open)
        OpenOn(*SetID, target, caption);
    else
        OpenOn(*SetID, SetID->InputpasswordPanel, QStringLiteral("Input Password"));
    dialogs_.showModal(*SetID);
}

} // namespace cd
