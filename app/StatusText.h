#pragma once

#include <QLabel>

namespace cd {

// A status bar message that takes the room left beside the fixed panes. A text too long for it
// keeps its lead and its trail whole (what happened, the reason) and shortens the part between
// (a long device name) in the middle with an ellipsis instead of cutting it off; the whole text
// is the tooltip.
class StatusText final : public QLabel {
public:
    explicit StatusText(QWidget* parent = nullptr);

    void SetFullText(const QString& lead, const QString& middle = QString(),
                     const QString& trail = QString());
    const QString& FullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QString full_;
    QString lead_;
    QString middle_;
    QString trail_;
};

} // namespace cd
