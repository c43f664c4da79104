#pragma once

#include <QColor>

class QComboBox;
class QFrame;
class QGroupBox;
class QWidget;

namespace cd {

// A panel's font colour reaches its buttons (and, where it says so, its list); labels keep the
// window text colour.
void SetPanelColour(QGroupBox* box, const QColor& colour);

// Gives `widget` the window text colours of its own, whatever its panel's colour.
void KeepWindowText(QWidget* widget);

// A pick-only drop-down list, 145 x 21, at `left`, `top`.
QComboBox* PlaceDropDownList(QWidget* parent, int left, int top);

// The sunken line that parts a panel's setting from its running commands.
QFrame* PlaceBevel(QWidget* parent);

} // namespace cd
