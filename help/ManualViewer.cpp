/*
 * Builds a text window with a find row below it and searches the text from the cursor onward. The
 * find-next shortcut and Enter in the find field both end in FindNext, which takes its term from
 * the field, moves the selection in the text and reports through the status label. The text cursor
 * is the search position, so clicking elsewhere in the text changes where the next search begins.
 */
#include "ManualViewer.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace cd {

ManualViewer::ManualViewer(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Window) {
    // Closing deletes the object, so it has to be created with new, and a plain pointer kept
    // elsewhere dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);

    Text = new QPlainTextEdit(this);
    Text->setReadOnly(true);
    Text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The manual lines its tables up in columns.
    Text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Text->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text->setPlainText(text);

    auto* findLabel = new QLabel(QStringLiteral("&Find:"), this);
    FindField = new QLineEdit(this);
    FindField->setClearButtonEnabled(true);
    // The buddy makes the label's mnemonic, Alt+F, move the focus to the field.
    findLabel->setBuddy(FindField);
    FindStatus = new QLabel(this);
    // Room for the longest status from the start: the find field keeps its width when it shows.
    FindStatus->setMinimumWidth(
        FindStatus->fontMetrics().horizontalAdvance(QStringLiteral("Not found")) + 8);

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findLabel);
    findRow->addWidget(FindField, 1);
    findRow->addWidget(FindStatus);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text, 1);
    layout->addLayout(findRow);

    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        FindField->setFocus(Qt::ShortcutFocusReason);
        FindField->selectAll();
    });
    auto* next = new QShortcut(QKeySequence::FindNext, this);
    connect(next, &QShortcut::activated, this, [this] { FindNext(); });
    connect(FindField, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    // A "Not found" belongs to the term that was searched, so it goes as soon as the user edits
    // that term.
    connect(FindField, &QLineEdit::textEdited, this, [this] { FindStatus->clear(); });

    // About 82 columns and 40 lines, but never larger than the screen.
    const QFontMetrics metrics(Text->font());
    QSize size(metrics.horizontalAdvance(QLatin1Char('M')) * 82 + 40,
               metrics.lineSpacing() * 40 + 60);
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
    Text->setFocus();
}

bool ManualViewer::FindNext() {
    const QString term = FindField->text();
    if (term.isEmpty())
        return false;
    // The search ignores case, as no find flags are given. A hit becomes the selection, and the
    // next call goes on from its end.
    if (!Text->find(term)) {
        // From the top again; a search that finds nothing leaves the reader where they were.
        const QTextCursor before = Text->textCursor();
        const int top = Text->verticalScrollBar()->value();
        const int left = Text->horizontalScrollBar()->value();
        Text->moveCursor(QTextCursor::Start);
        if (!Text->find(term)) {
            // The cursor goes back before the scroll bars, because setting it can scroll the view
            // and would undo the restored position.
            Text->setTextCursor(before);
            Text->verticalScrollBar()->setValue(top);
            Text->horizontalScrollBar()->setValue(left);
            FindStatus->setText(QStringLiteral("Not found"));
            return false;
        }
    }
    FindStatus->clear();
    return true;
}

} // namespace cd
