#include "Unit1.h"

#include "help/uAbout.h"
#include "settings/ProfileFile.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QStatusBar>
#include <QTimer>

namespace cd {

namespace {

// Entries without an access key get the first free letter of their menu, word starts first,
// as the platform's menus do it.
void AssignAccessKeys(const QList<QAction*>& actions) {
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
        qsizetype at = pick(true);
        if (at < 0)
            at = pick(false);
        if (at < 0)
            continue;
        used.insert(text.at(at).toLower());
        action->setText(text.left(at) + QLatin1Char('&') + text.mid(at));
    }
}

QGroupBox* PlaceModelBox(QWidget* parent, const QString& name, const QString& caption,
                         const QRect& geometry, const QColor& colour) {
    auto* box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    box->setPalette(palette);
    return box;
}

} // namespace

AppPaths AppPaths::BesideExecutable() {
    const QString exe = QCoreApplication::applicationFilePath();
    return {QString::fromStdString(IniPathForExecutable(exe.toStdString())),
            ReadMePathBeside(QFileInfo(exe).absolutePath())};
}

TForm1::TForm1(SerialLink& link, ui::Dialogs& dialogs, AppPaths paths, FileOpener opener,
               QWidget* parent)
    : QMainWindow(parent), link_(link), dialogs_(dialogs), paths_(std::move(paths)),
      opener_(std::move(opener)) {
    setWindowTitle(QStringLiteral("Counter Display"));
    setFont(ui::FormFont());
    resize(ui::ClientSizeForOuter(498, 389));

    BuildMenu();
    BuildPanels();

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(19);
    for (int width : {100, 50, 50}) {
        auto* part = new QLabel(StatusBar1);
        part->setFixedWidth(width);
        part->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        StatusBar1->addWidget(part);
    }
    setStatusBar(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    // Key preview: the window sees Enter before the focused control does.
    qApp->installEventFilter(this);

    ui::Guarded(dialogs_, [this] { FormCreate(); });
    ui::CenterOnScreen(this);
}

TForm1::~TForm1() {
    qApp->removeEventFilter(this);
}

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

    HelpMenu = MainMenu1->addMenu(QStringLiteral("Help"));
    ReadMe1 = AddEntry(HelpMenu, QStringLiteral("Read Me"), &TForm1::ReadMe1Click);
    About1 = AddEntry(HelpMenu, QStringLiteral("About..."), &TForm1::About1Click);

    for (QAction* hidden :
         {SetID1, SetClock1, SetPasswordforSetID1, UpdatePassword1, SetWirelessModuleFrequency1,
          SetWirelessModulePower1, SetRFFrequency1, SetRFPower1, ShowStatus1})
        hidden->setVisible(false);

    AssignAccessKeys(MainMenu1->actions());
    for (QMenu* menu : {FileMenu, SetComMenu, FunctionsMenu, AdvancedSetMenu, HelpMenu})
        AssignAccessKeys(menu->actions());
}

void TForm1::BuildPanels() {
    SendNumberPanel = new QWidget(this);
    setCentralWidget(SendNumberPanel);

    const PanelContext context{link_, [this] { return SetCom ? SetCom->ComPortNumber : 1; },
                               dialogs_};
    GroupBox1 = PlaceModelBox(SendNumberPanel, QStringLiteral("GroupBox1"),
                              QStringLiteral("Model C-1 : Stand-alone Clock"), {8, 9, 472, 272},
                              palette().color(QPalette::WindowText));
    GroupBox2 = PlaceModelBox(SendNumberPanel, QStringLiteral("GroupBox2"),
                              QStringLiteral("Model T-1 : Up-Timer"), {7, 11, 473, 265},
                              QColor(0, 128, 128));
    GroupBox3 = PlaceModelBox(SendNumberPanel, QStringLiteral("GroupBox3"),
                              QStringLiteral("Model T-2 : Up/Down Timer"), {9, 11, 473, 265},
                              palette().color(QPalette::Highlight));
    GroupBox4 = new cd::UpCounterPanel(context, SendNumberPanel);
    GroupBox5 = new cd::UpDownCounterPanel(context, SendNumberPanel);
    // As designed: the clock panel shows until the window's show event picks the model.
    GroupBox2->hide();
    GroupBox3->hide();
    GroupBox4->hide();
    GroupBox5->hide();
}

void TForm1::FormCreate() {
    for (int id = 0; id <= 255; ++id) {
        AddBoardIdItem(GroupBox4->ComboBox5, id);
        AddBoardIdItem(GroupBox5->ComboBox6, id);
    }
    GroupBox4->ComboBox5->setCurrentIndex(0);
    GroupBox5->ComboBox6->setCurrentIndex(0);
}

void TForm1::FormShow() {
    int selectitem = 0;
    int showwindow = 1;
    {
        const ProfileFile ini(paths_.iniPath.toStdString());
        selectitem = ini.ReadInteger("SELECT", "selectitem", 0);
        showwindow = ini.ReadInteger("SELECT", "showwindow", 1);
    }
    HideModelPanels();
    (selectitem == 0 ? static_cast<QWidget*>(GroupBox4) : GroupBox5)->setVisible(true);
    StartPanelTimer();
    if (showwindow == 1 && functionSelectfrm) {
        functionSelectfrm->show();
        setEnabled(false);
        functionSelectfrm->SetSelection(selectitem, showwindow);
    }
}

void TForm1::HideModelPanels() {
    for (QWidget* box : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
                         static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(GroupBox4),
                         static_cast<QWidget*>(GroupBox5)})
        box->setVisible(false);
}

void TForm1::StartPanelTimer() {
    // The clock and timer panels bring their own time fields; only they keep Timer1 running.
    if (GroupBox1->isVisibleTo(SendNumberPanel)) {
        Timer1->start();
    } else if (GroupBox3->isVisibleTo(SendNumberPanel)) {
        TimerTickCount = 0;
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

QWidget* TForm1::UpCounterGroupBox() {
    return GroupBox4;
}

QWidget* TForm1::UpDownCounterGroupBox() {
    return GroupBox5;
}

void TForm1::ExitClick() {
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
    functionSelectfrm->SetSelection(ini.ReadInteger("SELECT", "selectitem", 0),
                                    ini.ReadInteger("SELECT", "showwindow", 1));
    dialogs_.showModal(*functionSelectfrm);
}

void TForm1::ReadMe1Click() {
    if (opener_)
        opener_(paths_.readMePath);
}

void TForm1::About1Click() {
    TAboutBox box;
    dialogs_.showModal(box);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        ui::Guarded(dialogs_, [this] { FormShow(); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto* widget = static_cast<QWidget*>(watched);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            widget->window() == this)
            focusNextChild(); // like Tab; the Enter itself goes on to the control
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace cd
