#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace cd {

// The About box: created for one showing, destroyed after.
class TAboutBox final : public QDialog {
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* Version = nullptr;
    QPushButton* OKButton = nullptr;

    void OKButtonClick();
};

} // namespace cd
