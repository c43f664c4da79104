#include "Unit1.h"

#include "BoardClockSetter.h"
#include "BoardCommander.h"
#include "BusScanView.h"
#include "StatusText.h"
#include "TrafficView.h"

#include "core/protocol/Frames.h"
#include "core/settings/IniKeys.h"
#include "core/settings/ProfileFile.h"
#include "help/ManualViewer.h"
#include "help/uAbout.h"
#include "panels/ClockTicks.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Icons.h"
#include "ui/Keyboard.h"
#include "ui/TimeField.h"
#include "ui/TimeText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

namespace cd {

namespace {

// Entries without an access key get the first free letter of their menu, word starts first,
// as the platform's menus do it.
void AssignAccessKeys(const QList<QAction*>& actions) {
    // Keys already written into captions are gathered in a first pass, so an early entry cannot
    // take a letter that a later caption claims. They are held in lower case, which makes "S" and
    // "s" count as the same key.
    QSet<QChar> used;
    for (QAction* action : actions) {
        const QString text = action->text();
        const auto amp = text.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < text.size())
            used.insert(text.at(amp + 1).toLower());
    }
    for (QAction* action : actions) {
        const QString text = action->text();
        if (action->isSeparator() || text.isEmpty() || text.contains(QLatin1Char('&')))
            continue;
        // Gives the index of the first free letter or digit in the caption, or -1. A word starts
        // at index 0 or after a character that is neither letter nor digit, so in "Set Clock..."
        // the word starts are S and C.
        auto pick = [&](bool wordStartsOnly) -> qsizetype {
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                const bool wordStart = i == 0 || !text.at(i - 1).isLetterOrNumber();
                if (c.isLetterOrNumber() && (wordStart || !wordStartsOnly) &&
                    !used.contains(c.toLower()))
                    return i;
            }
            return -1;
        };
        // Word starts go first and other characters are the fallback. On the menu bar "&File"
        // holds F, so "Functions" has no free word start and the second pass takes its u, giving
        // "F&unctions".
        qsizetype at = pick(true);
        if (at < 0)
            at = pick(false);
        // With every letter and digit of the caption taken, the entry stays as it is, without an
        // access key.
        if (at < 0)
            continue;
        // The key is marked as used before the next entry is looked at; otherwise two entries of
        // one menu could end up with the same letter.
        used.insert(text.at(at).toLower());
        action->setText(text.left(at) + QLatin1Char('&') + text.mid(at));
    }
}

// "00".."FF", with "00" selected.
void FillBoardIdList(QComboBox* list) {
    list->addItems(ui::BoardIdItems());
    list->setCurrentIndex(0);
}

} // namespace

// Qt can name the running executable only while an application object exists, so call this after
// that object is made.
AppPaths AppPaths::BesideExecutable() {
    const QString exe = QCoreApplication::applicationFilePath();
    return {QString::fromStdString(IniPathForExecutable(exe.toStdString())),
            ReadMePathBeside(QFileInfo(exe).absolutePath())};
}

// The settings path is taken exactly as the caller gives it; the executable's directory serves
// only to look for the manual.
AppPaths AppPaths::ForExecutable(const QString& executablePath, const QString& iniPath) {
    return {iniPath, FindReadMe(QFileInfo(executablePath).absolutePath())};
}

TForm1::TForm1(SerialLink& link, ui::Dialogs& dialogs, AppPaths paths, FileOpener opener,
               QWidget* parent)
    : QMainWindow(parent), link_(link), dialogs_(dialogs), paths_(std::move(paths)),
      opener_(std::move(opener)), traffic_(link.clock()) {
    setWindowTitle(QStringLiteral("Counter Display"));
    setFont(ui::FormFont());
    resize(ui::ClientSizeForOuter(498, 389));

    BuildMenu();
    BuildPanels();

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(19);
    int pane = 0;
    for (int width : {100, 50, 50}) {
        auto* part = new QLabel(StatusBar1);
        part->setFixedWidth(width);
        part->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusBar1->addWidget(part);
        StatusPanels[pane++] = part;
    }
    StatusMessage = new StatusText(StatusBar1);
    StatusMessage->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(StatusMessage, 1);
    setStatusBar(StatusBar1);

    // Every command of the tool passes the link, so the record and the status bar miss none.
    link_.setObserver(&traffic_);
    traffic_.onStarted = [this](const CommandRecord& record) {
        // A busy cursor while a command may wait; the window still takes clicks meanwhile.
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
        ShowCommandStarting(record);
        // Painted now, as the status bar is: the open may hold the window for seconds.
        if (TrafficWindow && TrafficWindow->isVisible()) {
            TrafficWindow->Follow(traffic_);
            TrafficWindow->Memo->viewport()->repaint();
        }
    };
    traffic_.onOutcome = [this](const CommandRecord& record) { ShowCommandInStatusBar(record); };
    traffic_.onEnded = [](const CommandRecord&) { QGuiApplication::restoreOverrideCursor(); };
    // A hidden view catches up when it is shown again.
    traffic_.onChange = [this] {
        if (TrafficWindow && TrafficWindow->isVisible())
            TrafficWindow->Follow(traffic_);
    };

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this,
            [this] { ui::Guarded(dialogs_, [this] { Timer1Timer(); }); });

    // Key preview: the window sees Enter before the focused control does.
    qApp->installEventFilter(this);
    ui::EnterPressesFocusedButton(this);

    ui::Guarded(dialogs_, [this] { FormCreate(); });
    ui::CenterOnScreen(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
    link_.setObserver(nullptr);
    traffic_.onStarted = nullptr;
    traffic_.onOutcome = nullptr;
    traffic_.onEnded = nullptr;
    traffic_.onChange = nullptr;
}

// Makes a menu entry that calls a member function of this window. The menu owns the action, so the
// returned pointer is for later changes to the entry and must not be deleted.
QAction* TForm1::AddEntry(QMenu* menu, const QString& caption, void (TForm1::*handler)()) {
    QAction* action = menu->addAction(caption);
    connect(action, &QAction::triggered, this,
            [this, handler] { ui::Guarded(dialogs_, [this, handler] { (this->*handler)(); }); });
    return action;
}

void TForm1::BuildMenu() {
    MainMenu1 = menuBar();
    FileMenu = MainMenu1->addMenu(QStringLiteral("&File"));
    Exit = AddEntry(FileMenu, QStringLiteral("Exit"), &TForm1::ExitClick);

    SetComMenu = MainMenu1->addMenu(QStringLiteral("Set Com"));
    SetCom2 = AddEntry(SetComMenu, QStringLiteral("Set COM..."), &TForm1::SetCom2Click);
    SetCom2->setIcon(QIcon(ui::PortIcon(16, 16)));

    FunctionsMenu = MainMenu1->addMenu(QStringLiteral("Functions"));
    // Separators next to hidden entries fold away, so the user sees one between the two
    // visible entries.
    FunctionsMenu->setSeparatorsCollapsible(true);
    N4 = FunctionsMenu->addSeparator();
    SetID1 = AddEntry(FunctionsMenu, QStringLiteral("Set ID..."), &TForm1::SetID1Click);
    SetClock1 = AddEntry(FunctionsMenu, QStringLiteral("Set Clock..."), &TForm1::SetClock1Click);
    N6 = FunctionsMenu->addSeparator();
    AdvancedSetMenu = FunctionsMenu->addMenu(QStringLiteral("Advanced Setting..."));
    // Collapsing is set for each menu separately; the submenu does not take it over from the
    // Functions menu.
    AdvancedSetMenu->setSeparatorsCollapsible(true);
    AdvancedSet1 = AdvancedSetMenu->menuAction();
    SetPasswordforSetID1 =
        AddEntry(AdvancedSetMenu, QStringLiteral("Set Password for following set..."),
                 &TForm1::SetPasswordforSetID1Click);
    UpdatePassword1 =
        AddEntry(AdvancedSetMenu, QStringLiteral("Update Password for following set..."),
                 &TForm1::UpdatePassword1Click);
    SetID2 =
        AddEntry(AdvancedSetMenu, QStringLiteral("Set Display Board ID..."), &TForm1::SetID2Click);
    SetWirelessModuleFrequency1 =
        AddEntry(AdvancedSetMenu, QStringLiteral("Set Wireless Module Frequency..."),
                 &TForm1::SetWirelessModuleFrequency1Click);
    SetWirelessModulePower1 =
        AddEntry(AdvancedSetMenu, QStringLiteral("Set Wireless Module Power..."),
                 &TForm1::SetWirelessModulePower1Click);
    N13 = FunctionsMenu->addSeparator();
    SetRFFrequency1 = AddEntry(FunctionsMenu, QStringLiteral("Set RF Frequency..."),
                               &TForm1::SetRFFrequency1Click);
    SetRFPower1 =
        AddEntry(FunctionsMenu, QStringLiteral("Set RF Power..."), &TForm1::SetRFPower1Click);
    N14 = FunctionsMenu->addSeparator();
    ShowStatus1 =
        AddEntry(FunctionsMenu, QStringLiteral("Show Status..."), &TForm1::ShowStatus1Click);
    N3 = FunctionsMenu->addSeparator();
    ShowFunctionSelection1 = AddEntry(FunctionsMenu, QStringLiteral("Show Function Selection..."),
                                      &TForm1::ShowFunctionSelection1Click);
    ShowFunctionSelection1->setIcon(QIcon(ui::ModelIcon(16, 16)));

    ViewMenu = MainMenu1->addMenu(QStringLiteral("View"));
    Traffic1 = AddEntry(ViewMenu, QStringLiteral("Traffic..."), &TForm1::Traffic1Click);
    BoardsOnTheBus1 =
        AddEntry(ViewMenu, QStringLiteral("Boards on the Bus..."), &TForm1::BoardsOnTheBus1Click);

    HelpMenu = MainMenu1->addMenu(QStringLiteral("Help"));
    ReadMe1 = AddEntry(HelpMenu, QStringLiteral("Read Me"), &TForm1::ReadMe1Click);
    About1 = AddEntry(HelpMenu, QStringLiteral("About..."), &TForm1::About1Click);

    // Hidden entries stay in their menus with their handlers connected, so showing one again takes
    // no more than setVisible(true).
    for (QAction* hidden :
         {SetID1, SetClock1, SetPasswordforSetID1, UpdatePassword1, SetWirelessModuleFrequency1,
          SetWirelessModulePower1, SetRFFrequency1, SetRFPower1, ShowStatus1})
        hidden->setVisible(false);

    // This has to follow the last AddEntry, as an entry added later would get no key. Each menu
    // has its own set of letters, and hidden entries take part: in the advanced menu the hidden
    // "Set Password for following set..." takes S, so the visible "Set Display Board ID..." gets
    // D.
    AssignAccessKeys(MainMenu1->actions());
    for (QMenu* menu : {FileMenu, SetComMenu, FunctionsMenu, AdvancedSetMenu, ViewMenu, HelpMenu})
        AssignAccessKeys(menu->actions());
}

void TForm1::BuildPanels() {
    SendNumberPanel = new QWidget(this);
    setCentralWidget(SendNumberPanel);

    const PanelContext context{link_, [this] { return SetCom ? SetCom->ComPortNumber : 1; },
                               dialogs_};
    // Made hidden, as the window's show event leaves them, with their lists filled as at start.
    GroupBox1 = Lazy<ClockPanel>([this, context] {
        auto box = std::make_unique<ClockPanel>(context, SendNumberPanel);
        box->hide();
        box->MaskEdit1->OnMouseDown = [this] { MaskEdit1MouseDown(); };
        box->MaskEdit1->OnMouseUp = [this] { MaskEdit1MouseUp(); };
        FillBoardIdList(box->ComboBox1);
        box->ComboBox2->setCurrentIndex(0);
        return box;
    });
    GroupBox2 = Lazy<UpTimerPanel>([this, context] {
        auto box = std::make_unique<UpTimerPanel>(context, SendNumberPanel);
        box->hide();
        FillBoardIdList(box->ComboBox3);
        return box;
    });
    GroupBox3 = Lazy<UpDownTimerPanel>([this, context] {
        auto box = std::make_unique<UpDownTimerPanel>(context, SendNumberPanel);
        box->hide();
        box->MaskEdit2->OnMouseDown = [this] { MaskEdit2MouseDown(); };
        box->MaskEdit2->OnMouseUp = [this] { MaskEdit2MouseUp(); };
        FillBoardIdList(box->ComboBox4);
        return box;
    });
    // The counter panel of the other model, too: most users never switch.
    GroupBox4 = Lazy<UpCounterPanel>([this, context] {
        auto box = std::make_unique<UpCounterPanel>(context, SendNumberPanel);
        box->hide();
        FillBoardIdList(box->ComboBox5);
        // Made after the window's own buttons were given Enter.
        ui::EnterPressesFocusedButton(box.get());
        return box;
    });
    GroupBox5 = Lazy<UpDownCounterPanel>([this, context] {
        auto box = std::make_unique<UpDownCounterPanel>(context, SendNumberPanel);
        box->hide();
        FillBoardIdList(box->ComboBox6);
        // Made after the window's own buttons were given Enter.
        ui::EnterPressesFocusedButton(box.get());
        return box;
    });
}

void TForm1::FormCreate() {
    // Every model panel fills its board ID list when it is made, as start-up would have.
}

void TForm1::FormShow() {
    int selectitem = 0;
    int showwindow = 1;
    {
        const ProfileFile ini(paths_.iniPath.toStdString());
        selectitem = ini.ReadInteger(ini::kSelect, ini::kSelectItem, 0);
        showwindow = ini.ReadInteger(ini::kSelect, ini::kShowWindow, 1);
    }
    HideModelPanels();
    (selectitem == 0 ? static_cast<QWidget*>(GroupBox4.get()) : GroupBox5.get())->setVisible(true);
    StartPanelTimer();
    if (showwindow == 1 && functionSelectfrm) {
        functionSelectfrm->show();
        setEnabled(false);
        functionSelectfrm->SetSelection(selectitem, showwindow);
        // This runs before the window system has this window: once it has, the window manager
        // would make this window active, and the keyboard would go to a window that takes no
        // input. The dialog takes the keyboard after that.
        QTimer::singleShot(0, functionSelectfrm, [this] { ActivateStartSelection(); });
    }
}

// The disabled window is what tells the choice at start from the same dialog opened through the
// menu, so the dialog being visible is not enough.
bool TForm1::StartSelectionUp() const {
    return functionSelectfrm && functionSelectfrm->isVisible() && !isEnabled();
}

void TForm1::ActivateStartSelection() {
    // Checked again because some calls arrive through a zero-delay timer, and the choice may have
    // been made in the meantime. Those timers have the dialog as their context, so they are
    // dropped if it is destroyed first.
    if (!StartSelectionUp())
        return;
    functionSelectfrm->raise();
    functionSelectfrm->activateWindow();
}

void TForm1::HideModelPanels() {
    // A panel not made yet is hidden already.
    for (QWidget* box :
         {static_cast<QWidget*>(GroupBox1.made()), static_cast<QWidget*>(GroupBox2.made()),
          static_cast<QWidget*>(GroupBox3.made()), static_cast<QWidget*>(GroupBox4.made()),
          static_cast<QWidget*>(GroupBox5.made())})
        if (box)
            box->setVisible(false);
}

bool TForm1::PanelShown(QWidget* box) const {
    // Asks whether the box is shown within its parent, not on the screen. The answer therefore
    // also holds while the main window is still hidden or minimized. A null box, as made() gives
    // for a panel not made yet, counts as not shown.
    return box && box->isVisibleTo(SendNumberPanel);
}

void TForm1::StartPanelTimer() {
    // Only the clock and the up/down timer have a running display; it starts from the PC's time
    // and runs on by itself from there.
    if (PanelShown(GroupBox1.made())) {
        GroupBox1->MaskEdit1->SetEditText(
            QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
        // Starting a timer that already runs restarts its interval, so the first tick comes a full
        // second after the text is set.
        Timer1->start();
    } else if (PanelShown(GroupBox3.made())) {
        GroupBox3->MaskEdit2->SetEditText(QTime::currentTime().toString(QStringLiteral("hh:mm")));
        // This field has no seconds; the ticks between two texts are counted here instead, and the
        // count starts over with the new text.
        TimerTickCount = 0;
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

QWidget* TForm1::UpCounterGroupBox() {
    return GroupBox4.get();
}

QWidget* TForm1::UpDownCounterGroupBox() {
    return GroupBox5.get();
}

void TForm1::ExitClick() {
    // Going through close() keeps closeEvent in charge, so leaving by the menu obeys the same rule
    // as the close box.
    close();
}

void TForm1::SetCom2Click() {
    if (SetCom)
        dialogs_.showModal(*SetCom);
}

void TForm1::ShowFunctionSelection1Click() {
    if (!functionSelectfrm)
        return;
    const ProfileFile ini(paths_.iniPath.toStdString());
    functionSelectfrm->SetSelection(ini.ReadInteger(ini::kSelect, ini::kSelectItem, 0),
                                    ini.ReadInteger(ini::kSelect, ini::kShowWindow, 1));
    dialogs_.showModal(*functionSelectfrm);
}

void TForm1::ReadMe1Click() {
    // Read first: a missing or unreadable manual is said here, not left to a viewer that fails
    // out of sight.
    QString error;
    const std::optional<QString> text = ReadManualText(paths_.readMePath, error);
    if (!text) {
        dialogs_.message(QStringLiteral("The manual cannot be read."),
                         paths_.readMePath + QStringLiteral(": ") + error);
        return;
    }
    // A true result from the opener ends the work here. The callback is its way back to the
    // built-in viewer and may run after this function has returned, so it carries its own copy of
    // the text. With no opener, or a false result, the viewer opens right away.
    if (opener_ && opener_(paths_.readMePath, this, [this, manual = *text] { ShowManual(manual); }))
        return;
    ShowManual(*text);
}

void TForm1::ShowManual(const QString& text) {
    // The text is used only when a window is made; one that is already there is just brought to
    // the front. This relies on ReadMeWindow being null whenever no manual window is open.
    if (!ReadMeWindow) {
        ReadMeWindow = new ManualViewer(QFileInfo(paths_.readMePath).fileName(), text, this);
        ReadMeWindow->show();
    }
    ReadMeWindow->raise();
    ReadMeWindow->activateWindow();
}

void TForm1::About1Click() {
    TAboutBox box;
    dialogs_.showModal(box);
}

void TForm1::Traffic1Click() {
    if (!TrafficWindow)
        TrafficWindow = new TrafficView(dialogs_, this);
    TrafficWindow->ShowLog(traffic_);
    TrafficWindow->show();
    TrafficWindow->raise();
    TrafficWindow->activateWindow();
}

// Beside the main window, never over it: on the side with more room; when neither side has
// enough, the main window moves over so that both fit, as far as the screen allows.
void TForm1::PlaceBeside(QWidget& window) {
    window.adjustSize();
    const QRect area = screen() ? screen()->availableGeometry() : QRect();
    QRect main = frameGeometry();
    const int width = window.frameGeometry().width();
    if (area.isValid()) {
        const int right = area.right() - main.right();
        const int left = main.left() - area.left();
        if (right < width && left < width) {
            const int shift =
                right >= left ? -std::min(width - right, left) : std::min(width - left, right);
            move(pos() + QPoint(shift, 0));
            main.translate(shift, 0);
        }
        const bool onRight = area.right() - main.right() >= main.left() - area.left();
        // Level with the main window, unless that would put its lower part off the screen.
        // A window not shown yet has no frame: the main window's tells how tall it will be.
        const int frame = frameGeometry().height() - geometry().height();
        const int top = std::max(area.top(), std::min(main.top(), area.bottom() + 1 - frame -
                                                                      window.geometry().height()));
        window.move(onRight ? main.right() + 1 : main.left() - width, top);
        return;
    }
    window.move(main.right() + 1, main.top());
}

void TForm1::BoardsOnTheBus1Click() {
    if (!BusScanWindow) {
        BusScanWindow = new BusScanView(
            link_, dialogs_, [this] { return SetCom ? SetCom->ComPortNumber : 1; }, this);
        BusScanWindow->ChooseId = [this](int boardId) { return ChooseBoardInShownPanel(boardId); };
        BusClockSetter = new BoardClockSetter(
            *BusScanWindow, link_, dialogs_, [this] { return SetCom ? SetCom->ComPortNumber : 1; });
        BusCommander = new BoardCommander(*BusScanWindow, link_, dialogs_,
                                          [this] { return SetCom ? SetCom->ComPortNumber : 1; });
        BusScanWindow->SitePort = [this] {
            const int com = SetCom ? SetCom->ComPortNumber : 1;
            return QString::fromStdString(IniPortResolver(paths_.iniPath.toStdString())(com));
        };
        BusScanWindow->PortText = [this] {
            const int com = SetCom ? SetCom->ComPortNumber : 1;
            return QStringLiteral("COM%1 (%2)")
                .arg(com)
                .arg(QString::fromStdString(IniPortResolver(paths_.iniPath.toStdString())(com)));
        };
        PlaceBeside(*BusScanWindow);
    }
    BusScanWindow->show();
    BusScanWindow->raise();
    BusScanWindow->activateWindow();
}

bool TForm1::ChooseBoardInShownPanel(int boardId) {
    const std::pair<QWidget*, QComboBox*> panels[] = {
        {GroupBox1.made(), GroupBox1.made() ? GroupBox1->ComboBox1 : nullptr},
        {GroupBox2.made(), GroupBox2.made() ? GroupBox2->ComboBox3 : nullptr},
        {GroupBox3.made(), GroupBox3.made() ? GroupBox3->ComboBox4 : nullptr},
        {GroupBox4.made(), GroupBox4.made() ? GroupBox4->ComboBox5 : nullptr},
        {GroupBox5.made(), GroupBox5.made() ? GroupBox5->ComboBox6 : nullptr},
    };
    for (const auto& [panel, list] : panels) {
        if (!list || !PanelShown(panel))
            continue;
        // The lists' index is the board ID, whatever name the item shows beside it.
        const int index = list->count() == 256 && boardId >= 0 && boardId <= 255 ? boardId : -1;
        if (index < 0)
            return false;
        list->setCurrentIndex(index);
        return true;
    }
    return false;
}

void TForm1::ShowCommandPanes(const CommandRecord& record) {
    StatusPanels[0]->setText(QString::fromStdString(ClockText(record.started)));
    StatusPanels[1]->setText(QString::fromStdString(PortName(record)));
    StatusPanels[2]->setText(record.boardId >= 0
                                 ? QStringLiteral("ID ") +
                                       QString::fromStdString(frames::BoardIdText(record.boardId))
                                 : QString());
}

void TForm1::ShowCommandStarting(const CommandRecord& record) {
    ShowCommandPanes(record);
    const QString text = QString::fromStdString(record.what) + QStringLiteral(": sending on ") +
                         QString::fromStdString(PortName(record)) + QStringLiteral("...");
    StatusMessage->SetFullText(text);
    for (QLabel* pane : StatusPanels)
        pane->setToolTip(text);
    // Painted now: opening the port may take seconds (a network port that does not answer)
    // before the window gets its next turn.
    StatusBar1->repaint();
}

void TForm1::ShowCommandInStatusBar(const CommandRecord& record) {
    ShowCommandPanes(record);
    const QString time = QString::fromStdString(ClockText(record.started));
    const QString port = QString::fromStdString(PortName(record));
    const QString what = QString::fromStdString(record.what);
    const QString outcome = QString::fromStdString(OutcomeSummary(record));
    const QString device = QString::fromStdString(record.device);
    // The device name is the part that gives way when the room is short; the reason a port did
    // not open stays whole.
    const bool openFailed =
        record.hasOutcome && record.outcome == Outcome::OpenFailed && record.error.empty();
    const std::string& reason = record.openError;
    if (openFailed && !record.device.empty() && reason.rfind(record.device + ":", 0) == 0)
        StatusMessage->SetFullText(
            what + QStringLiteral(": ") +
                QString::fromUtf8(messages::kOpenComError.data(),
                                  static_cast<qsizetype>(messages::kOpenComError.size())) +
                QStringLiteral(": "),
            device, QString::fromStdString(reason.substr(record.device.size())));
    else if (openFailed || device.isEmpty())
        StatusMessage->SetFullText(what + QStringLiteral(": ") + outcome);
    else
        StatusMessage->SetFullText(what + QLatin1Char(' ') + outcome + QStringLiteral(" on "),
                                   device);
    const QString whole = time + QLatin1Char(' ') + port +
                          (device.isEmpty() ? QString() : QStringLiteral(" (") + device + u')') +
                          QLatin1Char(' ') + QString::fromStdString(CommandTitle(record)) +
                          QStringLiteral(": ") + outcome;
    for (QLabel* pane : StatusPanels)
        pane->setToolTip(whole);
    StatusMessage->setToolTip(whole);
}

void TForm1::MaskEdit1MouseDown() {
    // The start is taken on the press and the length on the release, as the length is not known
    // until the drag ends. Timer1Timer uses the two as a pair.
    ClockSelStart = GroupBox1->MaskEdit1->SelStart();
}

void TForm1::MaskEdit1MouseUp() {
    ClockSelLength = GroupBox1->MaskEdit1->SelLength();
}

void TForm1::MaskEdit2MouseDown() {
    // The timer field has its own pair of values, so a selection made in the clock field does not
    // carry over to it.
    TimerSelStart = GroupBox3->MaskEdit2->SelStart();
}

void TForm1::MaskEdit2MouseUp() {
    TimerSelLength = GroupBox3->MaskEdit2->SelLength();
}

void TForm1::Timer1Timer() {
    // A field that does not hold a time stops its display until the user completes it; the
    // tick says nothing about it.
    if (PanelShown(GroupBox1.made())) {
        ui::TimeField* field = GroupBox1->MaskEdit1;
        // No result means the field is left alone, but the timer keeps running, so the display
        // moves on by itself once the field holds a time again.
        const auto next = ui::NextClockText(field->EditText().toStdString());
        if (!next)
            return;
        field->SetEditText(QString::fromStdString(*next));
        // The selection is put back after the text, since it refers to positions in the new text;
        // without this, each tick could take away what the user had selected.
        field->SetSelStart(ClockSelStart);
        field->SetSelLength(ClockSelLength);
    } else if (PanelShown(GroupBox3.made())) {
        ui::TimeField* field = GroupBox3->MaskEdit2;
        const auto tick = ticks::NextTimerText(field->EditText().toStdString(), TimerTickCount);
        // Stored before the check for a text, because a tick that changes nothing on show still
        // counts. Returning first would hand in the same count again a second later.
        TimerTickCount = tick.tickCount;
        if (!tick.text)
            return;
        field->SetEditText(QString::fromStdString(*tick.text));
        field->SetSelStart(TimerSelStart);
        field->SetSelLength(TimerSelLength);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. They are passed over, so restoring the window neither resets the panel nor brings
    // the start dialog back.
    if (!event->spontaneous())
        ui::Guarded(dialogs_, [this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The window takes no input until the model is chosen, its close box included: closing it
    // would leave the dialog behind on its own.
    if (StartSelectionUp()) {
        // The base class would accept the event and let the window close, so this branch returns
        // without calling it.
        event->ignore();
        ActivateStartSelection();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A click on this window while it waits for the model choice brings the dialog back to the
    // keyboard, as a disabled owner window does on every desktop.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && StartSelectionUp())
        QTimer::singleShot(0, functionSelectfrm, [this] { ActivateStartSelection(); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application and sees the events of its other windows and objects too.
    // An unhandled key press is offered to parent widgets in turn, so only the one sent to the
    // focused widget counts; otherwise a single Enter could move the focus several times.
    if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto* widget = static_cast<QWidget*>(watched);
        // Enter in a list or a field moves on like Tab, and the Enter itself goes on to the
        // control; a focused button takes Enter itself and is pressed.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            widget->window() == this && !qobject_cast<const QAbstractButton*>(widget))
            focusNextChild();
    }
    // The base class returns false, so the key press still reaches the control it was sent to,
    // even though the focus has already moved on.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace cd
