/*
 * Lays out a small fixed-size dialog in pixel coordinates, with an icon and a version line inside
 * a double-edged panel and an OK button that accepts the dialog.
 */
#include "uAbout.h"

#include "ui/FormLayout.h"
#include "ui/Icons.h"
#include "version/Version.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace cd {

// CustomizeWindowHint drops the default title bar set, leaving the title and the close button that
// are asked for here.
TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("About"));
    setFont(ui::FormFont());
    setFixedSize(231, 151);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(11, 8, 209, 97);
    // Outer bevel lowered, inner raised: a sunken frame with a raised edge inside.
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    auto* inner = new QFrame(Panel1);
    // In Panel1's own coordinates: one pixel in on each side of 209 x 97 gives 207 x 95, so the
    // outer line stays visible.
    inner->setGeometry(1, 1, 207, 95);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);
    inner->setLineWidth(1);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setGeometry(20, 8, 66, 58);
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setPixmap(ui::ProgramIcon(66, 58));
    Version = ui::PlaceLabel(
        Panel1, QStringLiteral("Version: %1").arg(QString::fromLatin1(kVersion)), 111, 68, true);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setGeometry(87, 116, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    ui::CenterOnScreen(this);
}

// Accepting hides the dialog and ends a running exec() with Accepted. It does not delete the
// object, as no delete-on-close attribute is set here.
void TAboutBox::OKButtonClick() {
    accept();
}

} // namespace cd
