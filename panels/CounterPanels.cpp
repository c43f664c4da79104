/*
 * Builds the two counter panels and turns their button clicks into board commands. Each
 * constructor places its widgets and ties each button to a click handler through `ui::OnClick`.
 * Most handlers hand a command word and the panel's board list to `SendBoardCommand`, which takes
 * the frame from the command table. Set Number composes its own frame, because it also carries the
 * preset. That preset is checked twice: typed characters in the event filter, the whole text in
 * `PresetToInteger` when the command runs.
 */
#include "CounterPanels.h"

#include "PanelLook.h"
#include "core/protocol/Frames.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Keyboard.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace cd {

namespace {

QPushButton* PlaceButton(QWidget* parent, const QString& caption, int left, int top) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(left, top, 75, 25);
    // In a QDialog a push button is auto-default unless told otherwise, and Enter could then press
    // it; this turns that off.
    button->setAutoDefault(false);
    return button;
}

} // namespace

UpCounterPanel::UpCounterPanel(PanelContext context, QWidget* parent)
    : QGroupBox(QStringLiteral("Model N-1 : Up-Counter"), parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("GroupBox4"));
    setGeometry(11, 8, 473, 273);
    SetPanelColour(this, QColor(0, 0, 128));
    // A copy of the panel's palette with just the Text role replaced, so the list's entries take
    // the navy of the panel's font and its other colours stay the panel's.
    QPalette listPalette = palette();
    listPalette.setColor(QPalette::Text, QColor(0, 0, 128));
    Label7 = ui::PlaceLabel(this, QStringLiteral("Display Board ID:"), 63, 41, true);
    KeepWindowText(Label7);
    ComboBox5 = PlaceDropDownList(this, 185, 37);
    ComboBox5->setPalette(listPalette);
    BitBtn1 = PlaceButton(this, QStringLiteral("INC   (+1)"), 103, 144);
    BitBtn2 = PlaceButton(this, QStringLiteral("Reset"), 272, 144);
    ui::OnClick(this, BitBtn1, context_.dialogs, &UpCounterPanel::BitBtn1Click);
    ui::OnClick(this, BitBtn2, context_.dialogs, &UpCounterPanel::BitBtn2Click);
}

void UpCounterPanel::BitBtn1Click() {
    SendBoardCommand(context_, *ComboBox5, "inc");
}

void UpCounterPanel::BitBtn2Click() {
    SendBoardCommand(context_, *ComboBox5, "reset");
}

UpDownCounterPanel::UpDownCounterPanel(PanelContext context, QWidget* parent)
    : QGroupBox(QStringLiteral("Model N-2 : Up/Down-Counter"), parent),
      context_(std::move(context)) {
    setObjectName(QStringLiteral("GroupBox5"));
    setGeometry(9, 6, 473, 281);
    SetPanelColour(this, QColor(0, 128, 0));
    Label8 = ui::PlaceLabel(this, QStringLiteral("Display Board ID:"), 63, 41, true);
    ComboBox6 = PlaceDropDownList(this, 185, 37);
    Label9 = ui::PlaceLabel(this, QStringLiteral("Preset Number:"), 77, 93, true);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(184, 88, 145, 21);
    // Four characters fit the largest preset, 9999. The limit also cuts pasted text, but it counts
    // characters, not digits, so "-123" still fits and is left to `PresetToInteger`.
    Edit1->setMaxLength(4);
    // Sends the field's events through `eventFilter` below before the field itself handles them.
    Edit1->installEventFilter(this);
    // Read out by its own label, not by the panel's caption.
    Label9->setBuddy(Edit1);
    Edit1->setAccessibleName(QStringLiteral("Preset Number"));
    Label11 = ui::PlaceLabel(this, QStringLiteral("(Up to 4 digits)"), 337, 93, false);
    BitBtn3 = PlaceButton(this, QStringLiteral("Set Number"), 200, 133);
    Bevel2 = PlaceBevel(this);
    BitBtn4 = PlaceButton(this, QStringLiteral("INC  (+1)"), 40, 200);
    BitBtn5 = PlaceButton(this, QStringLiteral("DEC  (-1)"), 144, 200);
    BitBtn6 = PlaceButton(this, QStringLiteral("Count Up"), 250, 180);
    BitBtn7 = PlaceButton(this, QStringLiteral("Count Down"), 250, 224);
    BitBtn8 = PlaceButton(this, QStringLiteral("Reset"), 360, 202);
    for (QWidget* own : {static_cast<QWidget*>(Label8), static_cast<QWidget*>(ComboBox6),
                         static_cast<QWidget*>(Label9), static_cast<QWidget*>(Edit1),
                         static_cast<QWidget*>(Label11)})
        KeepWindowText(own);

    // Each call puts its second widget right after its first, so the calls form a chain and have
    // to run from the front to the back of the order.
    QWidget::setTabOrder(ComboBox6, Edit1);
    QWidget::setTabOrder(Edit1, BitBtn3);
    QWidget::setTabOrder(BitBtn3, BitBtn4);
    QWidget::setTabOrder(BitBtn4, BitBtn5);
    QWidget::setTabOrder(BitBtn5, BitBtn6);
    QWidget::setTabOrder(BitBtn6, BitBtn7);
    QWidget::setTabOrder(BitBtn7, BitBtn8);

    ui::OnClick(this, BitBtn3, context_.dialogs, &UpDownCounterPanel::BitBtn3Click);
    ui::OnClick(this, BitBtn4, context_.dialogs, &UpDownCounterPanel::BitBtn4Click);
    ui::OnClick(this, BitBtn5, context_.dialogs, &UpDownCounterPanel::BitBtn5Click);
    ui::OnClick(this, BitBtn6, context_.dialogs, &UpDownCounterPanel::BitBtn6Click);
    ui::OnClick(this, BitBtn7, context_.dialogs, &UpDownCounterPanel::BitBtn7Click);
    ui::OnClick(this, BitBtn8, context_.dialogs, &UpDownCounterPanel::BitBtn8Click);
}

void UpDownCounterPanel::BitBtn3Click() {
    // The preset is converted after the open, as the boards' users know it: a bad preset costs
    // one open and one close, and the report comes with the port closed again.
    SendPanelCommand(
        context_,
        [this] {
            // Throws for a text that is no number from 0 to 9999, before a frame exists, so
            // nothing is written to the board. Leading zeros are fine: "0042" is read as decimal
            // and gives 42.
            const int number = PresetToInteger(Edit1->text());
            return frames::SetNumber(ComboBox6->currentIndex(), number);
        },
        "number", ComboBox6->currentIndex());
}

void UpDownCounterPanel::BitBtn4Click() {
    SendBoardCommand(context_, *ComboBox6, "inc");
}

void UpDownCounterPanel::BitBtn5Click() {
    SendBoardCommand(context_, *ComboBox6, "dec");
}

void UpDownCounterPanel::BitBtn6Click() {
    SendBoardCommand(context_, *ComboBox6, "up");
}

void UpDownCounterPanel::BitBtn7Click() {
    SendBoardCommand(context_, *ComboBox6, "down");
}

void UpDownCounterPanel::BitBtn8Click() {
    SendBoardCommand(context_, *ComboBox6, "reset");
}

// Refuses a character by setting `key` to 0, which the caller takes as the sign to drop the event.
// A full stop is let through, so "1.5" can be typed; `PresetToInteger` then refuses it at Set
// Number.
void UpDownCounterPanel::Edit1KeyPress(char16_t& key) {
    const bool digit = key >= u'0' && key <= u'9';
    if (!digit && key != u'\b' && key != u'.')
        key = 0;
}

bool UpDownCounterPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        // The filter judges typed characters only: Tab, Delete, the arrows and the editing
        // shortcuts (paste included: the conversion at Set Number tests pasted text) pass.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (ui::IsTypedCharacter(*key))
            for (const QChar typed : key->text()) {
                // Works on a copy, since the event's text is not changed. One refused character
                // drops the whole event, even when its text holds several.
                char16_t c = typed.unicode();
                Edit1KeyPress(c);
                if (c == 0)
                    return true;
            }
    }
    // Reached by events of other widgets, by keys that are not typed characters and by accepted
    // characters; the base class then decides, and the field handles what it does not stop.
    return QGroupBox::eventFilter(watched, event);
}

} // namespace cd
