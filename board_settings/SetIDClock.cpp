// The clock panel of the settings dialog: a board's date and time.
#include "SetIDLayout.h"
#include "serial/Commands.h"
#include "serial/Frames.h"
#include "uSetID.h"
#include "ui/FormLayout.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace cd {

namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One part of a time of day: blanks around one or two digits.
std::optional<int> TimePart(const QString& part) {
    const QString digits = part.trimmed();
    if (digits.isEmpty() || digits.size() > 2)
        return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return digits.toInt();
}

// Hours, minutes and, where present, seconds; the values are not used, only whether the text
// is a time of day at all.
bool IsTimeOfDay(const QString& trimmed) {
    const QStringList parts = trimmed.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    const int limits[] = {23, 59, 59};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto value = TimePart(parts[i]);
        if (!value || *value > limits[i])
            return false;
    }
    return true;
}

// A decimal number as the class library reads it: leading blanks allowed, nothing after.
std::optional<int> Decimal(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    const QString digits = text.mid(i);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return digits.toInt();
}

QString TwoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

TimeMaskEdit::TimeMaskEdit(QWidget* parent) : QLineEdit(parent) {
    // Qt's own input masks drop or shift a blank digit place; the fixed "HH:MM:SS" form with its
    // blanks is kept here instead.
    setMaxLength(8);
    QLineEdit::setText(QStringLiteral("  :  :  "));
}

void TimeMaskEdit::SetMaskText(const QString& text) {
    QString fixed = text.left(8);
    while (fixed.size() < 8)
        fixed += QLatin1Char(' ');
    fixed[2] = QLatin1Char(':');
    fixed[5] = QLatin1Char(':');
    QLineEdit::setText(fixed);
}

void TimeMaskEdit::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    const bool digit =
        typed.size() == 1 && typed[0] >= QLatin1Char('0') && typed[0] <= QLatin1Char('9');
    const bool erase = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    if (digit || erase) {
        QString text = MaskText();
        int at = hasSelectedText() ? selectionStart() : cursorPosition();
        if (event->key() == Qt::Key_Backspace && !hasSelectedText())
            at -= 1;
        if (at == 2 || at == 5)
            at += event->key() == Qt::Key_Backspace ? -1 : 1;
        if (at >= 0 && at < 8) {
            if (erase && hasSelectedText()) {
                for (int i = selectionStart(); i < selectionEnd() && i < 8; ++i)
                    if (i != 2 && i != 5)
                        text[i] = QLatin1Char(' ');
            } else {
                text[at] = digit ? typed[0] : QLatin1Char(' ');
            }
            QLineEdit::setText(text);
            int next = digit ? at + 1 : at;
            if (digit && (next == 2 || next == 5))
                next += 1;
            setCursorPosition(std::min(next, 8));
        }
        event->accept();
        return;
    }
    // Anything else that would type or delete text is refused; moving the caret is fine.
    if (!typed.isEmpty() && typed[0].isPrint()) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
        event->matches(QKeySequence::DeleteEndOfWord) ||
        event->matches(QKeySequence::DeleteStartOfWord) ||
        event->matches(QKeySequence::DeleteEndOfLine)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TimeMaskEdit::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    if (onKeyUp)
        onKeyUp();
}

void TimeMaskEdit::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    if (onMouseDown)
        onMouseDown();
}

void TimeMaskEdit::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (onMouseUp)
        onMouseUp();
}

void TimeMaskEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Entering the field keeps the caret where it was instead of selecting the whole text.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        deselect();
}

TickResult AdvanceTimeText(const QString& text) {
    TickResult result;
    if (!IsTimeOfDay(text.trimmed()))
        return result;
    result.hour = text.mid(0, 2);
    result.minute = text.mid(3, 2);
    result.second = text.mid(6, 2);
    // A part is converted only when it is looked at; one that is not a number ends the tick.
    const auto second = Decimal(result.second);
    if (!second)
        return {};
    if (*second + 1 > 59) {
        result.second = QStringLiteral("00");
        const auto minute = Decimal(result.minute);
        if (!minute)
            return {};
        if (*minute + 1 > 59) {
            result.minute = QStringLiteral("00");
            const auto hour = Decimal(result.hour);
            if (!hour)
                return {};
            result.hour = *hour + 1 > 23 ? QStringLiteral("00") : TwoDigits(*hour + 1);
        } else {
            result.minute = TwoDigits(*minute + 1);
        }
    } else {
        result.second = TwoDigits(*second + 1);
    }
    result.changed = true;
    return result;
}

QString ClampTimeText(QString text) {
    if (text.size() < 8)
        return text;
    if (text[0] > QLatin1Char('2'))
        text[0] = QLatin1Char('2');
    if (text[3] > QLatin1Char('5'))
        text[3] = QLatin1Char('5');
    if (text[6] > QLatin1Char('5'))
        text[6] = QLatin1Char('5');
    if (text[0] == QLatin1Char('2') && text[1] > QLatin1Char('3'))
        text[1] = QLatin1Char('3');
    return text;
}

void TSetID::BuildClockPanel() {
    ClockPanel = setid::PlacePanel(this, "ClockPanel", {23, 15, 260, 190}, QFrame::Raised, 1);
    Label4 = ui::PlaceLabel(ClockPanel, QStringLiteral("ID:"), 48, 11, true);
    ComboBox2 = new QComboBox(ClockPanel);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->setMaxVisibleItems(16);
    ComboBox2->setGeometry(92, 7, 105, 21);

    GroupBox1 = new QGroupBox(QStringLiteral(" Set Date and Time "), ClockPanel);
    GroupBox1->setGeometry(16, 40, 225, 135);
    GroupBox1->setFont(ui::BoldFont());
    Label2 = ui::PlaceLabel(GroupBox1, QStringLiteral("Date:"), 16, 21, true);
    DateTimePicker1 = new QDateEdit(GroupBox1);
    DateTimePicker1->setGeometry(80, 21, 105, 21);
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    DateTimePicker1->setFont(ui::FormFont());
    Label3 = ui::PlaceLabel(GroupBox1, QStringLiteral("Time:"), 16, 54, true);
    MaskEdit1 = new TimeMaskEdit(GroupBox1);
    MaskEdit1->setGeometry(80, 48, 105, 24);
    MaskEdit1->setFont(ui::BoldFont(13));
    MaskEdit1->onKeyUp = [this] { ui::Guarded(context_.dialogs, [this] { MaskEdit1KeyUp(); }); };
    MaskEdit1->onMouseDown = [this] {
        ui::Guarded(context_.dialogs, [this] { MaskEdit1MouseDown(); });
    };
    MaskEdit1->onMouseUp = [this] {
        ui::Guarded(context_.dialogs, [this] { MaskEdit1MouseUp(); });
    };
    DateTimeOK = setid::PlaceButton(GroupBox1, QStringLiteral("OK"), 20, 98, true);
    DateTimeCancel = setid::PlaceButton(GroupBox1, QStringLiteral("Cancel"), 128, 98, true);
    setid::OnClick(this, DateTimeOK, context_.dialogs, &TSetID::DateTimeOKClick);
    setid::OnClick(this, DateTimeCancel, context_.dialogs, &TSetID::DateTimeCancelClick);

    QWidget::setTabOrder(DateTimePicker1, MaskEdit1);
    QWidget::setTabOrder(MaskEdit1, DateTimeOK);
    QWidget::setTabOrder(DateTimeOK, DateTimeCancel);
    QWidget::setTabOrder(DateTimeCancel, ComboBox2);
}

void TSetID::DateTimeOKClick() {
    // The list accepts typed text: text that names an entry selects it, anything else names no
    // board and sends nothing.
    const QString typed = ComboBox2->currentText().trimmed();
    const int named = ComboBox2->findText(typed, Qt::MatchFixedString);
    if (named < 0) {
        context_.dialogs.message(
            QStringLiteral("\"%1\" is not a board ID: choose one from 00 to FF.").arg(typed));
        return;
    }
    ComboBox2->setCurrentIndex(named);

    const QDate date = DateTimePicker1->date();
    const QString time = MaskEdit1->MaskText();
    // 1 = Sunday .. 7 = Saturday; Qt counts Monday as 1 and Sunday as 7.
    const int weekday = date.dayOfWeek() % 7 + 1;
    const std::string payload = frames::DateTimePayload(
        date.year(), date.month(), date.day(), weekday, time.mid(0, 2).toStdString(),
        time.mid(3, 2).toStdString(), time.mid(6, 2).toStdString());

    CommandHooks hooks;
    hooks.report = [this](const CommandResult& result) {
        context_.dialogs.message(Text(OutcomeText(messages::kDateTime, result.outcome)));
    };
    // The ID is read at every attempt; text typed meanwhile counts only when it names an entry.
    auto boardId = [this, named] {
        const int now =
            ComboBox2->findText(ComboBox2->currentText().trimmed(), Qt::MatchFixedString);
        return now >= 0 ? now : named;
    };
    RunReplyCommand(context_.link, context_.comPort(), DateTimeExchange(boardId, payload), hooks);
}

void TSetID::DateTimeCancelClick() {
    close();
}

void TSetID::MaskEdit1KeyUp() {
    const QString text = MaskEdit1->MaskText();
    const QString clamped = ClampTimeText(text);
    if (clamped != text)
        MaskEdit1->SetMaskText(clamped);
}

void TSetID::MaskEdit1MouseDown() {
    TimeSelStart = MaskEdit1->cursorPosition();
}

void TSetID::MaskEdit1MouseUp() {
    TimeSelLength = static_cast<int>(MaskEdit1->selectedText().size());
}

void TSetID::Timer1Timer() {
    const TickResult tick = AdvanceTimeText(MaskEdit1->MaskText());
    if (!tick.changed)
        return;
    HourText = tick.hour;
    MinuteText = tick.minute;
    SecondText = tick.second;
    MaskEdit1->SetMaskText(HourText + QLatin1Char(':') + MinuteText + QLatin1Char(':') +
                           SecondText);
    MaskEdit1->setCursorPosition(TimeSelStart);
    if (TimeSelLength > 0)
        MaskEdit1->setSelection(TimeSelStart, TimeSelLength);
}

} // namespace cd
