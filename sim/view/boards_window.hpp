#pragma once

#include "board_tile.hpp"

#include "boardsim/bus.hpp"

#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;

namespace boardsim::view {

// The window of tiles. It reads the bus, never changes it.
class BoardsWindow : public QWidget {
public:
    explicit BoardsWindow(const std::string& pty_path, QWidget* parent = nullptr);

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

private:
    void place_tiles(const std::vector<BoardTile*>& order);

    QLabel* module_;
    QLabel* empty_;
    QWidget* grid_host_;
    QGridLayout* grid_;
    std::map<int, BoardTile*> tiles_; // by unit
    std::vector<BoardTile*> order_;
};

} // namespace boardsim::view
