#pragma once

class QKeyEvent;
class QWidget;

// The keyboard rules every form shares, as users know them from every desktop.
namespace cd::ui {

// A key that types a character into a field: printable text, no shortcut modifier. Navigation
// (Tab, arrows, Home/End), editing (Backspace, Delete) and shortcuts (Ctrl+A/C/V/X/Z) are not
// typing, also where the window system gives them a control character as text (Delete is 0x7F
// on X11, Ctrl+V 0x16).
bool IsTypedCharacter(const QKeyEvent& event);

// Enter on a focused push button of `form` presses it, as Space does; no button becomes a
// default button that Enter elsewhere would press. Check boxes and radio buttons keep Enter for
// the form. Call once the form's buttons exist.
void EnterPressesFocusedButton(QWidget* form);

} // namespace cd::ui
