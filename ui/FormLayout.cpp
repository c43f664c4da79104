#include "FormLayout.h"

#include "serial/Frames.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace cd::ui {

QFont FormFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    return font;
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
