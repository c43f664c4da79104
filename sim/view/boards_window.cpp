#include "boards_window.hpp"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace boardsim::view {

namespace {

constexpr int kColumns = 2;

} // namespace

BoardsWindow::BoardsWindow(const std::string& pty_path, QWidget* parent)
    : QWidget(parent), module_(new QLabel(this)), empty_(new QLabel(this)), grid_host_(new QWidget),
      grid_(new QGridLayout(grid_host_)) {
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
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(grid_host_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll, 1);
    const QSize tile = BoardTile(0).sizeHint();
    resize(kColumns * (tile.width() + grid_->spacing()) + 2 * layout->contentsMargins().left() + 24,
           3 * (tile.height() + grid_->spacing()) + 60);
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
    for (std::size_t i = 0; i < order.size(); ++i) {
        grid_->addWidget(order[i], static_cast<int>(i) / kColumns, static_cast<int>(i) % kColumns);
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
