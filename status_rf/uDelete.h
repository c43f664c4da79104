#pragma once

#include "core/protocol/SerialLink.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace cd {

struct ReplyExchange;
struct CommandLabel;
namespace messages {
struct OutcomeTexts;
}

// The status and RF dialog: three panels on one spot, one shown per opening. It lives from
// start-up to the end, so its selections carry over from one opening to the next.
class TDeletefrm final : public QDialog {
public:
    TDeletefrm(SerialLink& link, ui::Dialogs& dialogs, std::function<int()> comPort,
               QWidget* parent = nullptr);

    QFrame* ShowStatusPanel = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* Button1 = nullptr;

    QFrame* SetRFPowerPanel = nullptr;
    QLabel* Label8 = nullptr;
    QComboBox* ComboBox7 = nullptr;
    QLabel* Label11 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QPushButton* OKsetRFpower = nullptr;
    QPushButton* CancelRFpower = nullptr;

    QFrame* SetFrequencyPanel = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* ComboBox5 = nullptr;
    QComboBox* ComboBox6 = nullptr;
    QPushButton* OKFrequency = nullptr;
    QPushButton* CancelFrequency = nullptr;

    void FormCreate();
    void HideAllPanels();
    // Sets `key` to 0: the status board ID is chosen from the list only.
    static void ComboBox4KeyPress(char16_t& key);

    void OKButtonClick();
    void Button1Click();
    void OKFrequencyClick();
    void CancelFrequencyClick();
    void OKsetRFpowerClick();
    void CancelRFpowerClick();

    // Cancel, Escape and the close box all end here. While a command holds the port the dialog
    // stays up, so the main window stays blocked and the command's message comes up over it.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildStatusPanel();
    void BuildFrequencyPanel();
    void BuildPowerPanel();
    // The entry the box stands for, selected; or a message saying why nothing is sent.
    std::optional<int> ChosenEntry(QComboBox* box, const QString& refusal);
    void AppendMemoLines(const std::vector<std::string>& lines);
    void ShowMessage(std::string_view text, const std::string& detail = {});
    // Sends an RF setting and shows its outcome in a message.
    void RunRfCommand(const messages::OutcomeTexts& texts, const ReplyExchange& exchange,
                      const CommandLabel& label);

    SerialLink& link_;
    ui::Dialogs& dialogs_;
    std::function<int()> comPort_;
    bool commandRunning_ = false;
};

} // namespace cd
