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

void StatusText::SetFullText(const QString& lead, const QString& tail) {
    lead_ = lead;
    tail_ = tail;
    full_ = lead + tail;
    setToolTip(full_);
    setAccessibleDescription(full_);
    Elide();
}

void StatusText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void StatusText::Elide() {
    const int room = contentsRect().width() - 2 * margin() - 2 * std::max(0, indent()) - 4;
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(full_) <= room) {
        setText(full_);
        return;
    }
    const int tailRoom = room - metrics.horizontalAdvance(lead_);
    if (!tail_.isEmpty() && tailRoom >= metrics.horizontalAdvance(QStringLiteral("/dev/…0"))) {
        setText(lead_ + metrics.elidedText(tail_, Qt::ElideMiddle, tailRoom));
        return;
    }
    setText(metrics.elidedText(full_, Qt::ElideRight, room > 0 ? room : 0));
}

} // namespace cd
