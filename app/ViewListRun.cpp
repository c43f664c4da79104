/*
 * Runs a command list behind the bus window's progress bar, then starts the written account of it.
 * RunListInView carries failures back inside its result, and BeginAccount turns that result into
 * an exception, an error box or summary lines, so it comes second.
 */
#include "ViewListRun.h"

#include "BusScanView.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Messages.h"
#include "ui/Dialogs.h"

#include <QLabel>
#include <QProgressBar>

#include <exception>

namespace cd {

ViewListRun RunListInView(BusScanView& view, SerialLink& link, int comPort,
                          const words::Request& request, list::Hooks hooks, int total) {
    ViewListRun ran;
    ran.total = total;
    const QString scanFormat = view.Progress->format();
    const int scanMaximum = view.Progress->maximum();
    const int scanValue = view.Progress->value();
    view.Progress->setFormat(QStringLiteral("%v of %m boards"));
    view.Progress->setRange(0, total);
    view.Progress->setValue(0);
    view.Summary->clear();

    // Taken out first because the replacement hook below overwrites this member and still has to
    // call it.
    const auto onBoard = std::move(hooks.board);
    hooks.board = [&](const list::BoardResult& board) {
        // Boards not sent or stopped leave the count alone: a list of 5 cut short after 2 ends
        // with done at 2.
        if (board.outcome != list::BoardOutcome::NotSent &&
            board.outcome != list::BoardOutcome::Stopped)
            view.Progress->setValue(++ran.done);
        if (onBoard)
            onBoard(board);
    };
    {
        PortSession session(link, comPort);
        ran.run = list::Run(session, request, hooks);
    }
    view.ProgressText->clear();
    view.Progress->setFormat(scanFormat);
    // The range goes back before the value, since QProgressBar ignores a value outside its range:
    // 200 would be lost while the maximum is still 3.
    view.Progress->setRange(0, scanMaximum);
    view.Progress->setValue(scanValue);
    return ran;
}

bool BeginAccount(BusScanView& view, ui::Dialogs& dialogs, const words::Request& request,
                  const ViewListRun& ran, QStringList& lines) {
    if (ran.run.interruption)
        std::rethrow_exception(ran.run.interruption);
    // With at least one board counted, the run still gets its summary line.
    if (ran.run.stop == list::Stop::NoPort && ran.done == 0) {
        view.Summary->setText(QStringLiteral("The port did not open; nothing was sent."));
        dialogs.errorYes(QString::fromUtf8(messages::kOpenComErrorDialog.data(),
                                           messages::kOpenComErrorDialog.size()),
                         QString::fromStdString(ran.run.error));
        return false;
    }
    if (ran.run.stop == list::Stop::Cancelled)
        lines << QStringLiteral("Cancelled after %1 of %2 boards.").arg(ran.done).arg(ran.total);
    lines << QString::fromStdString(list::SummaryLine(request, ran.run));
    return true;
}

} // namespace cd
