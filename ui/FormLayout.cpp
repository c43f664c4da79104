#include "FormLayout.h"

#include "core/protocol/Frames.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>

namespace cd::ui {

QFont FormFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    return font;
}

void UseFormLook() {
    // One look on every desktop, so the fixed positions hold.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A dark desktop theme would otherwise put the navy and green captions on dark grey. The
    // face is the original platform's button face, one step lighter than Fusion's: against it
    // the green keeps a contrast of 4.5:1.
    QPalette palette = QApplication::style()->standardPalette();
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        for (const auto role : {QPalette::Window, QPalette::Button})
            palette.setColor(group, role, QColor(240, 240, 240));
    QApplication::setPalette(palette);
    QApplication::setFont(FormFont());
}

QFont BoldFont(int pixelSize) {
    QFont font = FormFont();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    return font;
}

QLabel* PlaceLabel(QWidget* parent, const QString& text, int left, int top, bool bold) {
    auto* label = new QLabel(text, parent);
    if (bold)
        label->setFont(BoldFont());
    label->move(left, top);
    label->adjustSize();
    return label;
}

void CenterOnScreen(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

void OpenAsList(QComboBox* box, int rows) {
    box->setMaxVisibleItems(rows);
    box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
}

const QStringList& BoardIdItems() {
    static const QStringList items = [] {
        QStringList texts;
        texts.reserve(256);
        for (int id = 0; id <= 255; ++id)
            texts.append(QString::fromStdString(frames::BoardIdText(id)));
        return texts;
    }();
    return items;
}

} // namespace cd::ui
