#include "Unit1.h"

#include "board_settings/uSetID.h"

#include <QAction>
#include <QPushButton>

// The menu entries that open the board settings dialog. A dialog that is up already (its command
// may be waiting) is only brought to the front, without switching its panel.
namespace cd {

namespace {

void OpenOn(ui::Dialogs& dialogs, TSetID& dialog, QFrame* panel, const QString& caption) {
    dialog.ShowPanel(panel, caption);
    dialogs.showModal(dialog);
}

} // namespace

void TForm1::SetID1Click() {
    if (!SetID || ui::RaiseIfShown(*SetID))
        return;
    SetID->SetActiveControl(SetID->OK);
    OpenOn(dialogs_, *SetID, SetID->IDPanel, QStringLiteral(" Set ID "));
}

void TForm1::SetClock1Click() {
    if (SetID && !ui::RaiseIfShown(*SetID))
        OpenOn(dialogs_, *SetID, SetID->ClockPanel, QStringLiteral("Set Clock"));
}

void TForm1::SetPasswordforSetID1Click() {
    if (SetID && !ui::RaiseIfShown(*SetID))
        OpenOn(dialogs_, *SetID, SetID->setPasswordPanel, QStringLiteral(" Set Password "));
}

void TForm1::UpdatePassword1Click() {
    if (SetID && !ui::RaiseIfShown(*SetID))
        OpenOn(dialogs_, *SetID, SetID->updatePasswordPanel, QStringLiteral(" Update Password "));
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
    if (!SetID || ui::RaiseIfShown(*SetID))
        return;
    MachineStore::ReadResult stored = SetID->ReadStoredPassword(kPasswordKeyPath);
    // A store that is there but cannot be read is not "no password": the gate stays shut.
    if (stored.status == MachineStore::ReadStatus::Unreadable) {
        dialogs_.message(TSetID::UnreadableStoreText(stored.error));
        return;
    }
    const bool open = stored.value.empty();
    password::Wipe(stored.value);
    const int requested = entry == SetWirelessModuleFrequency1 ? 1
                          : entry == SetWirelessModulePower1   ? 2
                                                               : 0;
    const TSetID::GuardedTarget target = SetID->GuardedPanel(requested);
    if (open)
        OpenOn(dialogs_, *SetID, target.panel, target.openCaption);
    else
        OpenOn(dialogs_, *SetID, SetID->InputpasswordPanel, QStringLiteral("Input Password"));
}

} // namespace cd
