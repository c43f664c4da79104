#include "Dialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace cd::ui {

QString ApplicationTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

namespace {

int Run(QMessageBox::Icon icon, const QString& caption, const QString& text,
        QMessageBox::StandardButtons buttons, const QString& detail = QString()) {
    QMessageBox box(icon, caption, text, buttons);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    return box.exec();
}

} // namespace

void QtDialogs::message(const QString& text, const QString& detail) {
    Run(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok, detail);
}

void QtDialogs::errorYes(const QString& text, const QString& detail) {
    Run(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Yes, detail);
}

bool QtDialogs::confirm(const QString& text) {
    return Run(QMessageBox::Question, ApplicationTitle(), text,
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtDialogs::exceptionReport(const QString& text) {
    Run(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
}

int QtDialogs::showModal(QDialog& dialog) {
    return dialog.exec();
}

} // namespace cd::ui
