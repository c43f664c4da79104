/*
 * Colours the panels and creates their shared parts. SetPanelColour changes a group box's palette,
 * which its children inherit, and KeepWindowText then exempts single widgets from it. The Place
 * functions return widgets owned by the parent passed in.
 */
#include "PanelLook.h"

#include "ui/FormLayout.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>

namespace cd {

void SetPanelColour(QGroupBox* box, const QColor& colour) {
    // Starting from the box's own palette leaves the roles not set below as they were.
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    box->setPalette(palette);
}

void KeepWindowText(QWidget* widget) {
    // Colours set explicitly: a palette equal to the application's would still inherit the
    // panel's colour.
    const QPalette standard = QApplication::palette(widget);
    QPalette palette = widget->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, standard.color(role));
    widget->setPalette(palette);
}

QComboBox* PlaceDropDownList(QWidget* parent, int left, int top) {
    auto* list = new QComboBox(parent);
    list->setGeometry(left, top, 145, 21);
    ui::OpenAsList(list);
    return list;
}

QFrame* PlaceBevel(QWidget* parent) {
    auto* bevel = new QFrame(parent);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    // In a panel 473 wide, 24 + 425 leaves the same 24 pixels free on the right.
    bevel->setGeometry(24, 170, 425, 2);
    return bevel;
}

} // namespace cd
