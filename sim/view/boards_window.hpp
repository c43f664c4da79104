#pragma once

#include "board_tile.hpp"

#include "boardsim/bus.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace boardsim::view {

// The window of tiles. It reads the bus, never changes it.
class BoardsWindow : public QWidget {
public:
    // `port` is what users point the tool at: the link when there is one, else the pty.
    explicit BoardsWindow(const std::string& port, QWidget* parent = nullptr);

    // Room at the left of the screen for the tool, which scripts/run places there.
    static constexpr int kToolRoom = 540;
    // Sizes and places the window in the right part of `available` (a screen's free area): as
    // many columns as fit beside the tool's room, as tall as the screen. Called before the
    // first show; the window manager keeps an explicitly placed window where it was put.
    void place_beside_tool(const QRect& available);
    // How many tile columns the grid shows now.
    int columns() const { return columns_; }
    QScrollArea* scroll_area() const { return scroll_; }

    // Brings the tiles up to date with the bus; `reached` are the units that frames reached since
    // the last call (each gets a tile if it has none yet, and flashes).
    void refresh(const Bus& bus, const std::vector<int>& reached);

    // nullptr while the board has no tile.
    BoardTile* tile_for_unit(int unit) const;
    // The tile of the board that now answers to `id`, if it has one.
    BoardTile* tile_for_id(std::uint8_t id) const;
    std::size_t tile_count() const { return tiles_.size(); }

    // Called when the user closes the window.
    std::function<void()> on_close;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_tiles(const std::vector<BoardTile*>& order);
    // As many columns as the window is wide enough for.
    int fitting_columns() const;
    // The window width that shows `columns` columns of tiles.
    int width_for(int columns) const;

    QLabel* module_;
    QLabel* empty_;
    QScrollArea* scroll_;
    QWidget* grid_host_;
    QGridLayout* grid_;
    std::map<int, BoardTile*> tiles_; // by unit
    std::vector<BoardTile*> order_;
    int columns_ = 1;
};

} // namespace boardsim::view
