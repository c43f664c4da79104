#pragma once

#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;

namespace cd {

// The COM-port dialog. It holds the port number every command opens; the number comes from the
// settings file at start-up and changes only when "OK" is pressed.
class TSetCom final : public QDialog {
public:
    TSetCom(QString iniPath, ui::Dialogs& dialogs, QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* OK = nullptr;

    int ComPortNumber = 0;

    void FormCreate();
    void OKClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString iniPath_;
    ui::Dialogs& dialogs_;
};

} // namespace cd
