#include "BoardClockSetter.h"

#include "BusScanView.h"
#include "ViewListRun.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Messages.h"
#include "ui/Dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>

#include <exception>

namespace cd {

namespace {

QString IdText(int id) {
    return QString::fromStdString(frames::BoardIdText(id));
}

} // namespace

// The window must be fully built by now, since its ActionRow, SaveAsButton and CancelButton are
// used here. It is also the parent, so setter and button go with it.
BoardClockSetter::BoardClockSetter(BusScanView& view, SerialLink& link, ui::Dialogs& dialogs,
                                   std::function<int()> comPort)
    : QObject(&view), view_(view), link_(link), dialogs_(dialogs), comPort_(std::move(comPort)) {
    SetClockButton =
        new QPushButton(QStringLiteral("Set &Date and Time on the Selected Boards"), &view);
    // Enter in the table chooses a board; it must never press this button.
    SetClockButton->setAutoDefault(false);
    SetClockButton->setObjectName(QStringLiteral("SetClockButton"));
    SetClockButton->setToolTip(
        QStringLiteral("Sends this computer's date and time to the selected boards "
                       "(Ctrl+A selects all)"));
    // Beside Copy and Save As, before the stretch that keeps Close at the right.
    view.ActionRow->insertWidget(2, SetClockButton);
    QWidget::setTabOrder(view.SaveAsButton, SetClockButton);

    connect(SetClockButton, &QPushButton::clicked, this, [this] { SetClockClick(); });
    // The window's own handler hears the same click. Each side tests its own running flag, so a
    // click stops only the work under way.
    connect(view.CancelButton, &QPushButton::clicked, this, [this] {
        if (running_)
            cancelRequested_ = true;
    });
    // Escape or closing the window while the boards are set: stop at once.
    connect(&view, &QDialog::finished, this, [this] {
        if (running_)
            cancelRequested_ = true;
    });
}

void BoardClockSetter::SetRunning(bool running) {
    running_ = running;
    SetClockButton->setEnabled(!running);
    view_.HoldForRun(running);
}

void BoardClockSetter::SetClockClick() {
    if (running_ || view_.Scanning())
        return;
    const std::vector<int> ids = view_.SelectedIds();
    if (ids.empty()) {
        dialogs_.message(QStringLiteral("Select the boards to set first; Ctrl+A in the table "
                                        "selects them all. Nothing was sent."));
        return;
    }
    results_.clear();
    cancelRequested_ = false;
    SetRunning(true);
    words::Request request;
    request.kind = words::Request::Kind::SetClock;
    request.clockIds = ids;
    request.texts = messages::kDateTime;
    list::Hooks hooks;
    hooks.label = CommandLabel("SET CLOCK", -1);
    hooks.wallClock = [this] { return WallClock(); };
    // Cancel ends a silent board's attempts at its next one instead of after all five.
    hooks.cancelled = [this] { return cancelRequested_; };
    hooks.attempt = [this](int id, int attempt, int of) {
        view_.ProgressText->setText(
            QStringLiteral("Board %1: attempt %2 of %3").arg(IdText(id)).arg(attempt).arg(of));
    };
    const ViewListRun ran = RunListInView(view_, link_, comPort_ ? comPort_() : 1, request,
                                          std::move(hooks), static_cast<int>(ids.size()));
    results_ = ran.run.boards;
    SetRunning(false);

    QStringList lines;
    if (!BeginAccount(view_, dialogs_, request, ran, lines))
        return;
    // Each board not set, and why; the boards a stop left out are in the summary, but the one
    // whose port did not open again carries the reason.
    for (const list::BoardResult& board : results_)
        if (board.outcome != list::BoardOutcome::Done &&
            (board.outcome != list::BoardOutcome::NotSent || !board.command.openError.empty()))
            lines << QString::fromStdString(list::BoardLine(request, board));
    view_.Summary->setText(lines.join(QLatin1Char('\n')));
}

} // namespace cd
