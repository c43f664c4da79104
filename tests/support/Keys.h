#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>

namespace cd::test {

// A key as the X11 window system hands it to the tool, its text included: Delete carries 0x7F,
// Ctrl+V 0x16, Enter a carriage return. Offscreen, QTest would send most of these without text.
struct Key {
    Qt::Key code;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::string name;
};

inline void PrintTo(const Key& key, std::ostream* os) {
    *os << key.name;
}

namespace keys {
inline const Key Tab{Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), "Tab"};
inline const Key Backtab{Qt::Key_Backtab, Qt::ShiftModifier, QStringLiteral("\t"), "Shift+Tab"};
inline const Key Enter{Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), "Enter"};
inline const Key KeypadEnter{Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"),
                             "keypad Enter"};
inline const Key Space{Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), "Space"};
inline const Key Escape{Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), "Escape"};
inline const Key Delete{Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"), "Delete"};
inline const Key Backspace{Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), "Backspace"};
inline const Key Left{Qt::Key_Left, Qt::NoModifier, QString(), "Left"};
inline const Key Right{Qt::Key_Right, Qt::NoModifier, QString(), "Right"};
inline const Key Up{Qt::Key_Up, Qt::NoModifier, QString(), "Up"};
inline const Key Down{Qt::Key_Down, Qt::NoModifier, QString(), "Down"};
inline const Key Alt_Down{Qt::Key_Down, Qt::AltModifier, QString(), "Alt+Down"};
inline const Key Home{Qt::Key_Home, Qt::NoModifier, QString(), "Home"};
inline const Key End{Qt::Key_End, Qt::NoModifier, QString(), "End"};
inline const Key CtrlA{Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), "Ctrl+A"};
inline const Key CtrlC{Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), "Ctrl+C"};
inline const Key CtrlV{Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"), "Ctrl+V"};
inline const Key CtrlX{Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"), "Ctrl+X"};
inline const Key CtrlZ{Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"), "Ctrl+Z"};
inline const Key ShiftInsert{Qt::Key_Insert, Qt::ShiftModifier, QString(), "Shift+Insert"};
} // namespace keys

// A printable character key, as typed.
inline Key Char(char c) {
    const QChar typed = QChar::fromLatin1(c);
    return {static_cast<Qt::Key>(typed.toUpper().unicode()), Qt::NoModifier, QString(typed),
            std::string(1, c)};
}

// A letter with Alt, as an access key is pressed.
inline Key AltKey(char c) {
    const QChar typed = QChar::fromLatin1(c);
    return {static_cast<Qt::Key>(typed.toUpper().unicode()), Qt::AltModifier, QString(typed),
            std::string("Alt+") + c};
}

// Makes `window` the active window, as a click on it would, so its controls get the keyboard.
inline void Activate(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Presses and releases `key` where the keyboard is: the focused widget of the active window,
// through the application's event filters, as the window system delivers it.
inline void Press(const Key& key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "nothing has the keyboard for " << key.name;
    QTest::sendKeyEvent(QTest::Press, target, key.code, key.text, key.modifiers);
    // The press may have moved the focus (Tab) or closed the window (Escape).
    if (QWidget* now = QApplication::focusWidget())
        QTest::sendKeyEvent(QTest::Release, now, key.code, key.text, key.modifiers);
}

inline void Press(std::initializer_list<Key> sequence) {
    for (const Key& key : sequence)
        Press(key);
}

} // namespace cd::test
