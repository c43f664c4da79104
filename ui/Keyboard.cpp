/*
 * Tells typed characters from shortcuts, and lets Enter click the focused button. One filter,
 * owned by the form, serves the QPushButtons found when EnterPressesFocusedButton() runs; buttons
 * added later need another call.
 */
#include "Keyboard.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace cd::ui {

bool IsTypedCharacter(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isPrint())
            return false;
    // Ctrl or Alt alone make a shortcut; both together are AltGr on some systems, which types.
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    const bool alt = mods.testFlag(Qt::AltModifier);
    return !mods.testFlag(Qt::MetaModifier) && ctrl == alt;
}

namespace {

class EnterPresses final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Keypad Enter carries KeypadModifier, which is therefore ignored; Ctrl+Enter and the like
        // pass through.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // Valid because the filter is installed on QPushButtons only.
        auto* button = static_cast<QAbstractButton*>(watched);
        // A held key presses once: one Enter, one command.
        if (!key->isAutoRepeat() && button->isEnabled() && button->isVisible())
            button->click();
        // Swallowed even when nothing was clicked, so a held Enter does not travel on to the
        // dialog.
        return true;
    }
};

} // namespace

void EnterPressesFocusedButton(QWidget* form) {
    auto* filter = new EnterPresses(form);
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        // Otherwise a QDialog could pick a default button for Enter itself.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(filter);
    }
}

} // namespace cd::ui
