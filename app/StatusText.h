#pragma once

#include <QLabel>

namespace cd {

// A status bar message that takes the room left beside the fixed panes: a text too long for it
// (a long device name) is shortened in the middle with an ellipsis instead of cut off, and the
// whole text is the tooltip.
class StatusText final : public QLabel {
public:
    explicit StatusText(QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    const QString& FullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QString full_;
};

} // namespace cd
