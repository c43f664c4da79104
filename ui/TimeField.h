#pragma once

#include "Dialogs.h"

#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cd::ui {

// An edit mask as the form library writes it, e.g. "!90:00:00;1; ": '9' an optional digit,
// '0' a required digit, anything else a literal that stays in the text; '!' keeps an omitted
// optional digit as a blank in front; the last field names the blank character.
struct EditMask {
    std::string places; // "90:00:00"
    char blank = ' ';

    static EditMask Parse(std::string_view mask);

    // The same places in Qt's input-mask language, where '9' and '0' mean the opposite.
    QString QtInputMask() const;
    // The text of an untouched field: literals in place, blanks elsewhere.
    std::string EmptyText() const;
    // The first required digit place that `text` leaves unfilled, if any.
    std::optional<int> FirstMissingDigit(std::string_view text) const;
};

// A masked edit for times of day. Its text is always the full fixed-width form with the blanks
// where they stand (" 9:05:07"), which QLineEdit::text() would squeeze out.
class TimeField final : public QLineEdit {
public:
    // What the user sees when leaving an edited field that lacks a required digit.
    static constexpr std::string_view kRefusal =
        "Invalid input value.  Use escape key to abandon changes";

    TimeField(std::string_view editMask, Dialogs& dialogs, QWidget* parent = nullptr);

    const EditMask& Mask() const { return mask_; }

    // The field's text, blanks kept; setting it is the program's doing, not an edit.
    QString EditText() const;
    void SetEditText(const QString& text);
    // Corrects the text in the middle of the user's edit (a key handler's doing): the caret and
    // selection stay, whether the field counts as edited stays, and Escape still goes back to
    // the text from before the edit.
    void CorrectEditText(const QString& text);

    // The caret (start of the selection) and the selection length.
    int SelStart() const;
    int SelLength() const;
    void SetSelStart(int position);
    void SetSelLength(int length);

    // Run after the field has handled the press or release itself.
    std::function<void()> OnKeyUp;
    std::function<void()> OnMouseDown;
    std::function<void()> OnMouseUp;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    EditMask mask_;
    Dialogs& dialogs_;
    QString abandonTo_; // what Escape goes back to
    bool refusing_ = false;
};

} // namespace cd::ui
