#pragma once

#include <QPixmap>

// Pictures of our own, painted at run time: no image files to ship or to lose.
namespace cd::ui {

// A display board showing a count: the program and window icon.
QPixmap ProgramIcon(int width, int height);
// A serial connector: the COM-port dialog and its menu entry.
QPixmap PortIcon(int width, int height);
// Two stacked panels: the model-selection menu entry.
QPixmap ModelIcon(int width, int height);

} // namespace cd::ui
