/*
 * Edits a fixed-width time under a mask and takes the focus back when the user leaves an edited
 * text that lacks a required digit. EditMask splits the mask string into places and a blank
 * character, and both Qt's mask and the missing-digit search work from these. The line edit's
 * modified flag decides whether Escape and the leave check act; setText clears it, so a text set
 * by the program is no edit. abandonTo_ holds the text Escape restores, and refusing_ shields a
 * refusal from the focus events it causes.
 */
#include "TimeField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace cd::ui {

// For "!90:00:00;1; " the places are "90:00:00" and the blank is the character after the second
// ';'. The middle field is skipped, and a mask without a last field keeps the default blank.
EditMask EditMask::Parse(std::string_view mask) {
    EditMask result;
    if (!mask.empty() && mask.front() == '!')
        mask.remove_prefix(1);
    const auto first = mask.find(';');
    result.places = std::string(mask.substr(0, first));
    if (first != std::string_view::npos) {
        const auto second = mask.find(';', first + 1);
        if (second != std::string_view::npos && second + 1 < mask.size())
            result.blank = mask[second + 1];
    }
    return result;
}

// "90:00:00" becomes "09\:99\:99" plus ';' and the blank; the backslash keeps Qt from reading a
// literal as one of its own mask characters.
QString EditMask::QtInputMask() const {
    QString qt;
    for (const char place : places) {
        switch (place) {
        case '9':
            qt += QLatin1Char('0');
            break;
        case '0':
            qt += QLatin1Char('9');
            break;
        default:
            qt += QLatin1Char('\\');
            qt += QLatin1Char(place);
        }
    }
    return qt + QLatin1Char(';') + QLatin1Char(blank);
}

std::string EditMask::EmptyText() const {
    std::string text = places;
    for (char& c : text)
        if (c == '9' || c == '0')
            c = blank;
    return text;
}

// Places and text share their indexes: " 9:0 :00" against "90:00:00" gives 4. A text that ends
// early counts as unfilled from there.
std::optional<int> EditMask::FirstMissingDigit(std::string_view text) const {
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i] != '0')
            continue;
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return static_cast<int>(i);
    }
    return std::nullopt;
}

TimeField::TimeField(std::string_view editMask, Dialogs& dialogs, QWidget* parent)
    : QLineEdit(parent), mask_(EditMask::Parse(editMask)), dialogs_(dialogs) {
    setInputMask(mask_.QtInputMask());
    abandonTo_ = EditText();
}

QString TimeField::EditText() const {
    return displayText();
}

void TimeField::SetEditText(const QString& text) {
    setText(text);
    abandonTo_ = EditText();
}

void TimeField::CorrectEditText(const QString& text) {
    // setText moves the caret, drops the selection and clears the modified flag, so all of these
    // are read first.
    const int caret = cursorPosition();
    const int start = selectionStart();
    const int length = static_cast<int>(selectionLength());
    const bool edited = isModified();
    setText(text);
    setModified(edited);
    if (length > 0)
        setSelection(start, length);
    else
        setCursorPosition(caret);
}

int TimeField::SelStart() const {
    return hasSelectedText() ? selectionStart() : cursorPosition();
}

int TimeField::SelLength() const {
    return static_cast<int>(selectionLength());
}

void TimeField::SetSelStart(int position) {
    setCursorPosition(position);
}

void TimeField::SetSelLength(int length) {
    const int start = SelStart();
    if (length > 0)
        setSelection(start, length);
    else
        setCursorPosition(start);
}

void TimeField::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    if (OnMouseDown)
        OnMouseDown();
}

void TimeField::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (OnMouseUp)
        OnMouseUp();
}

void TimeField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Coming back in mid-edit, say from another window, keeps the older text for Escape.
    if (!refusing_ && !isModified())
        abandonTo_ = EditText();
}

void TimeField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Only a move to another control of the same window is a leave; another window or a menu
    // coming up, or the field being hidden, is not.
    const Qt::FocusReason reason = event->reason();
    if (refusing_ || !isModified() || !isVisible() || reason == Qt::ActiveWindowFocusReason ||
        reason == Qt::PopupFocusReason)
        return;
    const auto missing = mask_.FirstMissingDigit(EditText().toStdString());
    if (!missing)
        return;
    // Set before setFocus, so that focus events during the refusal neither start a second one nor
    // change abandonTo_.
    refusing_ = true;
    QApplication::beep();
    setFocus(Qt::OtherFocusReason);
    setCursorPosition(*missing);
    dialogs_.exceptionReport(QString::fromLatin1(kRefusal.data(), kRefusal.size()));
    refusing_ = false;
}

void TimeField::keyPressEvent(QKeyEvent* event) {
    // The setText here also clears the modified flag, so a second Escape goes on to QLineEdit.
    if (event->key() == Qt::Key_Escape && isModified()) {
        setText(abandonTo_);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TimeField::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    if (OnKeyUp)
        OnKeyUp();
}

} // namespace cd::ui
