#pragma once

#include "core/password/MachineStore.h"
#include "core/password/PasswordRecord.h"
#include "core/password/PasswordStore.h"
#include "core/protocol/SerialLink.h"
#include "ui/Dialogs.h"
#include "ui/TimeField.h"

#include <QDialog>
#include <QLineEdit>

#include <functional>
#include <string>

class QComboBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace cd {

// What the settings dialog needs from the program around it.
struct SetIDContext {
    SerialLink& link;
    std::function<int()> comPort; // read at the start of every command
    ui::Dialogs& dialogs;
    std::string machineStoreRoot = MachineStore::kDefaultRoot;
    // The main window's RequestedPanel: 0 board ID, 1 module frequency, 2 module power.
    std::function<int()> requestedPanel;
    // A password was stored from the set panel: the main menu offers "update" from now on.
    std::function<void()> passwordSet;
    // Iterations of records written from now on; older records keep their own.
    unsigned newRecordIterations = password::kNewRecordIterations;
};

// The board settings dialog: seven panels on one spot, one visible at a time.
class TSetID final : public QDialog {
public:
    explicit TSetID(SetIDContext context, QWidget* parent = nullptr);
    ~TSetID() override;

    // Board ID assignment.
    QFrame* IDPanel = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* OK = nullptr;
    QPushButton* Cancel = nullptr;

    // Date and time.
    QFrame* ClockPanel = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QDateEdit* DateTimePicker1 = nullptr;
    QLabel* Label3 = nullptr;
    ui::TimeField* MaskEdit1 = nullptr;
    QPushButton* DateTimeOK = nullptr;
    QPushButton* DateTimeCancel = nullptr;

    // Access password.
    QFrame* setPasswordPanel = nullptr;
    QLabel* Label16 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label17 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* OKsetpassword = nullptr;
    QPushButton* CancelsetPassword = nullptr;

    QFrame* updatePasswordPanel = nullptr;
    QLabel* Label19 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLabel* Label20 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLabel* Label21 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QPushButton* OKupdatepassword = nullptr;
    QPushButton* Cancelupdatepassword = nullptr;

    QFrame* InputpasswordPanel = nullptr;
    QLabel* Label22 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QPushButton* OKinputpassword = nullptr;
    QPushButton* Cancelinputpassword = nullptr;

    // Wireless module.
    QFrame* FrequencyPanel = nullptr;
    QLabel* Label26 = nullptr;
    QComboBox* ComboBox11 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;

    QFrame* PowerPanel = nullptr;
    QLabel* Label23 = nullptr;
    QLabel* Label24 = nullptr;
    QLabel* Label25 = nullptr;
    QSlider* TrackBar2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    QTimer* Timer1 = nullptr;

    QString HourText;
    QString MinuteText;
    QString SecondText;
    int TimeSelStart = 0;
    int TimeSelLength = 0;

    void HideAllPanels();
    // How every entry opens the dialog: only `panel` shown, under `caption`.
    void ShowPanel(QFrame* panel, const QString& caption);

    // A panel behind the password gate, with its caption when the gate lets the user straight
    // in and when a correct password does.
    struct GuardedTarget {
        QFrame* panel = nullptr;
        QString openCaption;
        QString unlockedCaption;
    };
    // By RequestedPanel: 0 board ID, 1 module frequency, 2 module power; no panel otherwise.
    GuardedTarget GuardedPanel(int requested) const;
    void FormCreate();
    void FormActivate();
    // The control that gets the focus when the dialog next shows.
    void SetActiveControl(QWidget* control) { activeControl_ = control; }

    void OKClick();
    void CancelClick();

    void DateTimeOKClick();
    void DateTimeCancelClick();
    void MaskEdit1KeyUp();
    void MaskEdit1MouseDown();
    void MaskEdit1MouseUp();
    void Timer1Timer();

    // The machine-wide value; Missing reads as no password. Unreadable (a damaged record too) is
    // not: the gate stays shut.
    MachineStore::ReadResult ReadStoredPassword(const std::string& path) const;
    // False with `error` set when the value could not be stored.
    bool WriteStoredPassword(const std::string& path, const std::string& value,
                             std::string& error) const;

    void OKinputpasswordClick();
    void CancelinputpasswordClick();
    void OKsetpasswordClick();
    void CancelsetPasswordClick();
    void OKupdatepasswordClick();
    void CancelupdatepasswordClick();

    void Button3Click();
    void Button4Click();
    void Button1Click();
    void Button2Click();

    // The text shown when the store holds something the tool cannot read.
    static QString UnreadableStoreText(const std::string& error);

    // Every Cancel button and the close box end here. While a command holds the port the dialog
    // stays up, so the main window stays blocked and the command's message comes up over it.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildIdPanel();
    void BuildClockPanel();
    void BuildPasswordPanels();
    void BuildModulePanels();
    void ClearPasswordFields();

    // Runs `work` (a key derivation) off the UI thread; the window keeps painting but takes no
    // input until it is done. Rethrows what `work` threw.
    void RunKeyDerivation(const std::function<void()>& work);
    // A wrong password was entered in `field`: the user types it again there.
    void RetypeIn(QLineEdit* field);
    // Does the entry match the stored value? Derives on a worker thread.
    bool EntryMatches(const std::string& entry, const std::string& stored);
    // The stored form of a new password, made on a worker thread.
    std::string StoredFormFor(const std::string& password);
    // Stores the text of `field` when `retyped` holds the same, else shows `mismatch`. False, with
    // the user told why, when nothing was stored.
    bool StoreNewPassword(const QLineEdit* field, const QLineEdit* retyped,
                          const QString& mismatch);
    // Reads the store; an unreadable one is reported and yields false.
    bool ReadReadable(std::string& value);

    void SendModuleCommand(QPushButton* button, const std::function<std::string()>& command,
                           bool frequency);

    SetIDContext context_;
    QWidget* activeControl_ = nullptr;
    bool deriving_ = false;
    bool commandRunning_ = false;
};

// A secret taken out of an entry field as 8-bit text; the caller wipes it after use.
std::string TakeSecret(const QLineEdit* field);

// The key-up clamps of the settings dialog's time field, applied in order; returns the text they
// leave. Only this field has them: the main window's clock takes any digits its mask admits.
QString ClampTimeText(QString text);

} // namespace cd
