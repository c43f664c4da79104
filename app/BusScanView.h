#pragma once

#include "core/bus/Scan.h"
#include "core/site/Site.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace cd {

// The site the desktop tool started with, as the console keeps it: the whole file (every bus,
// every board's kind, place and group), so that saving it loses nothing; none where there is no
// site or its file is bad.
struct DesktopSite {
    std::optional<site::Site> site;
    std::string file;    // where it was read from; where Save as Site offers to write
    std::string problem; // why the file gives no site, for the window; empty when none is wrong
};
// Set once at start, before the console is made.
void SetDesktopSite(DesktopSite site);
const DesktopSite& TheDesktopSite();

// "Boards on the Bus": scans a range of IDs on the port the tool uses and lists the boards that
// answer as they answer. The scan runs on the window's own thread through the link's clock,
// which keeps the window alive; Cancel (or closing) stops it before the next query and the port
// is closed at once.
class BusScanView final : public QDialog {
public:
    BusScanView(SerialLink& link, ui::Dialogs& dialogs, std::function<int()> comPort,
                QWidget* parent = nullptr);

    QLineEdit* IdsEdit = nullptr;
    QSpinBox* WindowEdit = nullptr;
    QPushButton* StartButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QProgressBar* Progress = nullptr;
    QLabel* ProgressText = nullptr;
    QTableWidget* Table = nullptr;
    QLabel* Summary = nullptr;
    QPushButton* CopyButton = nullptr;
    QPushButton* SaveAsButton = nullptr;
    QPushButton* CloseButton = nullptr;
    // The row of actions on the boards found; more actions go in before the stretch.
    QHBoxLayout* ActionRow = nullptr;
    // Where the console's command row goes, under the table.
    QVBoxLayout* CommandRow = nullptr;
    // "Scans COM3 (/dev/ttyUSB0)"
    QLabel* PortLabel = nullptr;
    QPushButton* SaveSiteButton = nullptr;
    // The site's buses, for a site of several: the one whose port this is chosen by default.
    QComboBox* BusList = nullptr;
    // What is wrong with the site, or what the user must choose; hidden when nothing is.
    QLabel* SiteLabel = nullptr;

    // The port and device scanned, as the label says it; asked whenever the window shows or
    // starts.
    std::function<QString()> PortText;
    // Asks where to save the site; an empty answer saves nothing.
    std::function<QString(QWidget* parent)> AskSitePath;
    // The device the port opens ("/dev/ttyUSB0", "COM3"): a saved site names it for its bus,
    // unless the site names the bus's port already in a form that means the same.
    std::function<QString()> SitePort;

    // Chooses a board ID in the main window's shown panel; false when no panel has a list.
    std::function<bool(int boardId)> ChooseId;
    // Asks where to save; an empty answer saves nothing. Tests answer with a path of their own.
    std::function<QString(QWidget* parent)> AskSavePath;

    void StartClick();
    void CancelClick();
    void CopyClick();
    void SaveAsClick();
    void SaveSiteClick();
    // A status refresh: the IDs asked again, their rows updated, the ones silent now marked.
    void Rescan(const std::vector<int>& ids, std::function<bool()> cancelled);
    // "board 1A (Hall clock): ..." for a line about a board the site names.
    QString Named(const QString& line) const;
    void UpdatePortLabel();
    // The site's bus the console works with: the one chosen in BusList; null without a site,
    // or when the site has several buses and none is chosen.
    const site::Bus* ChosenBus() const;
    void ChooseBus(int index);
    bool Scanning() const { return scanning_; }
    // While a command runs over the selected rows: the scan's controls off, Cancel on and the
    // focus on it; afterwards the other way round, the focus on the table. Focus must never be
    // left on a control that was just disabled.
    void HoldForRun(bool running);
    // The boards of the last scan (or the one running), by ID.
    const std::vector<scan::Board>& Boards() const { return boards_; }
    // The IDs of the rows selected, in table order.
    std::vector<int> SelectedIds() const;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void AddRow(const scan::Board& board);
    void SetCells(int row, const scan::Board& board);
    // The site's boards among `asked` that are not among the boards found, for the summary.
    QString MissingText(const std::vector<int>& asked) const;
    void ShowProgress(const scan::Progress& progress);
    void ChooseRow(int row);
    void SetRunning(bool running);
    // The selected rows' boards, or all when none is selected, as CSV.
    QString CsvOfChosen() const;
    // Fills BusList and SiteLabel from the site; picks the bus on this port.
    void ShowSite();
    // What the site names this port as, when it is the port `bus` is on.
    bool BusIsOnThisPort(const site::Bus& bus) const;
    void RefreshNames();

    SerialLink& link_;
    ui::Dialogs& dialogs_;
    std::function<int()> comPort_;
    std::vector<scan::Board> boards_;
    bool scanning_ = false;
    bool cancelRequested_ = false;
    bool closeWhenStopped_ = false;
    int chosenBus_ = -1; // into the site's buses
    QLabel* busLabel_ = nullptr;
};

} // namespace cd
