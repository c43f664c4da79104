/*
 * Paints a push button as one shape nested in another, frame around face, with a raised caption on
 * top. The frame, the face, its edge line and the mouse test all take their form from outline(),
 * so what is seen and what reacts change together; a click on the frame counts too. sizeHint()
 * asks for room for the caption, and CaptionFont() narrows the caption when the layout grants
 * less. Pressed and enabled states are read from the base class at each paint.
 */
#include "FancyButton.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cd::ui {

FancyButton::FancyButton(const QString& caption, Shape shape, QWidget* parent)
    : QAbstractButton(parent), shape_(shape) {
    setText(caption);
    setFocusPolicy(Qt::NoFocus);
}

QColor FancyButton::faceColor() const {
    return palette().color(QPalette::Button);
}

QSize FancyButton::sizeHint() const {
    // The mnemonic flag keeps the '&' out of the measure. With the 6-pixel frame, a 60 by 14
    // caption asks for 100 by 38.
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return {text.width() + 4 * frameWidth_ + 16, text.height() + 2 * frameWidth_ + 12};
}

QPainterPath FancyButton::outline(const QRectF& box) const {
    QPainterPath path;
    switch (shape_) {
    case Shape::Oval:
        path.addEllipse(box);
        break;
    case Shape::Capsule: {
        // Half the shorter side makes the ends full half circles: a 100 by 40 box gets radius 20.
        const qreal radius = std::min(box.width(), box.height()) / 2;
        path.addRoundedRect(box, radius, radius);
        break;
    }
    case Shape::RoundRect:
        path.addRoundedRect(box, cornerRadius_, cornerRadius_);
        break;
    }
    return path;
}

QFont FancyButton::CaptionFont(const QRectF& face) const {
    // The width the face offers along the caption's upper and lower edge: the rounded ends
    // take away from it. A caption wider than that is narrowed rather than run into the frame.
    QFont caption = font();
    const QFontMetricsF metrics(caption);
    const qreal half = metrics.height() / 2;
    const qreal a = face.width() / 2;
    const qreal b = face.height() / 2;
    qreal usable = face.width();
    // A caption as tall as the face or taller would put a negative number under the oval's root;
    // it keeps the full width instead.
    if (half < b) {
        switch (shape_) {
        case Shape::Oval:
            // The ellipse's chord at the caption's edge. For a 100 by 40 face and half = 12 it is
            // 100 * sqrt(1 - 0.36) = 80; the capsule below gives 100 - 2 * (20 - 16) = 92.
            usable = 2 * a * std::sqrt(1 - (half / b) * (half / b));
            break;
        case Shape::Capsule: {
            const qreal r = std::min(a, b);
            usable = face.width() - 2 * (r - std::sqrt(r * r - half * half));
            break;
        }
        case Shape::RoundRect:
            break;
        }
    }
    usable -= 4;
    const qreal needed = metrics.horizontalAdvance(text());
    // The stretch is a percentage: 76 usable against 95 needed gives 80. It stops at 70, so a
    // still longer caption runs over.
    if (needed > usable && needed > 0)
        caption.setStretch(std::max(70, static_cast<int>(100 * usable / needed)));
    return caption;
}

bool FancyButton::hitButton(const QPoint& pos) const {
    return outline(QRectF(rect())).contains(QPointF(pos));
}

void FancyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(isEnabled() ? frameColor_ : frameColor_.lighter(130));
    painter.drawPath(outline(outer));

    const qreal inset = frameWidth_;
    const QRectF inner = outer.adjusted(inset, inset, -inset, -inset);
    // The frame can use up a small button: 13 pixels wide leaves 13 - 1 - 12 = 0, and no face is
    // drawn.
    if (inner.width() > 0 && inner.height() > 0) {
        const QColor face = faceColor();
        painter.setBrush(isDown() ? face.darker(115) : face);
        painter.drawPath(outline(inner));
        // A thin light edge on top and a dark one below make the face stand out of the frame.
        painter.setBrush(Qt::NoBrush);
        // One colour all round, lighter than the face when up and darker when held down. The
        // half-pixel inset keeps the line inside the face.
        painter.setPen(QPen(isDown() ? face.darker(150) : face.lighter(125), 1));
        painter.drawPath(outline(inner.adjusted(0.5, 0.5, -0.5, -0.5)));
    }

    // Raised caption: a light copy above left, a dark one below right, the text on top.
    painter.setFont(CaptionFont(inner));
    QRect textRect = rect();
    if (isDown())
        textRect.translate(1, 1);
    const int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    const QColor textColour =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(textRect.translated(-1, -1), flags, text());
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawText(textRect.translated(1, 1), flags, text());
    painter.setPen(textColour);
    painter.drawText(textRect, flags, text());
}

} // namespace cd::ui
