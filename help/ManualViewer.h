#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace cd {

// The manual in a plain window of the tool, for desktops without a viewer for text files:
// read-only, selectable, searchable (Ctrl+F, then Enter or F3 for the next match), closed with
// Escape. It lives while it is open.
class ManualViewer final : public QDialog {
public:
    ManualViewer(const QString& title, const QString& text, QWidget* parent = nullptr);

    QPlainTextEdit* Text = nullptr;
    QLineEdit* FindField = nullptr;
    QLabel* FindStatus = nullptr;

    // Selects the next match of the find field's text after the cursor, from the top again at
    // the end. False when the text holds none.
    bool FindNext();
};

} // namespace cd
