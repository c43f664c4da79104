#pragma once

#include "boards_window.hpp"

#include "host/pty_host.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace boardsim::view {

// The light look the tiles are drawn for, whatever the desktop's colours: a dark desktop palette
// would put light words on the tiles' light faces and the module line.
void use_light_look();

// Drives an opened PtyHost from the Qt event loop instead of its own poll loop, and keeps the
// window in step with the bus. Everything runs on the GUI thread, so the window reads the very
// model the replies come from. Nothing wakes the process unless bytes arrive, a reply or a
// frame time-out is due, a board moves on by a second, or a tile's flash ends.
class ViewHost : public QObject {
public:
    explicit ViewHost(PtyHost& host);
    ~ViewHost() override;

    BoardsWindow& window() { return *window_; }
    // Set once the host has finished (a failure can end it before any event loop runs).
    std::optional<int> exit_code() const { return exit_code_; }

    // Called once with the exit code: 0 when the window was closed or a stop signal came.
    std::function<void(int)> on_finished;

private:
    void pump();
    void finish(int code);

    PtyHost& host_;
    std::unique_ptr<BoardsWindow> window_;
    QSocketNotifier reader_;
    QSocketNotifier writer_;
    std::unique_ptr<QSocketNotifier> signals_;
    QTimer deadline_;
    QTimer second_;
    std::optional<int> exit_code_;
};

} // namespace boardsim::view
