/*
 * Adds a command list, a number field and a send button to a BusScanView and sends the chosen
 * command to the rows selected in its table. A send turns the selection and the entry into text
 * arguments for the shared command parser, runs the request through RunListInView and writes one
 * line per board into the view's summary; the last entry goes to the view's Rescan instead.
 * SetRunning brackets both paths, and both poll cancelRequested_, which the view's Cancel button
 * and finished signal set only while running_ is true.
 */
#include "BoardCommander.h"

#include "BusScanView.h"
#include "ViewListRun.h"
#include "core/bus/CommandTable.h"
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

#include <algorithm>
#include <exception>
#include <string>

namespace cd {

namespace {

// The list's entries: the commands the table places in this window, in their places; after
// them a status refresh, which is a scan of the selected IDs.
const std::vector<const words::CommandRow*>& Listed() {
    // Built on the first call and then kept. It holds pointers, so the rows that CommandRows()
    // yields must outlive it.
    static const std::vector<const words::CommandRow*> rows = [] {
        std::vector<const words::CommandRow*> placed;
        for (const words::CommandRow& row : words::CommandRows())
            if (row.busWindowPlace > 0)
                placed.push_back(&row);
        std::sort(placed.begin(), placed.end(), [](const auto* a, const auto* b) {
            return a->busWindowPlace < b->busWindowPlace;
        });
        return placed;
    }();
    return rows;
}

// The entry at `index`; null for the status refresh.
const words::CommandRow* ListedAt(int index) {
    const auto& rows = Listed();
    // The sign is tested before the cast, since -1 would become a huge unsigned value. With six
    // rows placed, 0 to 5 are commands and 6, the status refresh, gives null.
    return index >= 0 && static_cast<std::size_t>(index) < rows.size() ? rows[index] : nullptr;
}

// The number field belongs to the entry that sends one.
bool TakesNumber(int index) {
    const words::CommandRow* row = ListedAt(index);
    return row && row->word == "number";
}

} // namespace

BoardCommander::BoardCommander(BusScanView& view, SerialLink& link, ui::Dialogs& dialogs,
                               std::function<int()> comPort)
    : QObject(&view), view_(view), link_(link), dialogs_(dialogs), comPort_(std::move(comPort)) {
    CommandList = new QComboBox(&view);
    CommandList->setObjectName(QStringLiteral("CommandList"));
    // Entries go in by the order of Listed(), so a combo index is also an index into that list.
    // The status refresh must stay last: its index is then one past the rows, which ListedAt
    // answers with null.
    for (const words::CommandRow* listed : Listed())
        CommandList->addItem(QString::fromStdString(words::BusWindowText(*listed)));
    CommandList->addItem(QStringLiteral("Status refresh"));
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
            [this](int index) { NumberEdit->setEnabled(TakesNumber(index)); });
    connect(SendButton, &QPushButton::clicked, this, [this] { SendClick(); });
    connect(view.CancelButton, &QPushButton::clicked, this, [this] {
        if (running_)
            cancelRequested_ = true;
    });
    // The view does not hold back its closing during a command, because its own scanning flag is
    // not set then; this flag is what ends the run.
    connect(&view, &QDialog::finished, this, [this] {
        if (running_)
            cancelRequested_ = true;
    });
}

void BoardCommander::SetRunning(bool running) {
    running_ = running;
    SendButton->setEnabled(!running);
    CommandList->setEnabled(!running);
    // After a run the number field comes back only if the current entry sends a number.
    NumberEdit->setEnabled(!running && TakesNumber(CommandList->currentIndex()));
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
    // With no current entry the index is -1; it is raised to 0, so null here means the status
    // refresh and not a missing choice.
    const words::CommandRow* command = ListedAt(std::max(0, CommandList->currentIndex()));
    if (!command) {
        Refresh(ids);
        return;
    }
    // The arguments are text, the ID list first and then the number: Number with 42 gives the list
    // and "42".
    std::vector<std::string> args{cd::IdListText(ids)};
    if (TakesNumber(CommandList->currentIndex()))
        args.push_back(std::to_string(NumberEdit->value()));
    const std::string word(command->word);
    words::Request request = words::ParseCommand(word, args);
    request.label = words::LabelFor(word, args);

    results_.clear();
    // A cancel left from the previous run would otherwise stop this one at its start.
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
    // Rescan returns when the scan has ended, so the controls stay held until then. results_ is
    // left alone: Results() still tells of the last command.
    view_.Rescan(ids, [this] { return cancelRequested_; });
    SetRunning(false);
}

} // namespace cd
