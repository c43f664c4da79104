#include "uDelete.h"

#include "core/protocol/Commands.h"
#include "core/protocol/Replies.h"
#include "ui/ExceptionReport.h"
#include "ui/FormLayout.h"
#include "ui/Keyboard.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSlider>
#include <QTextCursor>

namespace cd {

namespace {

QFrame* PlacePanel(QWidget* parent, const QString& name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(4, 4, 360, 250);
    return panel;
}

QPushButton* PlaceButton(QWidget* parent, const QString& caption, int left, int top) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(left, top, 75, 25);
    // Enter in a list box must not start a command the user did not press.
    button->setAutoDefault(false);
    return button;
}

// A drop-down box that also takes typed text. Typed text never becomes a new entry: the lists
// are fixed, and the text only picks one of them.
QComboBox* PlaceList(QWidget* parent, int left, int top) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMaxVisibleItems(16);
    box->setGeometry(left, top, 89, 21);
    return box;
}

QString IdRefusal() {
    return QStringLiteral("\"%1\" is not a board ID of the list (00 to FF). Nothing was sent: "
                          "choose the board ID from the list.");
}

// The entry a list box stands for: the selected one while the box shows its text, otherwise the
// entry whose text the typed text names (blanks around it and letter case aside). Empty when
// the typed text names none.
std::optional<int> NamedEntry(const QComboBox& box) {
    const QString text = box.currentText();
    const int selected = box.currentIndex();
    if (selected >= 0 && box.itemText(selected) == text)
        return selected;
    const QString typed = text.trimmed();
    for (int i = 0; i < box.count(); ++i)
        if (box.itemText(i).compare(typed, Qt::CaseInsensitive) == 0)
            return i;
    // A board list also takes the ID alone or the board's name, where the item shows both.
    if (box.count() == 256)
        if (const int id = ui::BoardIdOfText(typed); id >= 0)
            return id;
    return std::nullopt;
}

} // namespace

TDeletefrm::TDeletefrm(SerialLink& link, ui::Dialogs& dialogs, std::function<int()> comPort,
                       QWidget* parent)
    : QDialog(parent), link_(link), dialogs_(dialogs), comPort_(std::move(comPort)) {
    setObjectName(QStringLiteral("Deletefrm"));
    setFont(ui::FormFont());
    setFixedSize(ui::ClientSizeForOuter(376, 285));

    // Created in the panels' tab order.
    BuildStatusPanel();
    BuildPowerPanel();
    BuildFrequencyPanel();

    // A focused button takes Enter; none is a default button.
    ui::EnterPressesFocusedButton(this);

    ui::Guarded(dialogs_, [this] { FormCreate(); });
    ui::CenterOnScreen(this);
}

void TDeletefrm::BuildStatusPanel() {
    ShowStatusPanel = PlacePanel(this, QStringLiteral("ShowStatusPanel"));
    Label5 = ui::PlaceLabel(ShowStatusPanel, QStringLiteral("ID:"), 48, 19, true);
    ComboBox4 = PlaceList(ShowStatusPanel, 80, 16);
    // The board ID comes from the list and nothing else: no typing (the box has the keyboard
    // and hands keys on to its text field), no paste by key, menu or middle click, no drop.
    ComboBox4->installEventFilter(this);
    ComboBox4->lineEdit()->setReadOnly(true);
    ComboBox4->lineEdit()->setAcceptDrops(false);
    ComboBox4->lineEdit()->setContextMenuPolicy(Qt::NoContextMenu);
    Memo1 = new QPlainTextEdit(ShowStatusPanel);
    Memo1->setGeometry(48, 48, 265, 121);
    // Tab goes on to OK; the memo holds a report, not tabulated text.
    Memo1->setTabChangesFocus(true);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::ToolTipBase));
    memoPalette.setColor(QPalette::Text, memoPalette.color(QPalette::ToolTipText));
    Memo1->setPalette(memoPalette);
    OKButton = PlaceButton(ShowStatusPanel, QStringLiteral("OK"), 72, 192);
    Button1 = PlaceButton(ShowStatusPanel, QStringLiteral("Cancel"), 216, 192);
    ui::OnClick(this, OKButton, dialogs_, &TDeletefrm::OKButtonClick);
    ui::OnClick(this, Button1, dialogs_, &TDeletefrm::Button1Click);
}

void TDeletefrm::BuildPowerPanel() {
    SetRFPowerPanel = PlacePanel(this, QStringLiteral("SetRFPowerPanel"));
    Label8 = ui::PlaceLabel(SetRFPowerPanel, QStringLiteral("ID:"), 48, 35, false);
    ComboBox7 = PlaceList(SetRFPowerPanel, 120, 32);
    Label11 = ui::PlaceLabel(SetRFPowerPanel, QStringLiteral("Power"), 48, 91, false);
    TrackBar1 = new QSlider(Qt::Horizontal, SetRFPowerPanel);
    TrackBar1->setGeometry(112, 84, 150, 28);
    TrackBar1->setRange(0, 9);
    TrackBar1->setValue(0);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(1);
    TrackBar1->setTickInterval(1);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    Label9 = ui::PlaceLabel(SetRFPowerPanel, QStringLiteral("0 (OFF)"), 118, 116, false);
    Label10 = ui::PlaceLabel(SetRFPowerPanel, QStringLiteral("9"), 255, 116, false);
    OKsetRFpower = PlaceButton(SetRFPowerPanel, QStringLiteral("OK"), 72, 192);
    CancelRFpower = PlaceButton(SetRFPowerPanel, QStringLiteral("Cancel"), 216, 192);
    ui::OnClick(this, OKsetRFpower, dialogs_, &TDeletefrm::OKsetRFpowerClick);
    ui::OnClick(this, CancelRFpower, dialogs_, &TDeletefrm::CancelRFpowerClick);
}

void TDeletefrm::BuildFrequencyPanel() {
    SetFrequencyPanel = PlacePanel(this, QStringLiteral("SetFrequencyPanel"));
    Label6 = ui::PlaceLabel(SetFrequencyPanel, QStringLiteral("ID:"), 48, 43, false);
    Label7 = ui::PlaceLabel(SetFrequencyPanel, QStringLiteral("Frequency"), 48, 91, false);
    ComboBox5 = PlaceList(SetFrequencyPanel, 120, 40);
    ComboBox6 = PlaceList(SetFrequencyPanel, 120, 88);
    for (const char* item : {"913MHZ", "915MHZ", "917MHZ", "919MHZ"})
        ComboBox6->addItem(QString::fromLatin1(item));
    OKFrequency = PlaceButton(SetFrequencyPanel, QStringLiteral("OK"), 72, 192);
    CancelFrequency = PlaceButton(SetFrequencyPanel, QStringLiteral("Cancel"), 216, 192);
    ui::OnClick(this, OKFrequency, dialogs_, &TDeletefrm::OKFrequencyClick);
    ui::OnClick(this, CancelFrequency, dialogs_, &TDeletefrm::CancelFrequencyClick);
}

void TDeletefrm::FormCreate() {
    for (QComboBox* box : {ComboBox4, ComboBox5, ComboBox7})
        box->addItems(ui::BoardIdItems());
    for (QComboBox* box : {ComboBox4, ComboBox5, ComboBox6, ComboBox7})
        box->setCurrentIndex(0);
}

void TDeletefrm::HideAllPanels() {
    ShowStatusPanel->setVisible(false);
    SetFrequencyPanel->setVisible(false);
    SetRFPowerPanel->setVisible(false);
}

void TDeletefrm::ComboBox4KeyPress(char16_t& key) {
    key = 0;
}

bool TDeletefrm::eventFilter(QObject* watched, QEvent* event) {
    // Typed characters are dropped; the arrows (a list choice), Tab and the shortcuts pass, and
    // the read-only text field refuses what would edit it.
    if (watched == ComboBox4 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (ui::IsTypedCharacter(*key)) {
            char16_t c = key->text().front().unicode();
            ComboBox4KeyPress(c);
            if (c == 0)
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::optional<int> TDeletefrm::ChosenEntry(QComboBox* box, const QString& refusal) {
    const std::optional<int> entry = NamedEntry(*box);
    if (!entry) {
        dialogs_.message(refusal.arg(box->currentText()));
        return std::nullopt;
    }
    box->setCurrentIndex(*entry);
    return entry;
}

void TDeletefrm::ShowMessage(std::string_view text, const std::string& detail) {
    dialogs_.message(QString::fromUtf8(text), QString::fromStdString(detail));
}

void TDeletefrm::AppendMemoLines(const std::vector<std::string>& lines) {
    // Each line ends with a line break, so the report starts on a line of its own even when
    // someone typed into the memo meanwhile.
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    const QString before = Memo1->toPlainText();
    if (!before.isEmpty() && !before.endsWith(QLatin1Char('\n')))
        cursor.insertText(QStringLiteral("\n"));
    for (const std::string& line : lines)
        cursor.insertText(QString::fromStdString(line) + QLatin1Char('\n'));
}

void TDeletefrm::RunRfCommand(const messages::OutcomeTexts& texts, const ReplyExchange& exchange,
                              const CommandLabel& label) {
    // Cleared also when the command throws; a flag left set would refuse every later press.
    const QScopedValueRollback running(commandRunning_, true);
    CommandHooks hooks;
    hooks.label = label;
    hooks.report = [this, &texts](const CommandResult& result) {
        ShowMessage(OutcomeText(texts, result.outcome), result.openError);
    };
    RunReplyCommand(link_, comPort_(), exchange, hooks);
}

void TDeletefrm::OKButtonClick() {
    if (commandRunning_)
        return;
    Memo1->clear();
    const std::optional<int> boardId = ChosenEntry(ComboBox4, IdRefusal());
    if (!boardId)
        return;
    // Cleared also when the command throws; a flag left set would refuse every later press.
    const QScopedValueRollback running(commandRunning_, true);
    // The button comes back after the outcome has been shown, also when the command ends with
    // an exception.
    struct EnableOnExit {
        QPushButton* button;
        ~EnableOnExit() { button->setEnabled(true); }
    } enableOnExit{OKButton};
    CommandHooks hooks;
    hooks.label = {"STATUS", *boardId};
    hooks.busy = [this] { OKButton->setEnabled(false); };
    hooks.report = [this](const CommandResult& result) {
        if (result.outcome == Outcome::Ok)
            AppendMemoLines(replies::StatusReportLines(result.reply, result.idText));
        else
            ShowMessage(OutcomeText(messages::kStatus, result.outcome), result.openError);
    };
    RunReplyCommand(link_, comPort_(), StatusExchange(*boardId), hooks);
}

void TDeletefrm::reject() {
    if (commandRunning_)
        return;
    QDialog::reject();
}

void TDeletefrm::Button1Click() {
    close();
}

void TDeletefrm::OKFrequencyClick() {
    // Its button stays enabled while the command pauses between attempts; a second press then
    // would open a second exchange on top of the first, so it is ignored.
    if (commandRunning_)
        return;
    const std::optional<int> boardId = ChosenEntry(ComboBox5, IdRefusal());
    if (!boardId)
        return;
    const std::optional<int> frequency = ChosenEntry(
        ComboBox6, QStringLiteral("\"%1\" is not a frequency of the list. Nothing was sent: "
                                  "choose the frequency from the list."));
    if (!frequency)
        return;
    RunRfCommand(messages::kRfFrequency, RfFrequencyExchange(*boardId, *frequency),
                 CommandLabel{"RF FREQUENCY", *boardId});
}

void TDeletefrm::CancelFrequencyClick() {
    close();
}

void TDeletefrm::OKsetRFpowerClick() {
    // The window stays live while a reply byte is awaited, so this button can be pressed again
    // before the answer is in.
    if (commandRunning_)
        return;
    const std::optional<int> boardId = ChosenEntry(ComboBox7, IdRefusal());
    if (!boardId)
        return;
    RunRfCommand(messages::kRfPower, RfPowerExchange(*boardId, TrackBar1->value()),
                 CommandLabel{"RF POWER", *boardId});
}

void TDeletefrm::CancelRFpowerClick() {
    close();
}

} // namespace cd
