#include "Unit1.h"

#include "status_rf/uDelete.h"

#include <QComboBox>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>

// The menu entries that open the status and RF dialog.
namespace cd {

void TForm1::SetRFFrequency1Click() {
    if (!Deletefrm)
        return;
    Deletefrm->HideAllPanels();
    Deletefrm->SetFrequencyPanel->setVisible(true);
    Deletefrm->setWindowTitle(QStringLiteral(" Set RF Frequency "));
    dialogs_.showModal(*Deletefrm);
}

void TForm1::SetRFPower1Click() {
    if (!Deletefrm)
        return;
    Deletefrm->HideAllPanels();
    Deletefrm->SetRFPowerPanel->setVisible(true);
    Deletefrm->setWindowTitle(QStringLiteral(" Set RF Power "));
    dialogs_.showModal(*Deletefrm);
}

void TForm1::ShowStatus1Click() {
    if (!Deletefrm)
        return;
    Deletefrm->HideAllPanels();
    Deletefrm->ShowStatusPanel->setVisible(true);
    Deletefrm->Memo1->clear();
    Deletefrm->setWindowTitle(QStringLiteral(" Show Status "));
    Deletefrm->OKButton->setFocus();
    dialogs_.showModal(*Deletefrm);
}

} // namespace cd
