// The clock panel of the settings dialog: a board's date and time.
#include "SetIDLayout.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "uSetID.h"
#include "ui/FormLayout.h"
#include "ui/TimeText.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QScopedValueRollback>
#include <QTimer>

namespace cd {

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
    // Read out by their own labels, not by the group box's caption.
    Label2->setBuddy(DateTimePicker1);
    DateTimePicker1->setAccessibleName(QStringLiteral("Date"));
    Label3 = ui::PlaceLabel(GroupBox1, QStringLiteral("Time:"), 16, 54, true);
    MaskEdit1 = new ui::TimeField("!90:00:00;1; ", context_.dialogs, GroupBox1);
    MaskEdit1->setGeometry(80, 48, 105, 24);
    MaskEdit1->setFont(ui::BoldFont(13));
    Label3->setBuddy(MaskEdit1);
    MaskEdit1->setAccessibleName(QStringLiteral("Time"));
    MaskEdit1->OnKeyUp = [this] { ui::Guarded(context_.dialogs, [this] { MaskEdit1KeyUp(); }); };
    MaskEdit1->OnMouseDown = [this] {
        ui::Guarded(context_.dialogs, [this] { MaskEdit1MouseDown(); });
    };
    MaskEdit1->OnMouseUp = [this] {
        ui::Guarded(context_.dialogs, [this] { MaskEdit1MouseUp(); });
    };
    DateTimeOK = setid::PlaceButton(GroupBox1, QStringLiteral("OK"), 20, 98, true);
    DateTimeCancel = setid::PlaceButton(GroupBox1, QStringLiteral("Cancel"), 128, 98, true);
    ui::OnClick(this, DateTimeOK, context_.dialogs, &TSetID::DateTimeOKClick);
    ui::OnClick(this, DateTimeCancel, context_.dialogs, &TSetID::DateTimeCancelClick);

    QWidget::setTabOrder(DateTimePicker1, MaskEdit1);
    QWidget::setTabOrder(MaskEdit1, DateTimeOK);
    QWidget::setTabOrder(DateTimeOK, DateTimeCancel);
    QWidget::setTabOrder(DateTimeCancel, ComboBox2);
}

void TSetID::DateTimeOKClick() {
    // The list accepts typed text: text that names an entry selects it, anything else names no
    // board and sends nothing.
    const QString typed = ComboBox2->currentText().trimmed();
    const int named = ui::BoardIdOfText(typed);
    if (named < 0) {
        context_.dialogs.message(
            QStringLiteral("\"%1\" is not a board ID: choose one from 00 to FF.").arg(typed));
        return;
    }
    ComboBox2->setCurrentIndex(named);

    const QDate date = DateTimePicker1->date();
    const QString time = MaskEdit1->EditText();
    // 1 = Sunday .. 7 = Saturday; Qt counts Monday as 1 and Sunday as 7.
    const int weekday = date.dayOfWeek() % 7 + 1;
    const std::string payload = frames::DateTimePayload(
        date.year(), date.month(), date.day(), weekday, time.mid(0, 2).toStdString(),
        time.mid(3, 2).toStdString(), time.mid(6, 2).toStdString());

    CommandHooks hooks;
    hooks.label = {"SET DATE/TIME", named};
    hooks.report = [this](const CommandResult& result) {
        context_.dialogs.message(setid::Text(OutcomeText(messages::kDateTime, result.outcome)),
                                 QString::fromStdString(result.openError));
    };
    // The ID is read at every attempt; text typed meanwhile counts only when it names an entry.
    auto boardId = [this, named] {
        const int now = ui::BoardIdOfText(ComboBox2->currentText());
        return now >= 0 ? now : named;
    };
    // Cleared also when the command throws; a flag left set would keep the dialog up for good.
    const QScopedValueRollback running(commandRunning_, true);
    RunReplyCommand(context_.link, context_.comPort(), DateTimeExchange(boardId, payload), hooks);
}

void TSetID::DateTimeCancelClick() {
    close();
}

void TSetID::MaskEdit1KeyUp() {
    // A correction of what the user is typing, not a new text: leaving the field half filled is
    // still refused, and Escape still goes back to the text from before the edit.
    const QString text = MaskEdit1->EditText();
    const QString clamped = ClampTimeText(text);
    if (clamped != text)
        MaskEdit1->CorrectEditText(clamped);
}

void TSetID::MaskEdit1MouseDown() {
    TimeSelStart = MaskEdit1->SelStart();
}

void TSetID::MaskEdit1MouseUp() {
    TimeSelLength = MaskEdit1->SelLength();
}

void TSetID::Timer1Timer() {
    // The same tick as the main window's clock: a field that does not hold a time stops until
    // the user completes it, and the tick says nothing about it.
    const auto next = ui::NextClockText(MaskEdit1->EditText().toStdString());
    if (!next)
        return;
    const QString text = QString::fromStdString(*next);
    HourText = text.mid(0, 2);
    MinuteText = text.mid(3, 2);
    SecondText = text.mid(6, 2);
    MaskEdit1->SetEditText(HourText + QLatin1Char(':') + MinuteText + QLatin1Char(':') +
                           SecondText);
    MaskEdit1->SetSelStart(TimeSelStart);
    MaskEdit1->SetSelLength(TimeSelLength);
}

} // namespace cd
