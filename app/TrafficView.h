#pragma once

#include "serial/Traffic.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace cd {

// What went over the line, command by command, from the tool's memory. It writes a file only
// when the user saves; closing it forgets nothing (the log lives with the main window). Closed
// with Escape.
class TrafficView final : public QDialog {
public:
    TrafficView(ui::Dialogs& dialogs, QWidget* parent = nullptr);

    QPlainTextEdit* Memo = nullptr;
    QPushButton* SaveAsButton = nullptr;
    QPushButton* CloseButton = nullptr;

    // Asks where to save; an empty answer saves nothing. Tests answer with a path of their own.
    std::function<QString(QWidget* parent)> AskSavePath;

    void ShowRecords(const std::deque<CommandRecord>& records);
    void AppendRecord(const CommandRecord& record);
    // How many commands the view shows.
    std::size_t Shown() const { return shown_; }
    // Every line shown, each ending with a line break.
    QString Text() const;

    void SaveAsClick();
    // Replaces `path` as a whole or leaves it as it was; false with `error` set on failure.
    bool SaveTo(const QString& path, QString& error) const;

private:
    ui::Dialogs& dialogs_;
    std::size_t shown_ = 0;
};

} // namespace cd
