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
    // A device name is the user's own text: never markup.
    setTextFormat(Qt::PlainText);
}

void StatusText::SetFullText(const QString& lead, const QString& middle, const QString& trail) {
    lead_ = lead;
    middle_ = middle;
    trail_ = trail;
    full_ = lead + middle + trail;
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
    const QString ellipsis(QChar(0x2026));
    const int middleRoom =
        room - metrics.horizontalAdvance(lead_) - metrics.horizontalAdvance(trail_);
    if (!middle_.isEmpty() && middleRoom >= metrics.horizontalAdvance(ellipsis)) {
        // Qt gives up on a text that cannot keep a letter beside the ellipsis: the ellipsis
        // alone then stands for the name.
        QString shortened = metrics.elidedText(middle_, Qt::ElideMiddle, middleRoom);
        if (shortened.isEmpty())
            shortened = ellipsis;
        setText(lead_ + shortened + trail_);
        return;
    }
    setText(metrics.elidedText(full_, Qt::ElideRight, room > 0 ? room : 0));
}

} // namespace cd
