#pragma once

#include "core/bus/Scan.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace cd {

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

    // Chooses a board ID in the main window's shown panel; false when no panel has a list.
    std::function<bool(int boardId)> ChooseId;
    // Asks where to save; an empty answer saves nothing. Tests answer with a path of their own.
    std::function<QString(QWidget* parent)> AskSavePath;

    void StartClick();
    void CancelClick();
    void CopyClick();
    void SaveAsClick();
    bool Scanning() const { return scanning_; }
    // The boards of the last scan (or the one running), by ID.
    const std::vector<scan::Board>& Boards() const { return boards_; }
    // The IDs of the rows selected, in table order.
    std::vector<int> SelectedIds() const;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AddRow(const scan::Board& board);
    void ShowProgress(const scan::Progress& progress);
    void ChooseRow(int row);
    void SetRunning(bool running);
    // The selected rows' boards, or all when none is selected, as CSV.
    QString CsvOfChosen() const;

    SerialLink& link_;
    ui::Dialogs& dialogs_;
    std::function<int()> comPort_;
    std::vector<scan::Board> boards_;
    bool scanning_ = false;
    bool cancelRequested_ = false;
    bool closeWhenStopped_ = false;
};

} // namespace cd
