#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>

namespace cd::ui {

// A painted push button in the shapes the boards' panels use: a flat face inside a wide frame,
// the caption raised. It takes no keyboard focus, so pressing it leaves the focus (and the
// masked time fields' pending edits) where they are.
class FancyButton final : public QAbstractButton {
public:
    enum class Shape { Oval, Capsule, RoundRect };

    FancyButton(const QString& caption, Shape shape, QWidget* parent = nullptr);

    Shape shape() const { return shape_; }
    QColor faceColor() const;
    QColor frameColor() const { return frameColor_; }
    int frameWidth() const { return frameWidth_; }
    int cornerRadius() const { return cornerRadius_; } // of the RoundRect shape

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Only the painted shape answers the mouse, not the corners of the rectangle around it.
    bool hitButton(const QPoint& pos) const override;

private:
    QPainterPath outline(const QRectF& box) const;
    QFont CaptionFont(const QRectF& face) const;

    Shape shape_;
    QColor frameColor_{Qt::gray};
    int frameWidth_ = 6;
    int cornerRadius_ = 10;
};

} // namespace cd::ui
