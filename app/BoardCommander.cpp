#include "BoardCommander.h"

#include "BusScanView.h"
#include "ViewListRun.h"
#include "core/bus/CommandWords.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Messages.h"
#include "ui/Dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>

#include <exception>
#include <string>

namespace cd {

namespace {

// The list's entries: what it shows, the command word sent.
struct CommandRow {
    const char* shown;
    const char* word; // empty: a status refresh, a scan of the selected IDs
};

constexpr CommandRow kCommands[] = {
    {"Number", "number"}, {"Inc", "inc"},   {"Dec", "dec"},         {"Reset", "reset"},
    {"Start", "start"},   {"Stop", "stop"}, {"Status refresh", ""},
};

} // namespace

BoardCommander::BoardCommander(BusScanView& view, SerialLink& link, ui::Dialogs& dialogs,
                               std::function<int()> comPort)
    : QObject(&view), view_(view), link_(link), dialogs_(dialogs), comPort_(std::move(comPort)) {
    CommandList = new QComboBox(&view);
    CommandList->setObjectName(QStringLiteral("CommandList"));
    for (const CommandRow& row : kCommands)
        CommandList->addItem(QString::fromLatin1(row.shown));
    CommandList->setAccessibleName(QStringLiteral("Command"));
    auto* commandLabel = new QLabel(QStringLiteral("Co&mmand:"), &view);
    commandLabel->setBuddy(CommandList);
    NumberEdit = new QSpinBox(&view);
    NumberEdit->setRange(0, 9999);
    NumberEdit->setAccessibleName(QStringLiteral("Number"));
    NumberEdit->setToolTip(QStringLiteral("The number for Number, 0 to 9999"));
    SendButton = new QPushButton(QStringLiteral("Se&nd to the Selected Boards"), &view);
    // Enter in the table chooses a board; it must never press this button.
    SendButton->setAutoDefault(false);
    SendButton->setObjectName(QStringLiteral("SendButton"));

    auto* row = new QHBoxLayout;
    row->addWidget(commandLabel);
    row->addWidget(CommandList);
    row->addWidget(NumberEdit);
    row->addWidget(SendButton);
    row->addStretch(1);
    view.CommandRow->addLayout(row);
    QWidget::setTabOrder(view.Table, CommandList);
    QWidget::setTabOrder(CommandList, NumberEdit);
    QWidget::setTabOrder(NumberEdit, SendButton);

    connect(CommandList, &QComboBox::currentIndexChanged, this,
            [this](int index) { NumberEdit->setEnabled(index == 0); });
    connect(SendButton, &QPushButton::clicked, this, [this] { SendClick(); });
    connect(view.CancelButton, &QPushButton::clicked, this, [this] {
        if (running_)
            cancelRequested_ = true;
    });
    connect(&view, &QDialog::finished, this, [this] {
        if (running_)
            cancelRequested_ = true;
    });
}

void BoardCommander::SetRunning(bool running) {
    running_ = running;
    SendButton->setEnabled(!running);
    CommandList->setEnabled(!running);
    NumberEdit->setEnabled(!running && CommandList->currentIndex() == 0);
    view_.HoldForRun(running);
}

void BoardCommander::SendClick() {
    if (running_ || view_.Scanning())
        return;
    const std::vector<int> ids = view_.SelectedIds();
    if (ids.empty()) {
        dialogs_.message(QStringLiteral("Select the boards first; Ctrl+A in the table selects "
                                        "them all. Nothing was sent."));
        return;
    }
    const CommandRow& command = kCommands[std::max(0, CommandList->currentIndex())];
    if (std::string(command.word).empty()) {
        Refresh(ids);
        return;
    }
    std::vector<std::string> args{cd::IdListText(ids)};
    if (std::string(command.word) == "number")
        args.push_back(std::to_string(NumberEdit->value()));
    words::Request request = words::ParseCommand(command.word, args);
    request.label = words::LabelFor(command.word, args);

    results_.clear();
    cancelRequested_ = false;
    SetRunning(true);
    list::Hooks hooks;
    hooks.label = request.label;
    hooks.cancelled = [this] { return cancelRequested_; };
    const ViewListRun ran = RunListInView(view_, link_, comPort_ ? comPort_() : 1, request,
                                          std::move(hooks), static_cast<int>(ids.size()));
    results_ = ran.run.boards;
    SetRunning(false);

    QStringList lines;
    if (!BeginAccount(view_, dialogs_, request, ran, lines))
        return;
    // Every board's own line: the account of the command, board by board.
    for (const list::BoardResult& board : results_)
        lines << view_.Named(QString::fromStdString(list::BoardLine(request, board)));
    view_.Summary->setText(lines.join(QLatin1Char('\n')));
}

void BoardCommander::Refresh(const std::vector<int>& ids) {
    // A status refresh is a scan of the selected IDs: each board's count as it answers.
    cancelRequested_ = false;
    SetRunning(true);
    view_.Rescan(ids, [this] { return cancelRequested_; });
    SetRunning(false);
}

} // namespace cd
