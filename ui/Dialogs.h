#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace cd::ui {

// Every message box and modal of the tool goes through here, so a test can answer it without a
// window that waits for a click. The real boxes belong to MessageParent(); once the application
// is quitting, none is shown (a confirmation then answers No, a modal is not opened).
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A plain box captioned with the application title, one OK button. `detail`, when given, is
    // a smaller second line saying why (the system's reason a port did not open).
    virtual void message(const QString& text, const QString& detail = QString()) = 0;
    // The error kind with one Yes button; the answer carries no meaning. `detail`, when given,
    // is a smaller second line saying why (the system's reason a port did not open).
    virtual void errorYes(const QString& text, const QString& detail = QString()) = 0;
    // Yes / No; true for Yes.
    virtual bool confirm(const QString& text) = 0;
    // The application's standard exception report: error icon, the exception's message, OK.
    virtual void exceptionReport(const QString& text) = 0;
    // Shows `dialog` modally and returns its result code.
    virtual int showModal(QDialog& dialog) = 0;
};

// The executable's base name, the caption of every plain message box.
QString ApplicationTitle();

// The window a box raised now belongs to, so that it comes up in front of whatever the user
// sees: the modal window that is up, else the active window, else the main window. Null when
// no window is shown at all.
QWidget* MessageParent();

// True once the application has been told to quit: a box shown then would vanish at once.
bool ApplicationQuitting();

// A window that is up already is brought to the front instead of being opened a second time
// (a dialog may be running its own command); true when it was up.
bool RaiseIfShown(QWidget& window);

class QtDialogs final : public Dialogs {
public:
    void message(const QString& text, const QString& detail = QString()) override;
    void errorYes(const QString& text, const QString& detail = QString()) override;
    bool confirm(const QString& text) override;
    void exceptionReport(const QString& text) override;
    int showModal(QDialog& dialog) override;
};

} // namespace cd::ui
