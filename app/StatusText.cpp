#include "StatusText.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>

namespace cd {

StatusText::StatusText(QWidget* parent) : QLabel(parent) {
    // The text follows the room, not the other way round: a long message must not widen the
    // window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

void StatusText::SetFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    setAccessibleDescription(text);
    Elide();
}

void StatusText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void StatusText::Elide() {
    const int room = contentsRect().width() - 2 * margin() - 2 * std::max(0, indent()) - 4;
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, room > 0 ? room : 0));
}

} // namespace cd
