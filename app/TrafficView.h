#pragma once

#include "core/bus/Traffic.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace cd {

// What went over the line, command by command, from the tool's memory. It writes a file only
// when the user saves; closing it forgets nothing (the log lives with the main window). Closed
// with Escape. While open it follows the log line by line, a command under way included, and
// holds exactly the commands the log holds.
class TrafficView final : public QDialog {
public:
    TrafficView(ui::Dialogs& dialogs, QWidget* parent = nullptr);

    QPlainTextEdit* Memo = nullptr;
    QPushButton* SaveAsButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // Asks where to save; an empty answer saves nothing. Tests answer with a path of their own.
    std::function<QString(QWidget* parent)> AskSavePath;
    // The folder the save dialog opens in: the user's Documents, else the home folder.
    static QString SaveFolder();

    // Shows the log afresh.
    void ShowLog(const TrafficLog& log);
    // Brings the view up to date with the log: the commands ended since, those the log dropped
    // taken away, the commands under way as they stand.
    void Follow(const TrafficLog& log);
    // How many ended commands the view shows.
    std::size_t Shown() const { return recordLines_.size(); }
    // Every line shown, each ending with a line break.
    QString Text() const;

    void SaveAsClick();
    // Replaces `path` as a whole or leaves it as it was; false with `error` set on failure.
    bool SaveTo(const QString& path, QString& error) const;

private:
    void AppendLines(const std::vector<std::string>& lines);
    // Takes out `count` lines from line `first` on.
    void RemoveLines(int first, int count);

    ui::Dialogs& dialogs_;
    // The lines of each ended command shown, oldest first, and of the commands under way below.
    std::deque<int> recordLines_;
    int tailLines_ = 0;
    std::uint64_t endedShown_ = 0;
};

} // namespace cd
