#include "Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QTimer>

namespace cd::ui {

QString ApplicationTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QWidget* MessageParent() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && qobject_cast<QMainWindow*>(window))
            return window;
    return nullptr;
}

bool ApplicationQuitting() {
    // Qt does not say so directly. Once told to quit, a local loop returns at once, before it
    // handles anything; otherwise this one handles what is pending and ends on its own timer.
    QEventLoop probe;
    bool ended = false;
    QTimer::singleShot(0, &probe, [&probe, &ended] {
        ended = true;
        probe.quit();
    });
    probe.exec(QEventLoop::ExcludeUserInputEvents);
    return !ended;
}

bool RaiseIfShown(QWidget& window) {
    if (!window.isVisible())
        return false;
    window.raise();
    window.activateWindow();
    return true;
}

namespace {

// A box sizes itself to its text alone; a short text leaves the window manager too little title
// bar for the caption, which it then cuts to "count... isplay". The title bar's buttons and
// margins are not Qt's to measure, so room for a few of them is kept beside the caption.
void KeepCaptionWhole(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    const int titleBarButtons = 4 * metrics.height() * 2;
    const int width = metrics.horizontalAdvance(caption) * 5 / 4 + titleBarButtons;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

int Run(QMessageBox::Icon icon, const QString& caption, const QString& text,
        QMessageBox::StandardButtons buttons, const QString& detail = QString()) {
    if (ApplicationQuitting())
        return QMessageBox::NoButton;
    // On the heap and watched: the window it belongs to may go while it is up, and takes it
    // along.
    const QPointer<QMessageBox> box =
        new QMessageBox(icon, caption, text, buttons, MessageParent());
    if (!detail.isEmpty())
        box->setInformativeText(detail);
    KeepCaptionWhole(*box, caption);
    const int answer = box->exec();
    delete box.data();
    return answer;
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
    // Opening a dialog that is up (its own command waiting) would run its modal loop inside
    // itself: it is only brought to the front.
    if (RaiseIfShown(dialog) || ApplicationQuitting())
        return QDialog::Rejected;
    return dialog.exec();
}

} // namespace cd::ui
