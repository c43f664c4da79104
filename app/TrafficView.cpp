#include "TrafficView.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace cd {

namespace {

const QString kTextFilter = QStringLiteral("Text files (*.txt)");

QString AskTrafficPath(QWidget* owner) {
    QFileDialog dialog(owner, QStringLiteral("Save Traffic As"), TrafficView::SaveFolder(),
                       kTextFilter + QStringLiteral(";;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the one of the chosen filter; "All files" adds none.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
            dialog.setDefaultSuffix(filter == kTextFilter ? QStringLiteral("txt") : QString());
        });
    dialog.selectFile(QStringLiteral("traffic.txt"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

} // namespace

// The current folder is the program's own when the Start menu starts it (a folder under Program
// Files the user cannot write), so the save begins where the user keeps files.
QString TrafficView::SaveFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return QDir::homePath();
}

TrafficView::TrafficView(ui::Dialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Window), dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Traffic"));

    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setUndoRedoEnabled(false);
    Memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Offsets and bytes line up in columns.
    Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setAccessibleName(QStringLiteral("Traffic"));
    Memo->setPlaceholderText(
        QStringLiteral("No traffic yet. Every command sent from now on shows here as it goes "
                       "over the line: its frames, the reply bytes and the outcome."));

    SaveAsButton = new QPushButton(QStringLiteral("&Save As..."), this);
    CloseButton = new QPushButton(QStringLiteral("&Close"), this);
    SaveAsButton->setAutoDefault(false);
    SaveAsButton->setEnabled(false);
    CloseButton->setAutoDefault(false);
    connect(SaveAsButton, &QPushButton::clicked, this, [this] { SaveAsClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { close(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SaveAsButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo, 1);
    layout->addLayout(buttons);

    AskSavePath = AskTrafficPath;

    // About 72 columns and 30 lines, never larger than the screen.
    const QFontMetrics metrics(Memo->font());
    QSize size(metrics.horizontalAdvance(QLatin1Char('M')) * 72 + 40,
               metrics.lineSpacing() * 30 + 70);
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    Memo->setFocus();
}

void TrafficView::ShowLog(const TrafficLog& log) {
    Memo->clear();
    recordLines_.clear();
    tailLines_ = 0;
    endedShown_ = log.endedCount() - log.records().size();
    Follow(log);
}

void TrafficView::Follow(const TrafficLog& log) {
    // A user reading further up keeps the place; one at the end follows the new lines.
    QScrollBar* bar = Memo->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    const int above = bar->value();

    RemoveLines(Memo->document()->blockCount() - tailLines_, tailLines_);
    tailLines_ = 0;
    const auto& records = log.records();
    const std::uint64_t ended = log.endedCount() - endedShown_;
    const std::size_t fresh =
        static_cast<std::size_t>(std::min<std::uint64_t>(ended, records.size()));
    for (std::size_t i = records.size() - fresh; i < records.size(); ++i) {
        const std::vector<std::string> lines = FormatRecord(records[i]);
        AppendLines(lines);
        recordLines_.push_back(static_cast<int>(lines.size()));
    }
    endedShown_ = log.endedCount();
    // The oldest go as the log lets them go, so the view never holds more than the log.
    int dropped = 0;
    while (recordLines_.size() > records.size()) {
        dropped += recordLines_.front();
        recordLines_.pop_front();
    }
    RemoveLines(0, dropped);
    for (const CommandRecord* running : log.inProgress()) {
        std::vector<std::string> lines = FormatRecord(*running);
        lines.pop_back(); // no outcome yet
        if (running->hasOutcome || !running->error.empty())
            lines.push_back(FormatOutcome(*running));
        AppendLines(lines);
        tailLines_ += static_cast<int>(lines.size());
    }
    SaveAsButton->setEnabled(!Memo->document()->isEmpty());

    if (atEnd) {
        // At the start of the last line: a long device name must not scroll the view sideways
        // away from the times.
        QTextCursor cursor = Memo->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock);
        Memo->setTextCursor(cursor);
        bar->setValue(bar->maximum());
        Memo->horizontalScrollBar()->setValue(0);
    } else {
        bar->setValue(above);
    }
}

void TrafficView::AppendLines(const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    QStringList texts;
    for (const std::string& line : lines)
        texts << QString::fromStdString(line);
    Memo->appendPlainText(texts.join(QLatin1Char('\n')));
}

void TrafficView::RemoveLines(int first, int count) {
    QTextDocument* document = Memo->document();
    if (count <= 0)
        return;
    if (count >= document->blockCount()) {
        Memo->clear();
        return;
    }
    // Each line goes with one line break: the one after it, or for the last lines the one
    // before them.
    QTextCursor cursor(document);
    const int after = first + count;
    if (after < document->blockCount()) {
        cursor.setPosition(document->findBlockByNumber(first).position());
        cursor.setPosition(document->findBlockByNumber(after).position(), QTextCursor::KeepAnchor);
    } else {
        const QTextBlock kept = document->findBlockByNumber(first - 1);
        cursor.setPosition(kept.position() + kept.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

QString TrafficView::Text() const {
    const QString text = Memo->toPlainText();
    return text.isEmpty() ? text : text + QLatin1Char('\n');
}

bool TrafficView::SaveTo(const QString& path, QString& error) const {
    // A temporary file renamed over the target: a failed save leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    const QByteArray bytes = Text().toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

void TrafficView::SaveAsClick() {
    // An empty file would look like a saved record of nothing.
    if (Memo->document()->isEmpty()) {
        dialogs_.message(QStringLiteral("There is no traffic to save yet."));
        return;
    }
    const QString path = AskSavePath ? AskSavePath(this) : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!SaveTo(path, error))
        dialogs_.message(QStringLiteral("The traffic could not be saved."),
                         path + QStringLiteral(": ") + error);
}

} // namespace cd
