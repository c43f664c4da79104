#pragma once

#include <QString>

class QDialog;

namespace cd::ui {

// Every message box and modal of the tool goes through here, so a test can answer it without a
// window that waits for a click.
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

class QtDialogs final : public Dialogs {
public:
    void message(const QString& text, const QString& detail = QString()) override;
    void errorYes(const QString& text, const QString& detail = QString()) override;
    bool confirm(const QString& text) override;
    void exceptionReport(const QString& text) override;
    int showModal(QDialog& dialog) override;
};

} // namespace cd::ui
