#include "TrafficView.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace cd {

TrafficView::TrafficView(ui::Dialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Window), dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Traffic"));

    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    Memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Offsets and bytes line up in columns.
    Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setAccessibleName(QStringLiteral("Traffic"));

    SaveAsButton = new QPushButton(QStringLiteral("&Save As..."), this);
    CloseButton = new QPushButton(QStringLiteral("&Close"), this);
    SaveAsButton->setAutoDefault(false);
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

    AskSavePath = [](QWidget* owner) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Save Traffic As"),
                                            QStringLiteral("traffic.txt"),
                                            QStringLiteral("Text files (*.txt);;All files (*)"));
    };

    // About 72 columns and 30 lines, never larger than the screen.
    const QFontMetrics metrics(Memo->font());
    QSize size(metrics.horizontalAdvance(QLatin1Char('M')) * 72 + 40,
               metrics.lineSpacing() * 30 + 70);
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    Memo->setFocus();
}

void TrafficView::ShowRecords(const std::deque<CommandRecord>& records) {
    Memo->clear();
    shown_ = 0;
    for (const CommandRecord& record : records)
        AppendRecord(record);
}

void TrafficView::AppendRecord(const CommandRecord& record) {
    ++shown_;
    QStringList lines;
    for (const std::string& line : FormatRecord(record))
        lines << QString::fromStdString(line);
    // A user reading further up keeps the place; one at the end follows the new command.
    QScrollBar* bar = Memo->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    Memo->appendPlainText(lines.join(QLatin1Char('\n')));
    if (atEnd) {
        // At the start of the last line: a long device name must not scroll the view sideways
        // away from the times.
        QTextCursor cursor = Memo->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::StartOfBlock);
        Memo->setTextCursor(cursor);
        bar->setValue(bar->maximum());
        Memo->horizontalScrollBar()->setValue(0);
    }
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
    const QString path = AskSavePath ? AskSavePath(this) : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!SaveTo(path, error))
        dialogs_.message(QStringLiteral("The traffic could not be saved."),
                         path + QStringLiteral(": ") + error);
}

} // namespace cd
