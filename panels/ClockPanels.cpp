/*
 * Builds three group boxes, for a clock, an up-timer and an up/down timer, and sends their
 * commands. Each constructor places its widgets at fixed positions and ties its buttons to click
 * handlers, which use the widgets and the stored context_. Plain commands go through
 * SendBoardCommand with the board's combo box and a command word. Commands that carry a time go
 * through SendPanelCommand, with a function that builds the frame from the time field. The
 * selected index of the combo box serves as the board ID in those frames, so the order of its
 * entries matters.
 */
#include "ClockPanels.h"

#include "PanelLook.h"
#include "core/protocol/Frames.h"
#include "ui/ExceptionReport.h"
#include "ui/FancyButton.h"
#include "ui/FormLayout.h"
#include "ui/TimeField.h"

#include <QComboBox>
#include <QLabel>

namespace cd {

namespace {

using Shape = ui::FancyButton::Shape;

// The geometry is relative to the parent, which also owns the button through Qt's parent rule, so
// no panel deletes it.
ui::FancyButton* PlaceFancyButton(QWidget* parent, const QString& caption, Shape shape,
                                  const QRect& geometry) {
    auto* button = new ui::FancyButton(caption, shape, parent);
    button->setGeometry(geometry);
    return button;
}

// The mask fixes where the digits stand in the field's text, and the click handlers cut the text
// at those positions. A change to a mask therefore needs the matching change in the calls to Part.
ui::TimeField* PlaceTimeField(QWidget* parent, std::string_view editMask, ui::Dialogs& dialogs,
                              const QRect& geometry) {
    auto* field = new ui::TimeField(editMask, dialogs, parent);
    field->setGeometry(geometry);
    field->setFont(ui::BoldFont(13)); // 10 point
    KeepWindowText(field);
    return field;
}

// Characters `from`..`from + 1` of a time field, as they stand: blanks go out as blanks.
std::string Part(const QString& text, int from) {
    // In "12:34:56" the starts 0, 3 and 6 give "12", "34" and "56", stepping over the colons.
    // Where the text ends early, mid returns what is left, or an empty string, and does not fail.
    return text.mid(from, 2).toStdString();
}

} // namespace

// The context is moved into context_ before the body runs, so the body must use context_ and not
// the emptied parameter.
ClockPanel::ClockPanel(PanelContext context, QWidget* parent)
    : QGroupBox(QStringLiteral("Model C-1 : Stand-alone Clock"), parent),
      context_(std::move(context)) {
    setObjectName(QStringLiteral("GroupBox1"));
    setGeometry(8, 9, 472, 272);
    label1 = ui::PlaceLabel(this, QStringLiteral("Display Board ID:"), 62, 52, true);
    ComboBox1 = PlaceDropDownList(this, 184, 48);
    Label3 = ui::PlaceLabel(this, QStringLiteral("Time:"), 128, 102, true);
    MaskEdit1 = PlaceTimeField(this, "!90:00:00;1; ", context_.dialogs, {184, 96, 105, 24});
    Label3->setBuddy(MaskEdit1);
    MaskEdit1->setAccessibleName(QStringLiteral("Time"));
    Label10 = ui::PlaceLabel(this, QStringLiteral("(HH:MM:SS)"), 302, 102, false);
    Label2 = ui::PlaceLabel(this, QStringLiteral("Time Format:"), 88, 152, true);
    ComboBox2 = PlaceDropDownList(this, 184, 144);
    // The order carries meaning: index 0 is 24 Hour and index 1 is 12 Hour, and the Send handler
    // tells them apart by index alone.
    ComboBox2->addItems({QStringLiteral("24 Hour"), QStringLiteral("12 Hour")});
    DsFancyButton1 =
        PlaceFancyButton(this, QStringLiteral("Send"), Shape::Oval, {192, 200, 97, 41});

    // The Tab key goes from the board to the time and then to the format, following the rows from
    // top to bottom.
    QWidget::setTabOrder(ComboBox1, MaskEdit1);
    QWidget::setTabOrder(MaskEdit1, ComboBox2);

    ui::OnClick(this, DsFancyButton1, context_.dialogs, &ClockPanel::DsFancyButton1Click);
}

void ClockPanel::DsFancyButton1Click() {
    SendPanelCommand(
        context_,
        [this] {
            // The fields are read inside the function, so the frame holds what they show when
            // SendPanelCommand calls it. With "09:30:00" and 12 Hour chosen, SetClock gets "09",
            // "30", "00" and true.
            const QString text = MaskEdit1->EditText();
            return frames::SetClock(ComboBox1->currentIndex(), Part(text, 0), Part(text, 3),
                                    Part(text, 6), ComboBox2->currentIndex() != 0);
        },
        "clock", ComboBox1->currentIndex());
}

// This panel has no time field: its three buttons act on the board selected in ComboBox3 and
// differ only in the command word they send.
UpTimerPanel::UpTimerPanel(PanelContext context, QWidget* parent)
    : QGroupBox(QStringLiteral("Model T-1 : Up-Timer"), parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("GroupBox2"));
    setGeometry(7, 11, 473, 265);
    SetPanelColour(this, QColor(0, 128, 128));
    Label4 = ui::PlaceLabel(this, QStringLiteral("Display Board ID:"), 62, 52, true);
    KeepWindowText(Label4);
    ComboBox3 = PlaceDropDownList(this, 184, 48);
    DsFancyButton2 =
        PlaceFancyButton(this, QStringLiteral("Start"), Shape::Oval, {56, 176, 97, 41});
    DsFancyButton3 =
        PlaceFancyButton(this, QStringLiteral("Stop"), Shape::Oval, {192, 176, 97, 41});
    DsFancyButton4 =
        PlaceFancyButton(this, QStringLiteral("Reset"), Shape::Oval, {328, 176, 97, 41});

    ui::OnClick(this, DsFancyButton2, context_.dialogs, &UpTimerPanel::DsFancyButton2Click);
    ui::OnClick(this, DsFancyButton3, context_.dialogs, &UpTimerPanel::DsFancyButton3Click);
    ui::OnClick(this, DsFancyButton4, context_.dialogs, &UpTimerPanel::DsFancyButton4Click);
}

void UpTimerPanel::DsFancyButton2Click() {
    // The combo box itself is handed over rather than its index, unlike in the calls to
    // SendPanelCommand.
    SendBoardCommand(context_, *ComboBox3, "start");
}

void UpTimerPanel::DsFancyButton3Click() {
    SendBoardCommand(context_, *ComboBox3, "stop");
}

void UpTimerPanel::DsFancyButton4Click() {
    SendBoardCommand(context_, *ComboBox3, "reset");
}

// Setting the time, choosing the direction and starting are separate commands here, each with its
// own button, and no handler sends more than one of them.
UpDownTimerPanel::UpDownTimerPanel(PanelContext context, QWidget* parent)
    : QGroupBox(QStringLiteral("Model T-2 : Up/Down Timer"), parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("GroupBox3"));
    setGeometry(9, 11, 473, 265);
    // The highlight colour is taken from the palette once, while the panel is built, where
    // UpTimerPanel uses a fixed colour.
    SetPanelColour(this, palette().color(QPalette::Highlight));
    Label5 = ui::PlaceLabel(this, QStringLiteral("Display Board ID:"), 63, 41, true);
    ComboBox4 = PlaceDropDownList(this, 185, 37);
    Label6 = ui::PlaceLabel(this, QStringLiteral("Time:"), 129, 91, true);
    // This mask has hours and minutes only, five characters with the colon, so the handler reads
    // parts at 0 and 3 and none at 6.
    MaskEdit2 = PlaceTimeField(this, "!90:00;1; ", context_.dialogs, {185, 85, 105, 24});
    Label6->setBuddy(MaskEdit2);
    MaskEdit2->setAccessibleName(QStringLiteral("Time"));
    Label12 = ui::PlaceLabel(this, QStringLiteral("(HH:MM)"), 301, 90, false);
    for (QWidget* label : {Label5, Label6, Label12})
        KeepWindowText(label);
    DsFancyButton10 =
        PlaceFancyButton(this, QStringLiteral("Set Timer"), Shape::Oval, {194, 136, 87, 33});
    Bevel1 = PlaceBevel(this);
    DsFancyButton5 =
        PlaceFancyButton(this, QStringLiteral("Start"), Shape::Capsule, {16, 192, 89, 40});
    DsFancyButton6 =
        PlaceFancyButton(this, QStringLiteral("Stop"), Shape::Capsule, {120, 191, 89, 40});
    DsFancyButton7 =
        PlaceFancyButton(this, QStringLiteral("Up Time"), Shape::Capsule, {248, 176, 81, 28});
    DsFancyButton9 =
        PlaceFancyButton(this, QStringLiteral("Down Time"), Shape::Capsule, {248, 216, 81, 28});
    DsFancyButton8 =
        PlaceFancyButton(this, QStringLiteral("Reset"), Shape::Capsule, {354, 193, 89, 40});

    QWidget::setTabOrder(ComboBox4, MaskEdit2);

    // The button numbers don't follow the captions' order: 7 is Up Time, 9 is Down Time, 8 is
    // Reset and 10 is Set Timer. Go by the caption when changing a connection, since a swapped
    // pair would still compile.
    ui::OnClick(this, DsFancyButton5, context_.dialogs, &UpDownTimerPanel::DsFancyButton5Click);
    ui::OnClick(this, DsFancyButton6, context_.dialogs, &UpDownTimerPanel::DsFancyButton6Click);
    ui::OnClick(this, DsFancyButton7, context_.dialogs, &UpDownTimerPanel::DsFancyButton7Click);
    ui::OnClick(this, DsFancyButton9, context_.dialogs, &UpDownTimerPanel::DsFancyButton9Click);
    ui::OnClick(this, DsFancyButton8, context_.dialogs, &UpDownTimerPanel::DsFancyButton8Click);
    ui::OnClick(this, DsFancyButton10, context_.dialogs, &UpDownTimerPanel::DsFancyButton10Click);
}

void UpDownTimerPanel::DsFancyButton5Click() {
    SendBoardCommand(context_, *ComboBox4, "start");
}

void UpDownTimerPanel::DsFancyButton6Click() {
    SendBoardCommand(context_, *ComboBox4, "stop");
}

void UpDownTimerPanel::DsFancyButton7Click() {
    SendBoardCommand(context_, *ComboBox4, "up");
}

void UpDownTimerPanel::DsFancyButton9Click() {
    SendBoardCommand(context_, *ComboBox4, "down");
}

void UpDownTimerPanel::DsFancyButton8Click() {
    SendBoardCommand(context_, *ComboBox4, "reset");
}

void UpDownTimerPanel::DsFancyButton10Click() {
    SendPanelCommand(
        context_,
        [this] {
            // A field showing "08:30" gives SetTimer "08" and "30". The direction isn't part of
            // this frame; the "up" and "down" commands carry it.
            const QString text = MaskEdit2->EditText();
            return frames::SetTimer(ComboBox4->currentIndex(), Part(text, 0), Part(text, 3));
        },
        "timer", ComboBox4->currentIndex());
}

} // namespace cd
