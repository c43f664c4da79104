#include "Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace cd::ui {

namespace {

QPixmap Blank(int width, int height) {
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap ProgramIcon(int width, int height) {
    QPixmap pixmap = Blank(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(width * 0.04, height * 0.14, width * 0.92, height * 0.62);
    p.setPen(QPen(QColor(40, 40, 40), std::max(1.0, width / 32.0)));
    p.setBrush(QColor(25, 25, 25));
    p.drawRoundedRect(frame, width * 0.06, width * 0.06);
    // Four red seven-segment-like digits: "0042".
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setBold(true);
    font.setPixelSize(std::max(6, static_cast<int>(frame.height() * 0.7)));
    p.setFont(font);
    p.setPen(QColor(255, 60, 40));
    p.drawText(frame, Qt::AlignCenter, QStringLiteral("0042"));
    // The two legs the board hangs on.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 110));
    p.drawRect(QRectF(width * 0.2, frame.bottom(), width * 0.08, height * 0.18));
    p.drawRect(QRectF(width * 0.72, frame.bottom(), width * 0.08, height * 0.18));
    return pixmap;
}

QPixmap PortIcon(int width, int height) {
    QPixmap pixmap = Blank(width, height);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A nine-pin sub-D shell seen from the front.
    QPainterPath shell;
    const qreal w = width, h = height;
    shell.moveTo(w * 0.08, h * 0.25);
    shell.lineTo(w * 0.92, h * 0.25);
    shell.lineTo(w * 0.80, h * 0.75);
    shell.lineTo(w * 0.20, h * 0.75);
    shell.closeSubpath();
    p.setPen(QPen(QColor(60, 60, 90), std::max(1.0, w / 20.0)));
    p.setBrush(QColor(170, 180, 200));
    p.drawPath(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 60));
    const qreal r = std::max(1.0, w / 22.0);
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(w * (0.24 + i * 0.13), h * 0.42), r, r);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(w * (0.30 + i * 0.13), h * 0.60), r, r);
    return pixmap;
}

QPixmap ModelIcon(int width, int height) {
    QPixmap pixmap = Blank(width, height);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 0, 128));
    p.setBrush(QColor(200, 220, 255));
    p.drawRect(QRectF(width * 0.1, height * 0.1, width * 0.6, height * 0.5));
    p.setPen(QColor(0, 128, 0));
    p.setBrush(QColor(210, 245, 210));
    p.drawRect(QRectF(width * 0.3, height * 0.35, width * 0.6, height * 0.5));
    return pixmap;
}

} // namespace cd::ui
