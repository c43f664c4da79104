#include "boards_window.hpp"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace boardsim::view {

BoardsWindow::BoardsWindow(const std::string& pty_path, QWidget* parent)
    : QWidget(parent), module_(new QLabel(this)), empty_(new QLabel(this)),
      scroll_(new QScrollArea(this)), grid_host_(new QWidget), grid_(new QGridLayout(grid_host_)) {
    setWindowTitle(QStringLiteral("boardsim: boards on %1").arg(QString::fromStdString(pty_path)));
    auto* layout = new QVBoxLayout(this);
    module_->setAccessibleName(QStringLiteral("Wireless module"));
    layout->addWidget(module_);
    empty_->setText(QStringLiteral("No board has received a frame yet. Boards listen on %1.")
                        .arg(QString::fromStdString(pty_path)));
    empty_->setWordWrap(true);
    layout->addWidget(empty_);
    grid_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll_->setWidget(grid_host_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll_, 1);
    // Room for one column of four boards, so it fits beside the tool; wider, the tiles reflow.
    const QSize tile = BoardTile::fixed_size();
    const QMargins margins = layout->contentsMargins() + grid_->contentsMargins();
    resize(tile.width() + margins.left() + margins.right() +
               style()->pixelMetric(QStyle::PM_ScrollBarExtent),
           4 * (tile.height() + grid_->spacing()) + 50);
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
    module_->setText(QString::fromStdString(module_text(bus.module())));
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
}

void BoardsWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (on_close) {
        on_close();
    }
}

} // namespace boardsim::view
