/*
 * Paints one board as a tile of fixed size: its ID, a seven-segment panel, state lines beside it
 * and a single value or fault line below. show_text() stores new contents and flash() starts a
 * timer; both only request a repaint, and paintEvent() draws everything from the stored text, the
 * timer's state and the palette. The layout constants fix the tile's size whatever it shows, so a
 * change to one of them moves both the painting and the size reported to the layout.
 */
#include "board_tile.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <array>

namespace boardsim::view {

namespace {

// Segments a..g (top, upper right, lower right, bottom, lower left, upper left, middle), one bit
// each, for the digits 0-9.
constexpr std::array<unsigned, 10> kSegments{0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                             0x6D, 0x7D, 0x07, 0x7F, 0x6F};

constexpr int kMargin = 8;
constexpr int kIdWidth = 44;
constexpr int kDigitWidth = 30;
constexpr int kDigitHeight = 52;
constexpr int kDigitGap = 6;
constexpr int kColonWidth = 12;
constexpr int kPanelPadding = 8;
constexpr int kStateWidth = 236;
// Room for six digits and two colons: 180 + 30 + 24 + 16 = 250 pixels. The tile's width and the
// left edge of the state lines both build on it.
constexpr int kPanelMaxWidth =
    6 * kDigitWidth + 5 * kDigitGap + 2 * kColonWidth + 2 * kPanelPadding;
// 52 + 16 + 16 + 24 = 108 pixels; the last 24 make room for the line under the panel.
constexpr int kHeight = kDigitHeight + 2 * kPanelPadding + 2 * kMargin + 24;

// Any character other than a digit gives no lit segments, so it shows as a blank place, and the
// range check keeps the table index within 0 to 9.
unsigned segments_for(char c) {
    return c >= '0' && c <= '9' ? kSegments[static_cast<std::size_t>(c - '0')] : 0U;
}

// One segment as a long hexagon from `from` to `to`, `thick` across.
QPolygonF segment(QPointF from, QPointF to, double thick) {
    const double h = thick / 2;
    // Exact comparison works because a horizontal caller passes the same y for both ends. `from`
    // must be the left or upper end: from (4.5, 3) to (25.5, 3) at thickness 6, the shoulders
    // stand at x 7.5 and 22.5, y 0 and 6.
    if (from.y() == to.y()) {
        return QPolygonF({from,
                          {from.x() + h, from.y() - h},
                          {to.x() - h, to.y() - h},
                          to,
                          {to.x() - h, to.y() + h},
                          {from.x() + h, from.y() + h}});
    }
    return QPolygonF({from,
                      {from.x() + h, from.y() + h},
                      {to.x() + h, to.y() - h},
                      to,
                      {to.x() - h, to.y() - h},
                      {from.x() - h, from.y() + h}});
}

void draw_digit(QPainter& p, QRectF box, unsigned lit, const QColor& on, const QColor& off) {
    // The centre lines lie half a thickness inside the box, so the strokes do not spill over it.
    // For a box 30 by 52, t is 6, l and r are 3 and 27, and top, mid and bottom are 3, 26 and 49.
    const double t = box.width() * 0.2;
    const double gap = 1.5;
    const double l = box.left() + t / 2;
    const double r = box.right() - t / 2;
    const double top = box.top() + t / 2;
    const double mid = box.center().y();
    const double bottom = box.bottom() - t / 2;
    const std::array<QPolygonF, 7> shapes{
        segment({l + gap, top}, {r - gap, top}, t),
        segment({r, top + gap}, {r, mid - gap}, t),
        segment({r, mid + gap}, {r, bottom - gap}, t),
        segment({l + gap, bottom}, {r - gap, bottom}, t),
        segment({l, mid + gap}, {l, bottom - gap}, t),
        segment({l, top + gap}, {l, mid - gap}, t),
        segment({l + gap, mid}, {r - gap, mid}, t),
    };
    // The index picks both the shape and its bit, so the shapes must stay in the bit order of
    // kSegments.
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        p.setBrush((lit >> i) & 1U ? on : off);
        p.drawPolygon(shapes[i]);
    }
}

} // namespace

TileColours tile_colours(const QPalette& palette, bool flashing) {
    TileColours colours;
    colours.background = palette.color(QPalette::Base);
    if (flashing) {
        // A pale wash of the highlight, pale enough that dark words stay readable on it.
        colours.background = QColor::fromRgbF(
            (palette.color(QPalette::Highlight).redF() + 3 * colours.background.redF()) / 4,
            (palette.color(QPalette::Highlight).greenF() + 3 * colours.background.greenF()) / 4,
            (palette.color(QPalette::Highlight).blueF() + 3 * colours.background.blueF()) / 4);
    }
    // The value colour below is two parts text to one part background, so it must follow the flash
    // blend. Black on white gives a grey of one third, about 85 of 255.
    colours.text = palette.color(QPalette::Text);
    // Quieter than the state lines but, unlike the palette's placeholder grey, readable.
    colours.value = QColor::fromRgbF((2 * colours.text.redF() + colours.background.redF()) / 3,
                                     (2 * colours.text.greenF() + colours.background.greenF()) / 3,
                                     (2 * colours.text.blueF() + colours.background.blueF()) / 3);
    // Fixed, not taken from the palette, so a fault is the same dark red under every theme.
    colours.fault = QColor(170, 0, 0);
    return colours;
}

BoardTile::BoardTile(int unit, QWidget* parent) : QWidget(parent), unit_(unit) {
    // Tab reaches the tile but a click does not focus it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    flash_.setSingleShot(true);
    flash_.setInterval(kFlashMs);
    // The timer is no longer active when this fires, so the repaint drops the highlight.
    connect(&flash_, &QTimer::timeout, this, [this] { update(); });
}

QSize BoardTile::fixed_size() {
    return {kMargin * 3 + kIdWidth + kPanelMaxWidth + kStateWidth, kHeight};
}

void BoardTile::show_text(const TileText& text) {
    // Unchanged text costs no repaint and leaves the accessible texts alone.
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(QString::fromStdString(text_.id));
    setAccessibleDescription(QString::fromStdString(text_.description));
    setToolTip(QString::fromStdString(text_.description));
    update();
}

void BoardTile::flash() {
    // Starting a running timer restarts it, so frames closer together than kFlashMs keep the tile
    // highlighted without a break.
    flash_.start();
    update();
}

void BoardTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const TileColours colours = tile_colours(pal, flashing());
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(flashing() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid),
                  flashing() ? 3 : 1));
    p.setBrush(colours.background);
    p.drawRoundedRect(frame, 6, 6);
    if (hasFocus()) {
        p.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(3, 3, -3, -3), 4, 4);
    }

    // The ID, large, as it is written on a board's label.
    QFont id_font = font();
    id_font.setBold(true);
    id_font.setPointSizeF(font().pointSizeF() * 1.6);
    p.setFont(id_font);
    p.setPen(colours.text);
    p.drawText(QRect(kMargin, kMargin, kIdWidth, kDigitHeight + 2 * kPanelPadding),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text_.id));

    // The digits on a dark face, in the board's brightness; unlit segments stay faintly visible.
    const int digits = static_cast<int>(text_.digits.size());
    const int colons = static_cast<int>(text_.colons.size());
    // The panel shrinks to the digits shown: four digits and one colon take 120 + 18 + 12 + 16 =
    // 166 pixels.
    const int panel_width =
        digits * kDigitWidth + (digits - 1) * kDigitGap + colons * kColonWidth + 2 * kPanelPadding;
    const QRect panel(kMargin * 2 + kIdWidth, kMargin, panel_width,
                      kDigitHeight + 2 * kPanelPadding);
    // Stays in force for the digits and colons too, which are filled shapes without outlines.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    p.drawRoundedRect(panel, 4, 4);
    // Brightness from 0 to 1 maps to a colour value from 0.3 to 1, so even the dimmest lit segment
    // shows.
    QColor on = QColor::fromHsvF(0.03, 0.95, 0.3 + 0.7 * text_.brightness);
    const QColor off(44, 33, 31);
    double x = panel.left() + kPanelPadding;
    const double y = panel.top() + kPanelPadding;
    for (int i = 0; i < digits; ++i) {
        draw_digit(p, QRectF(x, y, kDigitWidth, kDigitHeight),
                   segments_for(text_.digits[static_cast<std::size_t>(i)]), on, off);
        x += kDigitWidth;
        // A colon entry counts the digits to its left: 2 puts the colon after the second digit.
        bool colon_here = false;
        for (int c : text_.colons) {
            colon_here = colon_here || c == i + 1;
        }
        if (colon_here) {
            // The space between the two digits is 6 + 12 = 18 pixels here, and the colon's centre
            // falls 9 into it.
            const double cx = x + kDigitGap / 2.0 + kColonWidth / 2.0;
            const double r = kDigitWidth * 0.1;
            p.setBrush(text_.colons_lit ? on : off);
            p.drawEllipse(QPointF(cx, y + kDigitHeight * 0.3), r, r);
            p.drawEllipse(QPointF(cx, y + kDigitHeight * 0.7), r, r);
            x += kColonWidth;
        }
        x += kDigitGap;
    }

    // The state beside the digits, and a fault below them where the eye lands next.
    const int state_left = kMargin * 3 + kIdWidth + kPanelMaxWidth;
    p.setFont(font());
    p.setPen(colours.text);
    const QFontMetrics metrics(font());
    int line_y = kMargin;
    for (const auto& line : text_.state) {
        // Text too long for the column ends in an ellipsis instead of running past the tile's
        // edge.
        p.drawText(QRect(state_left, line_y, width() - state_left - kMargin, metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(QString::fromStdString(line), Qt::ElideRight,
                                      width() - state_left - kMargin));
        line_y += metrics.height();
    }
    // Starts under the panel's left edge and takes the remaining height less the margin: 108 - 75
    // - 4 - 8 = 21 pixels.
    const QRect below(kMargin * 2 + kIdWidth, panel.bottom() + 4, width() - kMargin * 3 - kIdWidth,
                      height() - panel.bottom() - 4 - kMargin);
    QFont value_font = font();
    p.setFont(value_font);
    // A fault takes the place of the value, since both use the same rectangle.
    if (!text_.fault.empty()) {
        value_font.setBold(true);
        p.setFont(value_font);
        p.setPen(colours.fault);
        p.drawText(below, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text_.fault));
    } else {
        p.setPen(colours.value);
        p.drawText(below, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text_.value));
    }
}

} // namespace boardsim::view
