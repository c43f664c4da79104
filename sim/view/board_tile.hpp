#pragma once

#include "tile_text.hpp"

#include <QColor>
#include <QPalette>
#include <QTimer>
#include <QWidget>

namespace boardsim::view {

// The colours a tile draws its words in, and what they stand on. Worked out from the palette in
// one place so their contrast can be checked without looking at pixels.
struct TileColours {
    QColor background;
    QColor text;  // the ID and the state lines
    QColor value; // the line under the digits
    QColor fault;
};
TileColours tile_colours(const QPalette& palette, bool flashing);

// One board: its ID, its digits as the board lights them, its state beside them.
class BoardTile : public QWidget {
public:
    static constexpr int kFlashMs = 300;

    explicit BoardTile(int unit, QWidget* parent = nullptr);

    int unit() const { return unit_; }
    const TileText& text() const { return text_; }
    // Repaints only when something shown changed.
    void show_text(const TileText& text);
    // A frame reached the board.
    void flash();
    bool flashing() const { return flash_.isActive(); }

    // Every tile is this size, so the window can work out its columns before any exists.
    static QSize fixed_size();
    QSize sizeHint() const override { return fixed_size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int unit_;
    TileText text_;
    QTimer flash_;
};

} // namespace boardsim::view
