#include "BoardClockSetter.h"

#include "BusScanView.h"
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

namespace cd {

namespace {

// Thrown from the attempt hook: Cancel ends a silent board's attempts instead of waiting out
// its five. The session closes the port on the way out.
struct Cancelled {};

QString IdText(int id) {
    return QString::fromStdString(frames::BoardIdText(id));
}

} // namespace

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
    view_.StartButton->setEnabled(!running);
    view_.IdsEdit->setEnabled(!running);
    view_.WindowEdit->setEnabled(!running);
    view_.CancelButton->setEnabled(running);
    // Focus must not be left on a control that was just disabled.
    if (running)
        view_.CancelButton->setFocus();
    else
        view_.Table->setFocus();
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
    const int total = static_cast<int>(ids.size());
    // The bar counts boards meanwhile and shows the scan's count again afterwards.
    const QString scanFormat = view_.Progress->format();
    const int scanMaximum = view_.Progress->maximum();
    const int scanValue = view_.Progress->value();
    view_.Progress->setFormat(QStringLiteral("%v of %m boards"));
    view_.Progress->setRange(0, total);
    view_.Progress->setValue(0);
    view_.Summary->clear();

    bool openFailed = false;
    std::string openError;
    int done = 0;
    {
        PortSession session(link_, comPort_ ? comPort_() : 1);
        try {
            for (const int id : ids) {
                if (cancelRequested_)
                    break;
                ClockBoardResult board;
                board.id = id;
                CommandHooks hooks;
                hooks.label = CommandLabel("SET CLOCK", id);
                hooks.attempt = [&](int attempt, int of) {
                    if (cancelRequested_)
                        throw Cancelled{};
                    view_.ProgressText->setText(QStringLiteral("Board %1: attempt %2 of %3")
                                                    .arg(IdText(id))
                                                    .arg(attempt)
                                                    .arg(of));
                };
                ReplyExchange exchange = DateTimeExchange([id] { return id; }, {});
                exchange.composePayload = [&] {
                    const LocalTime now = WallClock();
                    board.sent = DateTimeText(now);
                    return DateTimePayloadAt(now);
                };
                board.result = RunReplyCommand(session, exchange, hooks);
                if (board.result.outcome == Outcome::OpenFailed) {
                    openFailed = true;
                    openError = board.result.openError;
                    break;
                }
                results_.push_back(board);
                view_.Progress->setValue(++done);
            }
        } catch (const Cancelled&) {
        }
    }
    SetRunning(false);
    view_.ProgressText->clear();
    view_.Progress->setFormat(scanFormat);
    view_.Progress->setRange(0, scanMaximum);
    view_.Progress->setValue(scanValue);

    if (openFailed) {
        view_.Summary->setText(QStringLiteral("The port did not open; nothing was sent."));
        dialogs_.errorYes(QString::fromUtf8(messages::kOpenComErrorDialog.data(),
                                            messages::kOpenComErrorDialog.size()),
                          QString::fromStdString(openError));
        return;
    }
    QStringList lines;
    if (cancelRequested_)
        lines << QStringLiteral("Cancelled after %1 of %2 boards.").arg(done).arg(total);
    if (!results_.empty())
        lines << QString::fromStdString(ClockSummary(results_));
    for (const ClockBoardResult& board : results_)
        if (board.result.outcome != Outcome::Ok)
            lines << QString::fromStdString(ClockBoardLine(board));
    view_.Summary->setText(lines.join(QLatin1Char('\n')));
}

} // namespace cd
