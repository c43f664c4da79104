#pragma once

#include "core/bus/ListRun.h"

#include <QObject>

#include <functional>
#include <vector>

class QPushButton;

namespace cd {

class BusScanView;
class SerialLink;
namespace ui {
class Dialogs;
}

// "Set Date and Time on the Selected Boards" in the boards-on-the-bus window: the computer's
// local time to each chosen row, on one open port, each board's frame with the time as it is
// built, with the window's progress bar, its Cancel and a summary of the boards that did not
// acknowledge. The window keeps running throughout: the link's clock serves it during waits.
class BoardClockSetter final : public QObject {
public:
    BoardClockSetter(BusScanView& view, SerialLink& link, ui::Dialogs& dialogs,
                     std::function<int()> comPort);

    QPushButton* SetClockButton = nullptr;
    // The time each frame carries; tests script it.
    std::function<LocalTime()> WallClock = LocalTimeNow;

    void SetClockClick();
    bool Running() const { return running_; }
    // The outcome of each board of the last run, in the order sent.
    const std::vector<list::BoardResult>& Results() const { return results_; }

private:
    void SetRunning(bool running);

    BusScanView& view_;
    SerialLink& link_;
    ui::Dialogs& dialogs_;
    std::function<int()> comPort_;
    std::vector<list::BoardResult> results_;
    bool running_ = false;
    bool cancelRequested_ = false;
};

} // namespace cd
