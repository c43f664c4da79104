#pragma once

#include "ui/Dialogs.h"
#include "ui/ExceptionReport.h"

#include <QFrame>
#include <QPushButton>
#include <QRect>

#include <string_view>

class QLabel;
class QLineEdit;

// Building blocks shared by the settings dialog's panels.
namespace cd::setid {

// One of the serial layer's message texts, for a box.
inline QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFrame* PlacePanel(QWidget* parent, const char* name, QRect geometry, QFrame::Shadow shadow,
                   int lineWidth);
QPushButton* PlaceButton(QWidget* parent, const QString& caption, int left, int top, bool bold);
QLineEdit* PlacePasswordField(QWidget* parent, QRect geometry);
// Keeps a label's right edge clear of `right`.
void FitLabel(QLabel* label, int right);

} // namespace cd::setid
