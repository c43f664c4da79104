#pragma once

#include "Lazy.h"
#include "core/bus/Traffic.h"
#include "core/password/MachineStore.h"
#include "help/ReadMe.h"
#include "panels/ClockPanels.h"
#include "panels/CounterPanels.h"
#include "settings/functionSelec.h"
#include "settings/uSetCom.h"
#include "ui/Dialogs.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <cstdint>

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QTimer;

namespace cd {

class TSetID;
class TDeletefrm;
class ManualViewer;
class StatusText;
class TrafficView;
class BusScanView;
class BoardClockSetter;
class BoardCommander;

// Where the tool finds its files; tests point these at temporary ones.
struct AppPaths {
    QString iniPath;
    QString readMePath;
    // The machine-wide store that holds the access password.
    QString machineStoreRoot = QString::fromUtf8(MachineStore::kDefaultRoot);

    // counter-display.INI and the manual beside the running executable.
    static AppPaths BesideExecutable();
    // The settings file chosen at start, and the manual of the copy at `executablePath`: beside
    // it, or in the documentation folder of an installed copy.
    static AppPaths ForExecutable(const QString& executablePath, const QString& iniPath);
};

// The main window: the menu, the five model panels stacked on one spot, the status bar.
class TForm1 final : public QMainWindow, public ModelPanelHost {
public:
    TForm1(SerialLink& link, ui::Dialogs& dialogs, AppPaths paths, FileOpener opener,
           QWidget* parent = nullptr);
    ~TForm1() override;

    // The dialogs created after this window; a command opens COM1 until SetCom exists. The
    // board settings and the status dialogs are made when first opened.
    TSetCom* SetCom = nullptr;
    Lazy<TSetID>::Ref SetID;
    TfunctionSelectfrm* functionSelectfrm = nullptr;
    Lazy<TDeletefrm>::Ref Deletefrm;

    QMenuBar* MainMenu1 = nullptr;
    QMenu* FileMenu = nullptr;
    QMenu* SetComMenu = nullptr;
    QMenu* FunctionsMenu = nullptr;
    QMenu* AdvancedSetMenu = nullptr;
    QMenu* ViewMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QAction* Exit = nullptr;
    QAction* SetCom2 = nullptr;
    QAction* N4 = nullptr;
    QAction* SetID1 = nullptr;
    QAction* SetClock1 = nullptr;
    QAction* N6 = nullptr;
    QAction* AdvancedSet1 = nullptr;
    QAction* SetPasswordforSetID1 = nullptr;
    QAction* UpdatePassword1 = nullptr;
    QAction* SetID2 = nullptr;
    QAction* SetWirelessModuleFrequency1 = nullptr;
    QAction* SetWirelessModulePower1 = nullptr;
    QAction* N13 = nullptr;
    QAction* SetRFFrequency1 = nullptr;
    QAction* SetRFPower1 = nullptr;
    QAction* N14 = nullptr;
    QAction* ShowStatus1 = nullptr;
    QAction* N3 = nullptr;
    QAction* ShowFunctionSelection1 = nullptr;
    QAction* Traffic1 = nullptr;
    QAction* BoardsOnTheBus1 = nullptr;
    QAction* ReadMe1 = nullptr;
    QAction* About1 = nullptr;
    // The manual in a window of the tool, while it is open (where the desktop cannot show it).
    QPointer<ManualViewer> ReadMeWindow;

    QWidget* SendNumberPanel = nullptr;
    // Nothing in the tool shows the clock and timer panels, and start-up shows one counter
    // panel: each is made on first use.
    Lazy<ClockPanel> GroupBox1;
    Lazy<UpTimerPanel> GroupBox2;
    Lazy<UpDownTimerPanel> GroupBox3;
    Lazy<UpCounterPanel> GroupBox4;
    Lazy<UpDownCounterPanel> GroupBox5;
    QStatusBar* StatusBar1 = nullptr;
    // The three fixed panes (100, 50, 50 pixels): the time, the port and the board of the last
    // command; beside them what it was, its device and its outcome.
    QLabel* StatusPanels[3] = {};
    StatusText* StatusMessage = nullptr;
    // What went over the line, while it is open (made on first use).
    QPointer<TrafficView> TrafficWindow;
    // The bus scan, while it is open (made on first use).
    QPointer<BusScanView> BusScanWindow;
    BoardClockSetter* BusClockSetter = nullptr; // owned by BusScanWindow
    BoardCommander* BusCommander = nullptr;     // owned by BusScanWindow
    void PlaceBeside(QWidget& window);
    QTimer* Timer1 = nullptr;

    std::int32_t TimerSelLength = 0;
    std::int32_t TimerSelStart = 0;
    std::int32_t ClockSelLength = 0;
    std::int32_t ClockSelStart = 0;
    std::int32_t TimerTickCount = 0;
    std::int32_t RequestedPanel = 0;

    void FormCreate();
    void FormShow();

    void HideModelPanels() override;
    void StartPanelTimer() override;
    QWidget* UpCounterGroupBox() override;
    QWidget* UpDownCounterGroupBox() override;
    QWidget* MainWindow() override { return this; }

    void ExitClick();
    void SetCom2Click();
    void SetID1Click();
    void SetClock1Click();
    void SetPasswordforSetID1Click();
    void UpdatePassword1Click();
    void SetID2Click();
    void SetWirelessModuleFrequency1Click();
    void SetWirelessModulePower1Click();
    void SetRFFrequency1Click();
    void SetRFPower1Click();
    void ShowStatus1Click();
    void ShowFunctionSelection1Click();
    void ReadMe1Click();
    // The manual in the tool's own window, where the desktop has no viewer for it.
    void ShowManual(const QString& text);
    void About1Click();
    void Traffic1Click();
    void BoardsOnTheBus1Click();
    // Chooses `boardId` in the board ID list of the panel shown; false when none is shown.
    bool ChooseBoardInShownPanel(int boardId);

    // The last commands on the line, kept in memory only.
    TrafficLog& Traffic() { return traffic_; }

    // The access-password gate in front of the settings panels that `entry` leads to.
    void OpenGuardedPanel(QAction* entry);

    // The clock and up/down timer time fields: where the user last put the caret and the
    // selection with the mouse, which every tick puts back.
    void MaskEdit1MouseDown();
    void MaskEdit1MouseUp();
    void MaskEdit2MouseDown();
    void MaskEdit2MouseUp();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The model-selection dialog of the start is up and this window waits for it.
    bool StartSelectionUp() const;
    // Brings that dialog to the front with the keyboard.
    void ActivateStartSelection();

    void BuildMenu();
    void BuildPanels();
    bool PanelShown(QWidget* box) const;
    QAction* AddEntry(QMenu* menu, const QString& caption, void (TForm1::*handler)());
    // Says in the status bar what the command did, as soon as its outcome is known.
    void ShowCommandInStatusBar(const CommandRecord& record);
    // Says at once that a command is going out, before anything can wait.
    void ShowCommandStarting(const CommandRecord& record);
    void ShowCommandPanes(const CommandRecord& record);

    SerialLink& link_;
    ui::Dialogs& dialogs_;
    AppPaths paths_;
    FileOpener opener_;
    TrafficLog traffic_;
};

} // namespace cd
