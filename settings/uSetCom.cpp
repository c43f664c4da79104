#include "uSetCom.h"

#include "ProfileFile.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Icons.h"
#include "ui/Keyboard.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace cd {

TSetCom::TSetCom(QString iniPath, ui::Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), iniPath_(std::move(iniPath)), dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("SetCom"));
    setFont(ui::FormFont());
    setFixedSize(ui::ClientSizeForOuter(273, 183));

    Image1 = new QLabel(this);
    Image1->setPixmap(ui::PortIcon(45, 41));
    Image1->setGeometry(16, 8, 45, 41);
    Label1 = ui::PlaceLabel(this, QStringLiteral("COM Port:"), 83, 16, false);
    Label1->setFont(ui::BoldFont(13));
    Label1->adjustSize();
    ComboBox1 = new QComboBox(this);
    ComboBox1->setGeometry(90, 51, 127, 21);
    OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setFont(ui::BoldFont());
    OK->setGeometry(105, 100, 75, 25);
    // OK is no default button: Enter presses it only when it has the focus.
    ui::EnterPressesFocusedButton(this);
    ui::OnClick(this, OK, dialogs_, &TSetCom::OKClick);

    ui::Guarded(dialogs_, [this] { FormCreate(); });
}

void TSetCom::FormCreate() {
    for (int n = 1; n <= 8; ++n)
        ComboBox1->addItem(QStringLiteral("COM%1").arg(n));
    ComPortNumber = ProfileFile(iniPath_.toStdString()).ReadInteger("Sign", "comport", 1);
    // The range is checked before the subtraction: the file may hold any int, INT_MIN too.
    const bool offered = ComPortNumber >= 1 && ComPortNumber <= 8;
    ComboBox1->setCurrentIndex(offered ? ComPortNumber - 1 : 0);
}

void TSetCom::OKClick() {
    ComPortNumber = ComboBox1->currentIndex() + 1;
    // A failed write throws from here: the new port stays in use and the dialog stays open.
    ProfileFile(iniPath_.toStdString()).WriteInteger("Sign", "comport", ComPortNumber);
    accept();
}

void TSetCom::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    OK->setFocus();
}

} // namespace cd
