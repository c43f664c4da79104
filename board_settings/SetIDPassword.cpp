// The access password panels of the settings dialog and the routines that read and write the
// stored value.
#include "SetIDLayout.h"
#include "uSetID.h"
#include "ui/FormLayout.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>

#include <exception>
#include <thread>

namespace cd {

namespace {

// A secret that is wiped however the handler ends.
struct Secret {
    // Holds the only copy this struct knows of; handlers pass it by reference to ReadReadable so
    // the stored value lands directly in a buffer that gets wiped.
    std::string text;
    Secret() = default;
    explicit Secret(std::string value) : text(std::move(value)) {}
    // Copying is deleted, which also rules out an implicit move: one object owns the text and
    // wipes it once.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // Runs on early returns and also when RunKeyDerivation rethrows through a handler.
    ~Secret() { password::Wipe(text); }
};

} // namespace

// The field keeps its text, so clearing it is a separate step. The result is UTF-8: the field's
// limit of 10 counts characters, and ten times "é" gives 20 bytes.
std::string TakeSecret(const QLineEdit* field) {
    QByteArray bytes = field->text().toUtf8();
    std::string secret(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Has to follow the construction of the result, which reads these same bytes.
    bytes.fill('\0');
    return secret;
}

QString TSetID::UnreadableStoreText(const std::string& error) {
    return QStringLiteral("The stored password cannot be read (%1). The protected settings stay "
                          "locked until it can.")
        .arg(QString::fromStdString(error));
}

// Only creates, places and connects the widgets. The constructor runs this before FormCreate,
// which gives all six fields their echo mode and length limit without testing for null, so each
// must exist by then.
void TSetID::BuildPasswordPanels() {
    setPasswordPanel =
        setid::PlacePanel(this, "setPasswordPanel", {22, 11, 265, 185}, QFrame::Sunken, 2);
    Label16 = ui::PlaceLabel(setPasswordPanel, QStringLiteral("Password:"), 50, 36, false);
    Edit2 = setid::PlacePasswordField(setPasswordPanel, {115, 31, 97, 21});
    Label18 = ui::PlaceLabel(setPasswordPanel, QStringLiteral("(Max 10 chars, Case sentitive)"), 88,
                             59, false);
    Label17 = ui::PlaceLabel(setPasswordPanel, QStringLiteral("Retype Password:"), 22, 87, false);
    Edit3 = setid::PlacePasswordField(setPasswordPanel, {117, 86, 97, 21});
    // 117 is the left edge of Edit3: the caption shrinks until it ends at 114 or less, or its font
    // is down to 9 pixels.
    setid::FitLabel(Label17, 117);
    OKsetpassword = setid::PlaceButton(setPasswordPanel, QStringLiteral("OK"), 45, 140, false);
    CancelsetPassword =
        setid::PlaceButton(setPasswordPanel, QStringLiteral("Cancel"), 160, 140, false);
    QWidget::setTabOrder(Edit2, Edit3);
    QWidget::setTabOrder(Edit3, OKsetpassword);
    QWidget::setTabOrder(OKsetpassword, CancelsetPassword);
    ui::OnClick(this, OKsetpassword, context_.dialogs, &TSetID::OKsetpasswordClick);
    ui::OnClick(this, CancelsetPassword, context_.dialogs, &TSetID::CancelsetPasswordClick);

    updatePasswordPanel =
        setid::PlacePanel(this, "updatePasswordPanel", {22, 10, 265, 194}, QFrame::Sunken, 1);
    Label19 = ui::PlaceLabel(updatePasswordPanel, QStringLiteral("Old Password:"), 28, 26, false);
    Edit4 = setid::PlacePasswordField(updatePasswordPanel, {136, 24, 105, 21});
    Label20 = ui::PlaceLabel(updatePasswordPanel, QStringLiteral("New Password:"), 26, 77, false);
    Edit5 = setid::PlacePasswordField(updatePasswordPanel, {136, 73, 105, 21});
    Label21 =
        ui::PlaceLabel(updatePasswordPanel, QStringLiteral("Retype New Password:"), 13, 112, false);
    Edit6 = setid::PlacePasswordField(updatePasswordPanel, {136, 108, 105, 21});
    setid::FitLabel(Label21, 136);
    OKupdatepassword =
        setid::PlaceButton(updatePasswordPanel, QStringLiteral("OK"), 38, 150, false);
    Cancelupdatepassword =
        setid::PlaceButton(updatePasswordPanel, QStringLiteral("Cancel"), 160, 148, false);
    QWidget::setTabOrder(Edit4, Edit5);
    QWidget::setTabOrder(Edit5, Edit6);
    QWidget::setTabOrder(Edit6, OKupdatepassword);
    QWidget::setTabOrder(OKupdatepassword, Cancelupdatepassword);
    ui::OnClick(this, OKupdatepassword, context_.dialogs, &TSetID::OKupdatepasswordClick);
    ui::OnClick(this, Cancelupdatepassword, context_.dialogs, &TSetID::CancelupdatepasswordClick);

    InputpasswordPanel =
        setid::PlacePanel(this, "InputpasswordPanel", {29, 12, 265, 193}, QFrame::Sunken, 1);
    Label22 = ui::PlaceLabel(InputpasswordPanel, QStringLiteral("Input Password:"), 29, 65, false);
    Edit7 = setid::PlacePasswordField(InputpasswordPanel, {128, 64, 89, 21});
    OKinputpassword = setid::PlaceButton(InputpasswordPanel, QStringLiteral("OK"), 40, 136, false);
    Cancelinputpassword =
        setid::PlaceButton(InputpasswordPanel, QStringLiteral("Cancel"), 160, 136, false);
    QWidget::setTabOrder(Edit7, OKinputpassword);
    QWidget::setTabOrder(OKinputpassword, Cancelinputpassword);
    // Success here keeps the dialog open and swaps in the requested panel, while the OK buttons of
    // the other two panels close it.
    ui::OnClick(this, OKinputpassword, context_.dialogs, &TSetID::OKinputpasswordClick);
    ui::OnClick(this, Cancelinputpassword, context_.dialogs, &TSetID::CancelinputpasswordClick);
}

// A missing value passes through with its own status; just a damaged record is turned into
// Unreadable, with an error that names its location for UnreadableStoreText.
MachineStore::ReadResult TSetID::ReadStoredPassword(const std::string& path) const {
    const MachineStore store(context_.machineStoreRoot);
    MachineStore::ReadResult read = store.Read(path, kPasswordValueName);
    // A damaged record is no password the user could type: it is treated as a store that
    // cannot be read, so the gate stays shut and no check runs on what it claims.
    if (read.status == MachineStore::ReadStatus::Ok && password::IsDamagedRecord(read.value)) {
        password::Wipe(read.value);
        read.status = MachineStore::ReadStatus::Unreadable;
        read.error = store.Location(path, kPasswordValueName) + ": the stored record is damaged";
    }
    return read;
}

bool TSetID::WriteStoredPassword(const std::string& path, const std::string& value,
                                 std::string& error) const {
    return MachineStore(context_.machineStoreRoot).Write(path, kPasswordValueName, value, error);
}

void TSetID::RunKeyDerivation(const std::function<void()>& work) {
    // A derivation at the iteration count of new records takes a good part of a second: the
    // window keeps painting meanwhile, and takes no input so no handler starts a second time.
    std::exception_ptr error;
    // Lives on this stack frame, like the error and the caller's work, and the worker uses all
    // three by reference. The join below keeps them alive long enough.
    QEventLoop loop;
    // Set before the nested loop starts, because that loop still delivers close requests;
    // closeEvent and reject turn them down while this is true.
    deriving_ = true;
    // Disabling the window takes the focus away; it comes back where it was.
    const QPointer<QWidget> focus = focusWidget();
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::thread worker([&work, &error, &loop] {
        try {
            work();
        } catch (...) {
            // An exception that left the thread function would end the program, so it is carried
            // over to the UI thread.
            error = std::current_exception();
        }
        // Queued, so the quit waits in the UI thread's event queue. If the work ends before exec
        // is entered, a direct call would be lost and the loop would never return.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The quit is posted just before the thread ends, so it may still be running here. Joining
    // also makes its results visible to this thread, and destroying an unjoined thread would end
    // the program.
    worker.join();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    // The pointer is null when nothing had the focus or the widget was destroyed meanwhile. The
    // window must be enabled again first, as a disabled widget cannot take the focus.
    if (focus)
        focus->setFocus();
    // Reset before the rethrow, so a failed derivation leaves a dialog that can be used and
    // closed.
    deriving_ = false;
    if (error)
        std::rethrow_exception(error);
}

void TSetID::RetypeIn(QLineEdit* field) {
    // The wrong entry stays, selected, so the next keys replace it.
    field->setFocus();
    field->selectAll();
}

// Damaged records do not get this far when the value comes from ReadReadable, so text that does
// not parse is compared directly on the UI thread.
bool TSetID::EntryMatches(const std::string& entry, const std::string& stored) {
    if (!password::ParseRecord(stored))
        return password::Matches(entry, stored); // empty or plain: nothing to derive
    bool match = false;
    // Capturing locals by reference works because the call returns only after the worker is
    // joined; if the derivation throws, no result is returned.
    RunKeyDerivation([&] { match = password::Matches(entry, stored); });
    return match;
}

std::string TSetID::StoredFormFor(const std::string& password) {
    std::string stored;
    RunKeyDerivation(
        [&] { stored = password::StoredFormOf(password, context_.newRecordIterations); });
    return stored;
}

// Compares, derives, then writes, so a mismatch costs no derivation and leaves the store
// untouched. The comparison is byte for byte; two empty fields count as equal and go on like any
// other text.
bool TSetID::StoreNewPassword(const QLineEdit* field, const QLineEdit* retyped,
                              const QString& mismatch) {
    const Secret first(TakeSecret(field));
    const Secret second(TakeSecret(retyped));
    if (first.text != second.text) {
        context_.dialogs.message(mismatch);
        return false;
    }
    const std::string stored = StoredFormFor(first.text);
    std::string error;
    if (WriteStoredPassword(kPasswordKeyPath, stored, error))
        return true;
    context_.dialogs.message(
        QStringLiteral("The password was NOT stored (%1). The old password still applies.")
            .arg(QString::fromStdString(error)));
    return false;
}

// A missing value counts as readable. On failure the caller's string is left unchanged.
bool TSetID::ReadReadable(std::string& value) {
    MachineStore::ReadResult read = ReadStoredPassword(kPasswordKeyPath);
    if (read.status == MachineStore::ReadStatus::Unreadable) {
        context_.dialogs.message(UnreadableStoreText(read.error));
        return false;
    }
    // Copied, then wiped: a moved-from short string keeps the characters in its own buffer.
    value = read.value;
    password::Wipe(read.value);
    return true;
}

// The two captions differ in their spacing, so they are not interchangeable. Callers must test the
// panel for null, which is what a number outside 0 to 2 yields.
TSetID::GuardedTarget TSetID::GuardedPanel(int requested) const {
    switch (requested) {
    case 0:
        return {IDPanel, QStringLiteral(" Set ID "), QStringLiteral("Set ID")};
    case 1:
        return {FrequencyPanel, QStringLiteral(" Set Wirelss Frequency"),
                QStringLiteral("Set Wirelss Frequency")};
    case 2:
        return {PowerPanel, QStringLiteral(" Set Wirelss Power"),
                QStringLiteral("Set Wirelss Power")};
    default:
        return {};
    }
}

// The store is read again at each click, so the entry is checked against what it holds now.
void TSetID::OKinputpasswordClick() {
    Secret stored;
    if (!ReadReadable(stored.text))
        return;
    const Secret entry(TakeSecret(Edit7));
    if (!EntryMatches(entry.text, stored.text)) {
        context_.dialogs.message(QStringLiteral("    Password Error    "));
        RetypeIn(Edit7);
        return;
    }
    // The dialog stays open after a match, so the clearing done on hiding would come too late for
    // this entry.
    Edit7->clear();
    // Calling an empty std::function throws, so an unset hook becomes -1, for which GuardedPanel
    // has no panel. The password panel then stays up with its field emptied.
    const GuardedTarget target =
        GuardedPanel(context_.requestedPanel ? context_.requestedPanel() : -1);
    if (target.panel)
        ShowPanel(target.panel, target.unlockedCaption);
}

void TSetID::CancelinputpasswordClick() {
    close();
}

void TSetID::OKsetpasswordClick() {
    if (!StoreNewPassword(Edit2, Edit3, QStringLiteral("--- Two Passwords are different! ---")))
        return;
    context_.dialogs.message(QStringLiteral("   Password Set OK   "));
    // Reached only after the write succeeded, so the main window never hears of a password that
    // was not stored. The hook is optional.
    if (context_.passwordSet)
        context_.passwordSet();
    close();
}

void TSetID::CancelsetPasswordClick() {
    close();
}

// The old password is proved before the new ones are compared. With a hashed record in the store,
// a successful update therefore runs two derivations, one to check and one to create.
void TSetID::OKupdatepasswordClick() {
    Secret stored;
    if (!ReadReadable(stored.text))
        return;
    const Secret old(TakeSecret(Edit4));
    if (!EntryMatches(old.text, stored.text)) {
        context_.dialogs.message(QStringLiteral("     Old Password Error    "));
        RetypeIn(Edit4);
        return;
    }
    // On a mismatch or a failed write the panel stays open with its fields as typed, and the next
    // click checks the old password again.
    if (!StoreNewPassword(Edit5, Edit6,
                          QStringLiteral(" Error: New Passwords Are Not Identical! ")))
        return;
    context_.dialogs.message(QStringLiteral(" -- Old Password has updated -- "));
    close();
}

void TSetID::CancelupdatepasswordClick() {
    close();
}

} // namespace cd
