#pragma once

#include "core/bus/ListRun.h"

#include <QObject>

#include <functional>
#include <vector>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace cd {

class BusScanView;
class SerialLink;
namespace ui {
class Dialogs;
}

// The bus console's commands in the boards-on-the-bus window: number, inc, dec, reset, start,
// stop or a status refresh to each selected row, on one open port, with the window's progress
// bar, its Cancel and an account of every board. The commands are the shared vocabulary's, so
// they mean what they mean to counterctl and counterd.
class BoardCommander final : public QObject {
public:
    BoardCommander(BusScanView& view, SerialLink& link, ui::Dialogs& dialogs,
                   std::function<int()> comPort);

    QComboBox* CommandList = nullptr;
    QSpinBox* NumberEdit = nullptr;
    QPushButton* SendButton = nullptr;

    void SendClick();
    bool Running() const { return running_; }
    // The outcome of each board of the last command, in the order sent.
    const std::vector<list::BoardResult>& Results() const { return results_; }

private:
    void SetRunning(bool running);
    void Refresh(const std::vector<int>& ids);

    BusScanView& view_;
    SerialLink& link_;
    ui::Dialogs& dialogs_;
    std::function<int()> comPort_;
    std::vector<list::BoardResult> results_;
    bool running_ = false;
    bool cancelRequested_ = false;
};

} // namespace cd
