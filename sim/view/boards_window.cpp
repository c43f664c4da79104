#include "boards_window.hpp"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace boardsim::view {

BoardsWindow::BoardsWindow(const std::string& port, QWidget* parent)
    : QWidget(parent), module_(new QLabel(this)), empty_(new QLabel(this)),
      scroll_(new QScrollArea(this)), grid_host_(new QWidget), grid_(new QGridLayout(grid_host_)) {
    setWindowTitle(QStringLiteral("boardsim: boards on %1").arg(QString::fromStdString(port)));
    auto* layout = new QVBoxLayout(this);
    module_->setObjectName(QStringLiteral("module"));
    layout->addWidget(module_);
    empty_->setText(QStringLiteral("No board has received a frame yet. Boards listen on %1.")
                        .arg(QString::fromStdString(port)));
    empty_->setWordWrap(true);
    layout->addWidget(empty_);
    grid_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(grid_host_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    // Until placed on a screen: one column of four boards. Wider, the tiles reflow.
    resize(width_for(1), 4 * (BoardTile::fixed_size().height() + grid_->spacing()) + 50);
}

int BoardsWindow::width_for(int columns) const {
    const QMargins margins = layout()->contentsMargins() + grid_->contentsMargins();
    return columns * BoardTile::fixed_size().width() + (columns - 1) * grid_->spacing() +
           margins.left() + margins.right() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void BoardsWindow::place_beside_tool(const QRect& available) {
    // The frame the window manager adds is not known before the first show; this much covers
    // a title bar and borders.
    constexpr int kFrameWidth = 12;
    constexpr int kFrameHeight = 40;
    const int room = available.width() - kToolRoom - kFrameWidth;
    int columns = 1;
    while (width_for(columns + 1) <= room) {
        ++columns;
    }
    const int width = std::min(width_for(columns), available.width() - kFrameWidth);
    const int height = std::max(available.height() - kFrameHeight, 200);
    resize(width, height);
    move(available.right() + 1 - width - kFrameWidth, available.top());
}

int BoardsWindow::fitting_columns() const {
    const int tile = BoardTile::fixed_size().width() + grid_->spacing();
    const QMargins margins = grid_->contentsMargins();
    const int room =
        scroll_->viewport()->width() - margins.left() - margins.right() + grid_->spacing();
    return std::max(1, room / tile);
}

void BoardsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (fitting_columns() != columns_) {
        place_tiles(order_);
    }
}

BoardTile* BoardsWindow::tile_for_unit(int unit) const {
    const auto it = tiles_.find(unit);
    return it == tiles_.end() ? nullptr : it->second;
}

BoardTile* BoardsWindow::tile_for_id(std::uint8_t id) const {
    for (const auto& [unit, tile] : tiles_) {
        if (tile->text().id == hex_byte(id)) {
            return tile;
        }
    }
    return nullptr;
}

void BoardsWindow::refresh(const Bus& bus, const std::vector<int>& reached) {
    const QString module = QString::fromStdString(module_text(bus.module()));
    if (module != module_->text()) {
        module_->setText(module);
        // Said in full by a screen reader, which reads a label's name rather than its text.
        module_->setAccessibleName(module);
    }
    std::vector<BoardTile*> order;
    // The bus keeps its boards by ID, so this walk puts the tiles in ID order.
    for (const auto& [id, board] : bus.boards()) {
        BoardTile* tile = tile_for_unit(board.unit);
        const bool was_reached =
            std::find(reached.begin(), reached.end(), board.unit) != reached.end();
        if (tile == nullptr && !was_reached) {
            continue;
        }
        if (tile == nullptr) {
            tile = new BoardTile(board.unit, grid_host_);
            tiles_.emplace(board.unit, tile);
        }
        tile->show_text(tile_text(board));
        if (was_reached) {
            tile->flash();
        }
        order.push_back(tile);
    }
    if (order != order_) {
        place_tiles(order);
    }
}

void BoardsWindow::place_tiles(const std::vector<BoardTile*>& order) {
    // New tiles go in by ID, often above the one being looked at; that one stays where it
    // stands in the viewport: the focused tile, or else the first one in sight.
    BoardTile* anchor = nullptr;
    for (BoardTile* tile : order_) {
        if (tile->hasFocus()) {
            anchor = tile;
        }
    }
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (anchor == nullptr && bar->value() > 0) {
        for (BoardTile* tile : order_) {
            if (tile->geometry().bottom() > bar->value()) {
                anchor = tile;
                break;
            }
        }
    }
    const int anchor_offset = anchor != nullptr ? anchor->y() - bar->value() : 0;
    for (BoardTile* tile : order_) {
        grid_->removeWidget(tile);
    }
    columns_ = fitting_columns();
    for (std::size_t i = 0; i < order.size(); ++i) {
        grid_->addWidget(order[i], static_cast<int>(i) / columns_, static_cast<int>(i) % columns_);
        order[i]->show();
    }
    // Tab goes through the tiles in the order they stand.
    for (std::size_t i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    order_ = order;
    empty_->setVisible(order_.empty());
    if (anchor != nullptr) {
        // The scroll range follows the grid only once the layouts have run.
        grid_->activate();
        grid_host_->adjustSize();
        bar->setRange(0, std::max(0, grid_host_->height() - scroll_->viewport()->height()));
        bar->setValue(anchor->y() - anchor_offset);
    }
}

void BoardsWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (on_close) {
        on_close();
    }
}

} // namespace boardsim::view
