#include "uSetID.h"

#include "SetIDLayout.h"
#include "core/protocol/Commands.h"
#include "core/protocol/Frames.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Keyboard.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSlider>
#include <QTimer>

#include <array>

namespace cd {

namespace {

// The seven panels that share the dialog's one spot.
std::array<QFrame*, 7> Panels(const TSetID& dialog) {
    return {dialog.IDPanel,
            dialog.ClockPanel,
            dialog.setPasswordPanel,
            dialog.updatePasswordPanel,
            dialog.InputpasswordPanel,
            dialog.FrequencyPanel,
            dialog.PowerPanel};
}

std::array<QLineEdit*, 6> PasswordFields(const TSetID& dialog) {
    return {dialog.Edit2, dialog.Edit3, dialog.Edit4, dialog.Edit5, dialog.Edit6, dialog.Edit7};
}

} // namespace

namespace setid {

QFrame* PlacePanel(QWidget* parent, const char* name, QRect geometry, QFrame::Shadow shadow,
                   int lineWidth) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(shadow);
    panel->setLineWidth(lineWidth);
    return panel;
}

QPushButton* PlaceButton(QWidget* parent, const QString& caption, int left, int top, bool bold) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(left, top, 75, 25);
    // No button of this dialog is a default button: Enter presses only the focused one.
    button->setAutoDefault(false);
    if (bold)
        button->setFont(ui::BoldFont());
    return button;
}

QLineEdit* PlacePasswordField(QWidget* parent, QRect geometry) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(geometry);
    // Every typed character shows as '*', as the tool's users know it.
    field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return field;
}

void FitLabel(QLabel* label, int right) {
    // The form font runs wider than the one the positions were made for: a caption that would
    // touch the control to its right gets a pixel smaller until it clears it.
    QFont font = label->font();
    while (label->x() + label->sizeHint().width() > right - 3 && font.pixelSize() > 9) {
        font.setPixelSize(font.pixelSize() - 1);
        label->setFont(font);
    }
    label->adjustSize();
}

} // namespace setid

TSetID::TSetID(SetIDContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("SetID"));
    setWindowTitle(QStringLiteral("SetID"));
    setFont(ui::FormFont());
    setFixedSize(ui::ClientSizeForOuter(316, 249));
    // The close box only: no help, minimize or maximize box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);

    BuildIdPanel();
    BuildClockPanel();
    BuildPasswordPanels();
    BuildModulePanels();
    // A focused button takes Enter; none is a default button.
    ui::EnterPressesFocusedButton(this);

    // Disabled until the dialog first opens on the clock panel; then it never stops.
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this,
            [this] { ui::Guarded(context_.dialogs, [this] { Timer1Timer(); }); });

    ui::Guarded(context_.dialogs, [this] { FormCreate(); });
    ui::CenterOnScreen(this);
}

TSetID::~TSetID() {
    ClearPasswordFields();
}

void TSetID::BuildIdPanel() {
    IDPanel = setid::PlacePanel(this, "IDPanel", {25, 11, 270, 185}, QFrame::Raised, 2);
    Label1 = ui::PlaceLabel(IDPanel, QStringLiteral("ID:"), 38, 56, true);
    Label1->setFont(ui::BoldFont(13));
    Label1->adjustSize();
    ComboBox1 = new QComboBox(IDPanel);
    ComboBox1->setGeometry(87, 53, 114, 21);
    ui::OpenAsList(ComboBox1);
    ComboBox1->setFocusPolicy(Qt::ClickFocus); // not a tab stop
    OK = setid::PlaceButton(IDPanel, QStringLiteral("OK"), 39, 116, true);
    Cancel = setid::PlaceButton(IDPanel, QStringLiteral("Cancel"), 156, 116, true);
    ui::OnClick(this, OK, context_.dialogs, &TSetID::OKClick);
    ui::OnClick(this, Cancel, context_.dialogs, &TSetID::CancelClick);
}

void TSetID::BuildModulePanels() {
    FrequencyPanel =
        setid::PlacePanel(this, "FrequencyPanel", {22, 10, 262, 193}, QFrame::Raised, 1);
    Label26 = ui::PlaceLabel(FrequencyPanel, QStringLiteral("Module Frequency:"), 20, 52, true);
    ComboBox11 = new QComboBox(FrequencyPanel);
    ComboBox11->setEditable(true);
    ComboBox11->setInsertPolicy(QComboBox::NoInsert);
    ComboBox11->setGeometry(144, 48, 97, 21);
    ComboBox11->addItems({QStringLiteral("913 MHZ"), QStringLiteral("915 MHZ"),
                          QStringLiteral("917 MHZ"), QStringLiteral("919 Mhz")});
    Button3 = setid::PlaceButton(FrequencyPanel, QStringLiteral("Set"), 40, 130, false);
    Button4 = setid::PlaceButton(FrequencyPanel, QStringLiteral("Cancel"), 148, 130, false);
    ui::OnClick(this, Button3, context_.dialogs, &TSetID::Button3Click);
    ui::OnClick(this, Button4, context_.dialogs, &TSetID::Button4Click);

    PowerPanel = setid::PlacePanel(this, "PowerPanel", {21, 10, 265, 193}, QFrame::Raised, 1);
    Label23 =
        ui::PlaceLabel(PowerPanel, QStringLiteral("Set Wireless Module Power:"), 24, 24, true);
    TrackBar2 = new QSlider(Qt::Horizontal, PowerPanel);
    TrackBar2->setGeometry(57, 68, 150, 30);
    TrackBar2->setRange(0, 9);
    TrackBar2->setPageStep(1);
    TrackBar2->setTickInterval(1);
    TrackBar2->setTickPosition(QSlider::TicksBelow);
    TrackBar2->setValue(5);
    Label24 = ui::PlaceLabel(PowerPanel, QStringLiteral("Min"), 57, 50, false);
    Label25 = ui::PlaceLabel(PowerPanel, QStringLiteral("Max"), 0, 50, false);
    Label25->move(57 + 150 - Label25->width(), 50);
    Button1 = setid::PlaceButton(PowerPanel, QStringLiteral("Set"), 40, 130, false);
    Button2 = setid::PlaceButton(PowerPanel, QStringLiteral("Cancel"), 150, 130, false);
    ui::OnClick(this, Button1, context_.dialogs, &TSetID::Button1Click);
    ui::OnClick(this, Button2, context_.dialogs, &TSetID::Button2Click);
}

void TSetID::FormCreate() {
    ComboBox1->addItems(ui::BoardIdItems());
    ComboBox2->addItems(ui::BoardIdItems());
    ComboBox1->setCurrentIndex(0);
    ComboBox2->setCurrentIndex(0);
    ComboBox11->setCurrentIndex(0);
    DateTimePicker1->setDate(QDate::currentDate());
    for (QLineEdit* field : PasswordFields(*this)) {
        field->clear();
        field->setEchoMode(QLineEdit::Password);
        field->setMaxLength(10);
    }
}

void TSetID::FormActivate() {
    if (ClockPanel->isVisibleTo(this)) {
        SetActiveControl(DateTimeOK);
        MaskEdit1->SetEditText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        Timer1->start();
    }
    ClearPasswordFields();
}

void TSetID::HideAllPanels() {
    for (QFrame* panel : Panels(*this))
        panel->setVisible(false);
}

void TSetID::ShowPanel(QFrame* panel, const QString& caption) {
    HideAllPanels();
    panel->setVisible(true);
    setWindowTitle(caption);
}

void TSetID::ClearPasswordFields() {
    for (QLineEdit* field : PasswordFields(*this))
        if (field)
            field->clear();
}

void TSetID::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    ui::Guarded(context_.dialogs, [this] { FormActivate(); });
    QWidget* control = activeControl_;
    activeControl_ = nullptr;
    if (!control) {
        // Nobody named a control: the first one of the visible panel, never a hidden one.
        for (QFrame* panel : Panels(*this))
            if (panel->isVisibleTo(this)) {
                for (QWidget* w = panel->nextInFocusChain(); w && w != panel;
                     w = w->nextInFocusChain())
                    if (panel->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) &&
                        w->isEnabled()) {
                        control = w;
                        break;
                    }
                break;
            }
    }
    if (control && control->isVisibleTo(this))
        control->setFocus();
}

void TSetID::hideEvent(QHideEvent* event) {
    // Typed passwords do not outlive the showing they were typed in.
    ClearPasswordFields();
    QDialog::hideEvent(event);
}

void TSetID::closeEvent(QCloseEvent* event) {
    // A key derivation under way finishes first; its outcome belongs to this showing.
    if (deriving_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TSetID::reject() {
    if (commandRunning_ || deriving_)
        return;
    QDialog::reject();
}

void TSetID::keyPressEvent(QKeyEvent* event) {
    // No button is the cancel button: Escape does not close the dialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// --- board ID assignment --------------------------------------------------------------------

void TSetID::OKClick() {
    if (!context_.dialogs.confirm(QStringLiteral("         Confirm to reset the ID ?         ")))
        return;
    CommandHooks hooks;
    hooks.label = {"ASSIGN ID " + frames::BoardIdText(ComboBox1->currentIndex()), -1};
    hooks.busy = [this] { OK->setEnabled(false); };
    hooks.idle = [this] { OK->setEnabled(true); };
    hooks.report = [this](const CommandResult& result) {
        if (result.outcome == Outcome::OpenFailed)
            context_.dialogs.errorYes(setid::Text(messages::kOpenComErrorDialog),
                                      QString::fromStdString(result.openError));
    };
    // Cleared also when the command throws; a flag left set would keep the dialog up for good.
    const QScopedValueRollback running(commandRunning_, true);
    // The new ID is read after the confirmation, at the moment the frame is composed.
    RunPlainCommand(
        context_.link, context_.comPort(),
        [this] { return frames::AssignId(ComboBox1->currentIndex()); }, hooks);
}

void TSetID::CancelClick() {
    close();
}

// --- wireless module ------------------------------------------------------------------------

void TSetID::SendModuleCommand(QPushButton* button, const std::function<std::string()>& command,
                               bool frequency) {
    CommandHooks hooks;
    hooks.label = {frequency ? "MODULE FREQUENCY" : "MODULE POWER", -1};
    hooks.busy = [button] { button->setEnabled(false); };
    hooks.idle = [button] { button->setEnabled(true); };
    hooks.report = [this, frequency](const CommandResult& result) {
        const auto& texts = frequency ? messages::kModuleFrequency : messages::kModulePower;
        context_.dialogs.message(setid::Text(OutcomeText(texts, result.outcome)),
                                 QString::fromStdString(result.openError));
    };
    const QScopedValueRollback running(commandRunning_, true);
    RunModuleCommand(context_.link, context_.comPort(), command, hooks);
}

void TSetID::Button3Click() {
    SendModuleCommand(
        Button3,
        [this] {
            // Typed text selects an item only when it names one; otherwise none is selected.
            const int index = ComboBox11->findText(ComboBox11->currentText(), Qt::MatchFixedString);
            return frames::ModuleFrequencyCommand(index);
        },
        true);
}

void TSetID::Button4Click() {
    close();
}

void TSetID::Button1Click() {
    SendModuleCommand(
        Button1, [this] { return frames::ModulePowerCommand(TrackBar2->value()); }, false);
}

void TSetID::Button2Click() {
    close();
}

} // namespace cd
