/*
 * Paints the tool's pictures with QPainter on transparent pixmaps of whatever size is asked for.
 * Positions are fractions of width and height, so a picture scales with its pixmap, while the
 * computed line widths and pin radii stop at one pixel to stay visible when small. ProgramIcon()
 * lays out four digit cells and leaves each to DrawSegmentDigit(), which draws with the pen and
 * brush the caller has set.
 */
#include "Icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace cd::ui {

namespace {

QPixmap Blank(int width, int height) {
    QPixmap pixmap(width, height);
    // A new QPixmap holds undefined pixels, so it must be cleared before anything is painted.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Segments a (top), b, c (right), d (bottom), e, f (left), g (middle), bit 0 to 6, lit for
// the digits 0 to 9.
constexpr std::array<unsigned, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                     0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// `digit` indexes the table unchecked and must be 0 to 9.
void DrawSegmentDigit(QPainter& p, const QRectF& cell, int digit) {
    const qreal t = std::max(1.0, cell.width() * 0.22); // segment thickness
    // Three level bars and two uprights fill the height: a 10 by 20 cell has t = 2.2 and half =
    // (20 - 6.6) / 2 = 6.7.
    const qreal half = (cell.height() - 3 * t) / 2;     // height of an upright segment
    const qreal x = cell.left(), y = cell.top(), w = cell.width();
    const std::array<QRectF, 7> segments = {
        QRectF(x + t, y, w - 2 * t, t),                    // a
        QRectF(x + w - t, y + t, t, half),                 // b
        QRectF(x + w - t, y + 2 * t + half, t, half),      // c
        QRectF(x + t, y + 2 * t + 2 * half, w - 2 * t, t), // d
        QRectF(x, y + 2 * t + half, t, half),              // e
        QRectF(x, y + t, t, half),                         // f
        QRectF(x + t, y + t + half, w - 2 * t, t),         // g
    };
    // Bit s lights segment s: 4 is 0x66, bits 1, 2, 5 and 6, hence b, c, f and g.
    for (std::size_t s = 0; s < segments.size(); ++s)
        if (kDigitSegments[static_cast<std::size_t>(digit)] & (1u << s))
            p.drawRect(segments[s]);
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
    // Four red seven-segment digits, "0042", drawn as segments: no font to load for a picture.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 60, 40));
    // The digits share the middle 80% of the frame, and each fills 70% of its pitch with 15% free
    // on either side. At width 100 the frame is 92, the pitch 18.4 and a digit 12.88 wide.
    const qreal pitch = frame.width() * 0.8 / 4;
    const QRectF digits(frame.left() + frame.width() * 0.1 + pitch * 0.15,
                        frame.top() + frame.height() * 0.2, pitch * 0.7, frame.height() * 0.6);
    const int shown[] = {0, 0, 4, 2};
    for (int i = 0; i < 4; ++i)
        DrawSegmentDigit(p, digits.translated(i * pitch, 0), shown[i]);
    // The two legs the board hangs on.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 110));
    // The frame ends at 0.76 of the height, so the legs reach down to 0.94.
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
    // Clockwise from the top left; the upper edge is the longer one, to hold the row of five pins.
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
    // Five pins from 0.24 to 0.76 of the width, then four from 0.30 to 0.69, shifted by about half
    // a step so that they sit between the upper ones.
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
    // Drawn last, so it covers the first panel where they overlap.
    p.drawRect(QRectF(width * 0.3, height * 0.35, width * 0.6, height * 0.5));
    return pixmap;
}

} // namespace cd::ui
