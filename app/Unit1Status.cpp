#include "Unit1.h"

#include "status_rf/uDelete.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>

// The menu entries that open the status and RF dialog. A dialog that is up already (its command
// may be waiting) is only brought to the front: switching its panel or clearing its memo under a
// running command would lose what the user is looking at.
namespace cd {

namespace {

void OpenOn(TDeletefrm& dialog, QWidget* panel, const QString& caption) {
    dialog.HideAllPanels();
    panel->setVisible(true);
    dialog.setWindowTitle(caption);
}

} // namespace

void TForm1::SetRFFrequency1Click() {
    if (!Deletefrm || ui::RaiseIfShown(*Deletefrm))
        return;
    OpenOn(*Deletefrm, Deletefrm->SetFrequencyPanel, QStringLiteral(" Set RF Frequency "));
    dialogs_.showModal(*Deletefrm);
}

void TForm1::SetRFPower1Click() {
    if (!Deletefrm || ui::RaiseIfShown(*Deletefrm))
        return;
    OpenOn(*Deletefrm, Deletefrm->SetRFPowerPanel, QStringLiteral(" Set RF Power "));
    dialogs_.showModal(*Deletefrm);
}

void TForm1::ShowStatus1Click() {
    if (!Deletefrm || ui::RaiseIfShown(*Deletefrm))
        return;
    OpenOn(*Deletefrm, Deletefrm->ShowStatusPanel, QStringLiteral(" Show Status "));
    Deletefrm->Memo1->clear();
    Deletefrm->OKButton->setFocus();
    dialogs_.showModal(*Deletefrm);
}

} // namespace cd
