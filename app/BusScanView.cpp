/*
 * Scans a list of board IDs over a serial link, shows the boards that answer in a table with their
 * site names, and exports them as CSV or merges them into a site file. StartClick runs scan::Run,
 * whose hooks feed ShowProgress and AddRow and poll cancelRequested_; Rescan does the same for
 * given IDs, for a caller that holds the controls through HoldForRun. Row n of the table stands
 * for boards_[n], and selecting, choosing and renaming rely on that match. The site in effect is
 * one object shared by the whole process; ShowSite picks its bus and hands the names to
 * ui::SetBoardNames, from where the name texts are read back.
 */
#include "BusScanView.h"

#include "core/bus/Results.h"
#include "core/protocol/Frames.h"
#include "core/protocol/Messages.h"
#include "core/site/Site.h"
#include "ui/FormLayout.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace cd {

namespace {

QPushButton* Button(const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    // Enter in the table chooses a board; it must never press a button the user did not focus.
    button->setAutoDefault(false);
    return button;
}

QString IdText(int id) {
    return QString::fromStdString(frames::BoardIdText(id));
}

// The name column: the site's name, or what the row is to the site.
QString NameCell(int id) {
    // An empty map means that there is no site to compare with, so the cell stays blank instead of
    // calling each board new.
    const auto& site = ui::SiteBoards();
    if (site.empty())
        return {};
    const auto board = site.find(id);
    if (board == site.end())
        return QStringLiteral("(new: not in the site)");
    return board->second.isEmpty() ? QStringLiteral("(no name yet)") : board->second;
}

DesktopSite& StoredSite() {
    // Made on first use and shared by every window. SetDesktopSite replaces it whole;
    // SaveSiteClick updates it after a save.
    static DesktopSite site;
    return site;
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString SecondsLeft(std::uint64_t ms) {
    // Rounds up, so "0 s left" appears only when nothing is left: 1 ms gives 1 s, 2000 ms gives 2
    // s and 2001 ms gives 3 s.
    return QString::number((ms + 999) / 1000) + QStringLiteral(" s left");
}

} // namespace

void SetDesktopSite(DesktopSite site) {
    // A window already open does not notice the change by itself; it reads the site again in
    // ShowSite, which runs whenever it is shown.
    StoredSite() = std::move(site);
}

const DesktopSite& TheDesktopSite() {
    return StoredSite();
}

// The link and the dialogs are kept by reference and must outlive the window. comPort may be
// empty; port 1 is used then.
BusScanView::BusScanView(SerialLink& link, ui::Dialogs& dialogs, std::function<int()> comPort,
                         QWidget* parent)
    : QDialog(parent, Qt::Window), link_(link), dialogs_(dialogs), comPort_(std::move(comPort)) {
    setObjectName(QStringLiteral("BusScanView"));
    setWindowTitle(QStringLiteral("Boards on the Bus"));

    IdsEdit = new QLineEdit(QStringLiteral("00-FF"), this);
    IdsEdit->setAccessibleName(QStringLiteral("Board IDs"));
    IdsEdit->setToolTip(QStringLiteral("IDs and ranges separated by commas, e.g. 00-0F,20"));
    auto* idsLabel = new QLabel(QStringLiteral("Board &IDs:"), this);
    idsLabel->setBuddy(IdsEdit);
    WindowEdit = new QSpinBox(this);
    WindowEdit->setRange(scan::kMinWindowMs, scan::kMaxWindowMs);
    WindowEdit->setValue(scan::kDefaultWindowMs);
    WindowEdit->setSuffix(QStringLiteral(" ms"));
    WindowEdit->setAccessibleName(QStringLiteral("Reply window"));
    WindowEdit->setToolTip(QStringLiteral("How long to wait for each board's reply"));
    auto* windowLabel = new QLabel(QStringLiteral("Reply &window:"), this);
    windowLabel->setBuddy(WindowEdit);
    StartButton = Button(QStringLiteral("&Start"), this);
    CancelButton = Button(QStringLiteral("&Cancel"), this);
    CancelButton->setEnabled(false);

    // One row of what the scan asks: a 1280x720 screen has no height to spare for more.
    auto* settings = new QHBoxLayout;
    settings->addWidget(idsLabel);
    settings->addWidget(IdsEdit, 1);
    settings->addWidget(windowLabel);
    settings->addWidget(WindowEdit);
    settings->addWidget(StartButton);
    settings->addWidget(CancelButton);

    Progress = new QProgressBar(this);
    // A range of 0 to 0 would make QProgressBar show its moving busy bar, so the idle bar has a
    // maximum of 1.
    Progress->setRange(0, 1);
    Progress->setValue(0);
    Progress->setFormat(QStringLiteral("%v of %m IDs"));
    // Before the first scan there is no count to show ("0 of 1 IDs" would be made up).
    Progress->setTextVisible(false);
    Progress->setAccessibleName(QStringLiteral("Scan progress"));
    ProgressText = new QLabel(this);
    ProgressText->setAccessibleName(QStringLiteral("Time left"));

    PortLabel = new QLabel(this);
    PortLabel->setAccessibleName(QStringLiteral("Port scanned"));
    BusList = new QComboBox(this);
    BusList->setAccessibleName(QStringLiteral("Site bus"));
    BusList->setToolTip(QStringLiteral("The bus of the site on this port: its boards' names, the "
                                       "ones missing, and where Save as Site puts the boards"));
    busLabel_ = new QLabel(QStringLiteral("Site b&us:"), this);
    busLabel_->setBuddy(BusList);
    SiteLabel = new QLabel(this);
    SiteLabel->setWordWrap(true);
    SiteLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SiteLabel->setAccessibleName(QStringLiteral("Site"));

    Table = new QTableWidget(0, 5, this);
    Table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Count"),
                                      QStringLiteral("Brightness"), QStringLiteral("Reply ms"),
                                      QStringLiteral("Name")});
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next control instead of walking through its cells.
    Table->setTabKeyNavigation(false);
    Table->verticalHeader()->hide();
    // All columns in view at any width: no sideways scrolling for a few short values; the name
    // takes what is left.
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call above, which sets the mode of all columns and would undo this one.
    Table->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    Table->setAccessibleName(QStringLiteral("Boards that answered"));
    Table->setAccessibleDescription(
        QStringLiteral("Enter or double-click chooses the board in the main window"));
    auto* tableLabel = new QLabel(QStringLiteral("&Boards that answered:"), this);
    tableLabel->setBuddy(Table);
    // Ctrl+C on the table copies the rows, not one cell.
    auto* copy = new QAction(Table);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table itself has the focus, so Ctrl+C in the ID field
    // still copies that field's text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    Table->addAction(copy);

    Summary = new QLabel(this);
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Summary->setAccessibleName(QStringLiteral("Summary"));

    CopyButton = Button(QStringLiteral("C&opy"), this);
    SaveAsButton = Button(QStringLiteral("Save &As..."), this);
    SaveSiteButton = Button(QStringLiteral("Save as Si&te..."), this);
    SaveSiteButton->setToolTip(
        QStringLiteral("Writes the boards found as a site file, names to fill in"));
    CloseButton = Button(QStringLiteral("C&lose"), this);
    ActionRow = new QHBoxLayout;
    // Copy and Save As must stay the first two items: BoardClockSetter inserts its button at index
    // 2, right after them.
    ActionRow->addWidget(CopyButton);
    ActionRow->addWidget(SaveAsButton);
    ActionRow->addStretch(1);
    // Saving the site sits apart from the board actions, beside Close.
    ActionRow->addWidget(SaveSiteButton);
    ActionRow->addWidget(CloseButton);

    // Left empty here; BoardCommander adds its row of controls to it, which then appears between
    // the table and the summary.
    CommandRow = new QVBoxLayout;
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(PortLabel, 1);
    portRow->addWidget(busLabel_);
    portRow->addWidget(BusList);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(Progress, 1);
    progressRow->addWidget(ProgressText);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(portRow);
    layout->addWidget(SiteLabel);
    layout->addLayout(settings);
    layout->addLayout(progressRow);
    layout->addWidget(tableLabel);
    layout->addWidget(Table, 1);
    layout->addLayout(CommandRow);
    // A command's account of many boards scrolls in a few lines; it never grows the window
    // off the screen.
    auto* summaryArea = new QScrollArea(this);
    summaryArea->setWidget(Summary);
    summaryArea->setWidgetResizable(true);
    summaryArea->setFrameShape(QFrame::NoFrame);
    // Four lines and 4 pixels: with a line spacing of 16 the area is at most 68 pixels high, and
    // longer accounts scroll.
    summaryArea->setMaximumHeight(QFontMetrics(font()).lineSpacing() * 4 + 4);
    summaryArea->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(summaryArea);
    layout->addLayout(ActionRow);

    connect(StartButton, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyClick(); });
    connect(copy, &QAction::triggered, this, [this] { CopyClick(); });
    connect(SaveAsButton, &QPushButton::clicked, this, [this] { SaveAsClick(); });
    connect(SaveSiteButton, &QPushButton::clicked, this, [this] { SaveSiteClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { close(); });
    // activated comes only from the user's choice, not from setCurrentIndex. ShowSite refills the
    // list on each call, so a signal that also fires on changes made by code would lead back into
    // ChooseBus.
    connect(BusList, &QComboBox::activated, this, [this](int index) { ChooseBus(index); });
    // Enter and a double-click (a single click where the desktop says so) activate a row.
    connect(Table, &QTableWidget::activated, this,
            [this](const QModelIndex& index) { ChooseRow(index.row()); });
    // Enter in the ID field starts, as the field's only action.
    connect(IdsEdit, &QLineEdit::returnPressed, this, [this] {
        if (!scanning_)
            StartClick();
    });

    // Held in a member so that another callable can take the dialog's place. An empty path means
    // that none was chosen, and the save ends without a message.
    AskSavePath = [](QWidget* owner) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Save Boards As"),
                                            QStringLiteral("boards.csv"),
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };

    // The site file the tool started with is where the merged site belongs, unless told.
    AskSitePath = [](QWidget* owner) {
        // Read each time the dialog opens, so after a save that changed the file in effect the new
        // path is proposed.
        const std::string& file = TheDesktopSite().file;
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Save as Site"),
                                            file.empty() ? QStringLiteral("site.csv")
                                                         : FromUtf8(file),
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };

    // At least 16 rows of the table in view at the default size, and the whole window on a
    // 1280x720 screen: rows as tall as a line of text and a little room, as a spreadsheet's.
    const QFontMetrics metrics(font());
    Table->verticalHeader()->setMinimumSectionSize(metrics.lineSpacing() + 4);
    Table->verticalHeader()->setDefaultSectionSize(metrics.lineSpacing() + 6);
    // The header, 16 rows and the frame above and below: with a line spacing of 16 a row is 22
    // pixels and the rows take 352.
    Table->setMinimumHeight(Table->horizontalHeader()->sizeHint().height() +
                            Table->verticalHeader()->defaultSectionSize() * 16 +
                            2 * Table->frameWidth());
    // Never taller than the screen: the buttons at the bottom must stay on it.
    int height = sizeHint().height();
    // With 680 pixels available, a wished height of 700 becomes 632. The layout's minimum is
    // applied last and wins over the screen's limit.
    if (const QScreen* screen = this->screen())
        height = std::max(minimumSizeHint().height(),
                          std::min(height, screen->availableGeometry().height() - 48));
    resize(std::max(metrics.horizontalAdvance(QLatin1Char('M')) * 36 + 40, sizeHint().width()),
           height);
    IdsEdit->setFocus();
}

// Only a scan begun by StartClick passes here. scanning_ keeps a second start out and makes reject
// and closeEvent wait, so it must be cleared before the window can close.
void BusScanView::SetRunning(bool running) {
    scanning_ = running;
    StartButton->setEnabled(!running);
    CancelButton->setEnabled(running);
    IdsEdit->setEnabled(!running);
    WindowEdit->setEnabled(!running);
    // Focus must not be left on a control that was just disabled.
    if (running)
        CancelButton->setFocus();
    else if (Table->rowCount() > 0)
        Table->setFocus();
    else
        StartButton->setFocus();
}

void BusScanView::UpdatePortLabel() {
    // Without PortText the label is blank rather than naming a port it does not know.
    PortLabel->setText(PortText ? QStringLiteral("Scans ") + PortText() : QString());
}

void BusScanView::showEvent(QShowEvent* event) {
    UpdatePortLabel();
    // Reading the site at each showing picks up a site that was set, or a port that was changed,
    // while the window was hidden.
    ShowSite();
    QDialog::showEvent(event);
    // Its lower edge, where the buttons are, on the screen. The window manager may not have
    // framed it yet: a title bar's height is allowed for then.
    QTimer::singleShot(0, this, [this] {
        const QScreen* screen = this->screen();
        if (!screen || !isVisible())
            return;
        const QRect area = screen->availableGeometry();
        // frameGeometry includes the title bar and height() does not, so the difference is the
        // frame. Before the window is framed that is 0, and 32 is taken.
        const int frame = std::max(frameGeometry().height() - height(), 32);
        // QRect::bottom() is the last row inside the area, hence the + 1. On an area from 0 to
        // 719, a window at y 100 with frame 32 and height 640 would reach 772, so it moves up to
        // 48. The area's top is the limit, so a window that is too tall keeps its title bar in
        // view.
        if (y() + frame + height() > area.bottom() + 1)
            move(x(), std::max(area.top(), area.bottom() + 1 - frame - height()));
    });
}

// A bus matches by its COM number in any letter case, so "com3" is COM3, or by the exact text that
// SitePort gives. A bus without a port matches nothing, which leaves it to be chosen by hand or as
// the site's only bus.
bool BusScanView::BusIsOnThisPort(const site::Bus& bus) const {
    if (bus.port.empty())
        return false;
    const QString port = FromUtf8(bus.port);
    const int com = comPort_ ? comPort_() : 1;
    return port.compare(QStringLiteral("COM%1").arg(com), Qt::CaseInsensitive) == 0 ||
           (SitePort && SitePort() == port);
}

// The pointer leads into the stored site and is good only until that site is replaced. Fetch it
// again after a save or after SetDesktopSite instead of keeping it. Null means that there is no
// site or no bus chosen.
const site::Bus* BusScanView::ChosenBus() const {
    const auto& site = TheDesktopSite().site;
    if (!site || chosenBus_ < 0 || chosenBus_ >= static_cast<int>(site->buses.size()))
        return nullptr;
    return &site->buses[static_cast<std::size_t>(chosenBus_)];
}

void BusScanView::ChooseBus(int index) {
    chosenBus_ = index;
    ShowSite();
}

void BusScanView::ShowSite() {
    const auto& desk = TheDesktopSite();
    const std::size_t buses = desk.site ? desk.site->buses.size() : 0;
    // A choice still in range is kept, so a bus picked by hand outlasts hiding and showing the
    // window. Otherwise the first bus on this port is taken, then a site's only bus whatever its
    // port, and else -1, which asks the user to choose.
    if (chosenBus_ < 0 || chosenBus_ >= static_cast<int>(buses)) {
        chosenBus_ = -1;
        for (std::size_t i = 0; i < buses && chosenBus_ < 0; ++i)
            if (BusIsOnThisPort(desk.site->buses[i]))
                chosenBus_ = static_cast<int>(i);
        if (chosenBus_ < 0 && buses == 1)
            chosenBus_ = 0;
    }
    BusList->clear();
    for (std::size_t i = 0; i < buses; ++i) {
        const auto& bus = desk.site->buses[i];
        BusList->addItem(FromUtf8(bus.name) +
                         (bus.port.empty()
                              ? QString()
                              : QStringLiteral("  (") + FromUtf8(bus.port) + QStringLiteral(")")));
    }
    // Set after the entries are in, because adding the first one to an empty list makes it
    // current. With -1 the list shows no choice.
    BusList->setCurrentIndex(chosenBus_);
    // One bus needs no choice; no site, nothing to choose from.
    BusList->setVisible(buses > 1);
    busLabel_->setVisible(buses > 1);

    QStringList said;
    if (!desk.problem.empty())
        said << QStringLiteral("The site file could not be used, so no board shows a name: ") +
                    FromUtf8(desk.problem);
    if (buses > 1 && chosenBus_ < 0)
        said << QStringLiteral("The site has %1 buses and none is on this port: choose the one "
                               "under Site bus.")
                    .arg(buses);
    if (desk.site)
        for (const auto& note : desk.site->notes)
            said << FromUtf8(note);
    SiteLabel->setText(said.join(QLatin1Char('\n')));
    // An empty label is hidden so that it takes no height from the table.
    SiteLabel->setVisible(!said.isEmpty());
    RefreshNames();
}

void BusScanView::RefreshNames() {
    if (!TheDesktopSite().site)
        return; // names given by other means (ui::SetBoardNames) stay
    std::map<int, QString> names;
    const site::Bus* bus = ChosenBus();
    if (bus)
        for (const auto& board : bus->boards)
            names[board.id] = FromUtf8(board.name);
    // With no bus chosen an empty map is handed over, which takes away the names of a former bus
    // instead of leaving them on boards of another.
    ui::SetBoardNames(names, bus ? FromUtf8(bus->name) : QString());
    for (int row = 0; row < Table->rowCount(); ++row)
        if (QTableWidgetItem* item = Table->item(row, 4))
            item->setText(NameCell(boards_[static_cast<std::size_t>(row)].id));
}

QString BusScanView::Named(const QString& line) const {
    // The ID is read from a fixed place: six characters of "board " and then two hexadecimal
    // digits. With board 0A named Hall, "board 0A: no answer now" becomes "board 0A (Hall): no
    // answer now". A line of another shape, or a board without a name, comes back unchanged.
    if (!line.startsWith(QStringLiteral("board ")) || line.size() < 8)
        return line;
    bool ok = false;
    const int id = line.mid(6, 2).toInt(&ok, 16);
    const auto& site = ui::SiteBoards();
    const auto board = ok ? site.find(id) : site.end();
    if (board == site.end() || board->second.isEmpty())
        return line;
    return line.left(8) + QStringLiteral(" (") + board->second + QStringLiteral(")") + line.mid(8);
}

QString BusScanView::MissingText(const std::vector<int>& asked) const {
    QStringList missing;
    for (const auto& [id, name] : ui::SiteBoards()) {
        // Only boards that were asked can be missing: after a scan of 00-0F, board 20 of the site
        // is not reported.
        const bool wasAsked = std::find(asked.begin(), asked.end(), id) != asked.end();
        const bool found = std::any_of(boards_.begin(), boards_.end(),
                                       [id](const scan::Board& b) { return b.id == id; });
        if (wasAsked && !found)
            missing << (name.isEmpty() ? IdText(id) : IdText(id) + QStringLiteral(" ") + name);
    }
    if (missing.isEmpty())
        return {};
    // The leading line break lets StartClick append this to its summary as it is; with nothing
    // missing the text is empty and adds no blank line.
    return QStringLiteral("\nMissing (in the site, did not answer): ") +
           missing.join(QStringLiteral(", "));
}

// Runs the whole scan before it returns; rows, progress and a cancel arrive through the hooks in
// the meantime. The steps before SetRunning must leave the window ready for the first hook, and
// the text and boxes after it describe how the scan ended.
void BusScanView::StartClick() {
    if (scanning_)
        return;
    UpdatePortLabel();
    scan::Request request;
    std::string why;
    // Checked before anything is cleared, so a mistyped list leaves the previous scan's boards and
    // summary in place.
    if (!scan::ParseIdList(IdsEdit->text().toStdString(), request.ids, why)) {
        dialogs_.message(QStringLiteral("The board IDs are not a list of IDs; nothing was sent."),
                         QString::fromStdString(why));
        IdsEdit->setFocus();
        return;
    }
    request.windowMs = WindowEdit->value();
    request.comPort = comPort_ ? comPort_() : 1;

    // The boards and the rows are emptied together, since AddRow takes a position in one as the
    // position in the other.
    boards_.clear();
    Table->setRowCount(0);
    Summary->clear();
    Progress->setRange(0, static_cast<int>(request.ids.size()));
    Progress->setValue(0);
    Progress->setTextVisible(true);
    ProgressText->clear();
    // Reset before the scan starts, because the cancelled hook reads it and an old request would
    // end the new scan.
    cancelRequested_ = false;
    SetRunning(true);

    scan::Hooks hooks;
    hooks.progress = [this](const scan::Progress& p) { ShowProgress(p); };
    hooks.found = [this](const scan::Board& b) { AddRow(b); };
    hooks.cancelled = [this] { return cancelRequested_; };
    const scan::Result result = scan::Run(link_, request, hooks);
    // Replaces what AddRow collected without building the rows again, so the result must list the
    // same boards in the same ID order as the table.
    boards_ = result.boards;
    SetRunning(false);

    QString summary = QString::fromStdString(scan::SummaryText(result));
    if (result.end == scan::End::Cancelled)
        summary =
            QStringLiteral("Cancelled after %1 of %2 IDs: ").arg(result.done).arg(result.total) +
            summary;
    // A window larger than the one asked for shows that the scan widened it; the user sees the
    // value that was really used.
    if (result.windowMs > request.windowMs)
        summary += QStringLiteral("\nReplies came late: the window was widened to %1 ms.")
                       .arg(result.windowMs);
    if (!result.garbled.empty()) {
        QStringList ids;
        for (const int id : result.garbled)
            ids << QString::fromStdString(frames::BoardIdText(id));
        summary += QStringLiteral("\nAnswered, but no reply passed the status check: ") +
                   ids.join(QStringLiteral(", "));
    }
    ProgressText->clear();
    switch (result.end) {
    case scan::End::OpenFailed:
        // The scan's own summary is not used here: no ID was asked, so counts of boards would say
        // nothing.
        Summary->setText(QStringLiteral("The port did not open; nothing was sent."));
        dialogs_.errorYes(QString::fromUtf8(messages::kOpenComErrorDialog.data(),
                                            messages::kOpenComErrorDialog.size()),
                          QString::fromStdString(result.error));
        break;
    case scan::End::PortFailed:
    case scan::End::Flooded: {
        // The boards found before the stop stay in the table, and the summary speaks of them; the
        // box then gives the reason.
        Summary->setText(summary);
        // The port layer's reason ends the way a terminal's one line needs it; the box says
        // that the scan stopped in its own text.
        QString reason = QString::fromStdString(result.error);
        const QString stopped = QStringLiteral("; the scan stopped");
        // Cut only when the reason really ends this way: "no reply; the scan stopped" becomes "no
        // reply", and any other reason is shown whole.
        if (reason.endsWith(stopped))
            reason.chop(stopped.size());
        dialogs_.message(QStringLiteral("The scan stopped after %1 of %2 IDs.")
                             .arg(result.done)
                             .arg(result.total),
                         reason);
        break;
    }
    case scan::End::Completed:
        // Only a completed scan asked every ID. After a stop, a board that is absent may simply
        // not have had its turn, so the other endings name none as missing.
        Summary->setText(summary + MissingText(request.ids));
        break;
    case scan::End::Cancelled:
        Summary->setText(summary);
        break;
    }
    // A close asked for during the scan happens here, after scan::Run has returned and
    // SetRunning(false) has cleared scanning_; earlier, reject or closeEvent would put it off
    // again.
    if (closeWhenStopped_) {
        closeWhenStopped_ = false;
        close();
    }
}

void BusScanView::CancelClick() {
    if (scanning_)
        cancelRequested_ = true;
}

// For callers that run their own work in this window. Unlike SetRunning it leaves scanning_ alone,
// so CancelClick does nothing and closing is not put off: the caller must watch CancelButton and
// finished itself. Each call with true needs one with false after it, or Start stays disabled.
void BusScanView::HoldForRun(bool running) {
    StartButton->setEnabled(!running);
    IdsEdit->setEnabled(!running);
    WindowEdit->setEnabled(!running);
    CancelButton->setEnabled(running);
    if (running)
        CancelButton->setFocus();
    else
        Table->setFocus();
}

void BusScanView::ShowProgress(const scan::Progress& p) {
    Progress->setRange(0, p.total);
    Progress->setValue(p.done);
    // For 12 of 256 IDs, one board and 61001 ms remaining, this reads "12 of 256 IDs, 1 board
    // found, 62 s left".
    ProgressText->setText(QStringLiteral("%1 of %2 IDs, %3 found, ")
                              .arg(p.done)
                              .arg(p.total)
                              .arg(p.found == 1
                                       ? QStringLiteral("1 board")
                                       : QString::number(p.found) + QStringLiteral(" boards")) +
                          SecondsLeft(p.remainingMs));
}

// Keeps the boards and the rows in ascending ID order: with 03 and 0A present, 05 goes to index 1
// in both. An ID already present would get a second row, so Rescan looks for it first. The table
// must not sort itself, or rows and boards would part.
void BusScanView::AddRow(const scan::Board& board) {
    const auto at = std::lower_bound(boards_.begin(), boards_.end(), board.id,
                                     [](const scan::Board& b, int id) { return b.id < id; });
    // Taken before the insert, which may move the vector's storage and make the iterator invalid.
    const int row = static_cast<int>(at - boards_.begin());
    boards_.insert(at, board);
    Table->insertRow(row);
    SetCells(row, board);
    // Gives the keyboard a row to start from without selecting it. A selected row would narrow
    // Copy and Save As to that board, while no selection means all of them.
    if (Table->currentRow() < 0)
        Table->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
}

void BusScanView::SetCells(int row, const scan::Board& board) {
    // The order must match the table's headers; other methods rely on column 0 for the ID and 4
    // for the name.
    const QString cells[] = {IdText(board.id),
                             QString::fromStdString(results::CountText(board.reply)),
                             QString::fromStdString(board.brightness),
                             QString::number(board.replyMs), NameCell(board.id)};
    for (int column = 0; column < 5; ++column) {
        // A refresh changes the text of the row's items: new items would each make the view
        // measure every row again.
        if (QTableWidgetItem* item = Table->item(row, column)) {
            if (item->text() != cells[column])
                item->setText(cells[column]);
            continue;
        }
        auto* item = new QTableWidgetItem(cells[column]);
        // Numbers line up at the right; brightness and name are texts and keep the default
        // alignment.
        if (column != 2 && column != 4)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        Table->setItem(row, column, item);
    }
}

// Asks only the given IDs and leaves the rows of other boards as they are. It neither disables
// controls nor sets scanning_, so the caller does that with HoldForRun around the call and
// supplies the cancel test. The list should not be empty; BoardCommander checks this beforehand.
void BusScanView::Rescan(const std::vector<int>& ids, std::function<bool()> cancelled) {
    scan::Request request;
    request.ids = ids;
    request.windowMs = WindowEdit->value();
    request.comPort = comPort_ ? comPort_() : 1;
    Progress->setRange(0, static_cast<int>(ids.size()));
    Progress->setValue(0);
    Progress->setTextVisible(true);
    Summary->clear();
    scan::Hooks hooks;
    hooks.progress = [this](const scan::Progress& p) { ShowProgress(p); };
    hooks.cancelled = std::move(cancelled);
    // A board that answers again gets its row's new values; one new here gets a row.
    hooks.found = [this](const scan::Board& b) {
        const auto at = std::find_if(boards_.begin(), boards_.end(),
                                     [&b](const scan::Board& known) { return known.id == b.id; });
        if (at == boards_.end()) {
            AddRow(b);
            return;
        }
        *at = b;
        // The board's index in boards_ is its row, so its values change in place and the user's
        // selection stays.
        SetCells(static_cast<int>(at - boards_.begin()), b);
    };
    const scan::Result result = scan::Run(link_, request, hooks);
    ProgressText->clear();
    // Nothing was asked, so the rows keep their last values and no board is marked as silent.
    if (result.end == scan::End::OpenFailed) {
        Summary->setText(QStringLiteral("The port did not open; nothing was sent."));
        dialogs_.errorYes(QString::fromUtf8(messages::kOpenComErrorDialog.data(),
                                            messages::kOpenComErrorDialog.size()),
                          QString::fromStdString(result.error));
        return;
    }
    QStringList lines{QString::fromStdString(scan::SummaryText(result))};
    if (result.end == scan::End::Cancelled)
        lines.front().prepend(
            QStringLiteral("Cancelled after %1 of %2 IDs: ").arg(result.done).arg(result.total));
    for (const int id : ids) {
        if (std::any_of(result.boards.begin(), result.boards.end(),
                        [id](const scan::Board& b) { return b.id == id; }))
            continue;
        // In a scan that ended early, an ID without an answer may never have been asked. That
        // holds for all the remaining ones too, so the loop ends instead of calling them silent.
        if (result.end != scan::End::Completed)
            break;
        lines << Named(QStringLiteral("board ") + IdText(id) + QStringLiteral(": no answer now"));
        const auto at = std::find_if(boards_.begin(), boards_.end(),
                                     [id](const scan::Board& b) { return b.id == id; });
        // The row stays with its last known values, and only the name cell says that they are old.
        // For a board named Hall it reads "(no answer now) Hall".
        if (at != boards_.end())
            Table->item(static_cast<int>(at - boards_.begin()), 4)
                ->setText(QStringLiteral("(no answer now) ") + NameCell(id));
    }
    Summary->setText(lines.join(QLatin1Char('\n')));
}

// Merges the boards found into the site and writes the result. The checks come first, so each
// refusal leaves both the file and the site in effect as they were. The site in memory follows
// only after the file is written.
void BusScanView::SaveSiteClick() {
    if (boards_.empty()) {
        dialogs_.message(
            QStringLiteral("No boards were found yet; scan first. Nothing was saved."));
        return;
    }
    const auto& desk = TheDesktopSite();
    const site::Bus* bus = ChosenBus();
    // Without a chosen bus it would be unclear which of several the boards belong to; a site with
    // a single bus never gets here without one, as ShowSite has chosen it.
    if (desk.site && desk.site->buses.size() > 1 && !bus) {
        dialogs_.message(QStringLiteral("The site has several buses: choose the one on this port "
                                        "under Site bus first. Nothing was saved."));
        BusList->setFocus();
        return;
    }
    const QString path = AskSitePath ? AskSitePath(this) : QString();
    if (path.isEmpty())
        return;
    // A site file that could not be read holds boards this window never saw.
    if (!desk.problem.empty() && path.toStdString() == desk.file) {
        dialogs_.message(QStringLiteral("The site file could not be read, so it is not "
                                        "overwritten; mend it or save elsewhere. Nothing was "
                                        "saved."),
                         FromUtf8(desk.problem));
        return;
    }
    site::ScanFound found;
    // The chosen bus gives the name, then the name that came with the boards' names, and "bus1"
    // when there is neither.
    found.bus =
        bus ? bus->name
            : (ui::SiteBusName().isEmpty() ? std::string("bus1") : ui::SiteBusName().toStdString());
    // The port as the site writes it where that is this port; else the device really opened.
    found.port = bus && BusIsOnThisPort(*bus)
                     ? bus->port
                     : (SitePort ? SitePort().toStdString()
                                 : "COM" + std::to_string(comPort_ ? comPort_() : 1));
    // All boards in the table are saved, whatever is selected; only the CSV follows the selection.
    for (const scan::Board& board : boards_)
        found.boards.push_back(board.id);
    // Without a site file the names the tool was given are the site.
    site::Site named;
    // The given names become a site of one bus with the same name and port as the scan, so they
    // are in what the merge starts from. With no names either, the merge starts from an empty
    // site.
    if (!desk.site && !ui::SiteBoards().empty()) {
        site::Bus known{found.bus, found.port, {}};
        for (const auto& [id, name] : ui::SiteBoards())
            known.boards.push_back(
                site::Board{id, name.toStdString(), site::Kind::UpCounter, {}, {}, 0});
        named.buses.push_back(std::move(known));
    }
    // The merged site is a separate object. The one in effect is only read, so a failed write
    // leaves it as it was.
    const auto update = site::MergeScan(desk.site ? &*desk.site : &named, found, false);
    try {
        // The file dialog has asked about replacing a file already.
        site::WriteSiteFile(path.toStdString(), update.site, true);
    } catch (const site::SiteError& e) {
        dialogs_.message(QStringLiteral("The site could not be saved."),
                         QString::fromUtf8(e.what()));
        return;
    }
    // Counts the boards of every bus in the saved site, so the number can be larger than that of
    // the boards found by the scan.
    std::size_t count = 0;
    for (const auto& b : update.site.buses)
        count += b.boards.size();
    QStringList lines{QStringLiteral("Site saved to %1 (%2 boards)").arg(path).arg(count)};
    for (const auto& line : update.said)
        lines << FromUtf8(line);
    Summary->setText(lines.join(QLatin1Char('\n')));
    // The file in effect now holds what was saved: the next save merges into that.
    if (path.toStdString() == desk.file || !desk.site) {
        // Reached when the file in effect was written or when no site was loaded. Saving elsewhere
        // while a site is loaded only makes a copy, and the window goes on with the old file. From
        // this assignment on, the bus pointer fetched above must no longer be used.
        StoredSite().site = update.site;
        StoredSite().file = path.toStdString();
        StoredSite().problem.clear();
        // Names the rows from the saved site, so a board that was new gets its place in the site
        // at once.
        ShowSite();
    }
}

void BusScanView::ChooseRow(int row) {
    // An invalid model index gives row -1.
    if (row < 0 || row >= static_cast<int>(boards_.size()))
        return;
    const int id = boards_[static_cast<std::size_t>(row)].id;
    // ChooseId may be unset, or return false when it could not take the ID; the user gets the same
    // message for both.
    if (!ChooseId || !ChooseId(id))
        dialogs_.message(QStringLiteral("No panel with a board ID list is shown; board %1 was "
                                        "not chosen.")
                             .arg(QString::fromStdString(frames::BoardIdText(id))));
}

std::vector<int> BusScanView::SelectedIds() const {
    std::vector<int> ids;
    // Rows are selected whole, so the item in column 0 speaks for its row. The IDs come out in
    // table order, which is the order in which they are handed to a command.
    for (int row = 0; row < Table->rowCount(); ++row)
        if (Table->item(row, 0) && Table->item(row, 0)->isSelected())
            ids.push_back(boards_[static_cast<std::size_t>(row)].id);
    return ids;
}

// No selection means every board, so Copy and Save As work right after a scan. With rows selected,
// only those are written, in table order.
QString BusScanView::CsvOfChosen() const {
    const std::vector<int> selected = SelectedIds();
    std::vector<scan::Board> chosen;
    for (const scan::Board& b : boards_)
        if (selected.empty() || std::find(selected.begin(), selected.end(), b.id) != selected.end())
            chosen.push_back(b);
    return QString::fromStdString(scan::CsvText(chosen));
}

void BusScanView::CopyClick() {
    QApplication::clipboard()->setText(CsvOfChosen());
}

void BusScanView::SaveAsClick() {
    const QString path = AskSavePath ? AskSavePath(this) : QString();
    if (path.isEmpty())
        return;
    // A temporary file renamed over the target: a failed save leaves the old file whole.
    QSaveFile file(path);
    const QByteArray bytes = CsvOfChosen().toUtf8();
    // The steps run in this order and the first failure skips the rest, so a short write is never
    // committed. The target changes only in commit().
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        // Read before cancelWriting, which can set an error text of its own over the real reason.
        const QString error = file.errorString();
        file.cancelWriting();
        dialogs_.message(QStringLiteral("The boards could not be saved."),
                         path + QStringLiteral(": ") + error);
    }
}

// Escape arrives here. Closing in the middle would hide the window while scan::Run still calls its
// hooks, so the wish is noted, the scan is told to stop, and StartClick closes the window at its
// end.
void BusScanView::reject() {
    if (scanning_) {
        CancelClick();
        closeWhenStopped_ = true;
        return;
    }
    QDialog::reject();
}

void BusScanView::closeEvent(QCloseEvent* event) {
    if (scanning_) {
        CancelClick();
        closeWhenStopped_ = true;
        // Without this the window would close although the scan is still running.
        event->ignore();
        return;
    }
    // QDialog's handler calls reject() for a visible dialog, which passes now that scanning_ is
    // false and sends finished. BoardCommander and BoardClockSetter depend on that signal to stop
    // their runs.
    QDialog::closeEvent(event);
}

} // namespace cd
