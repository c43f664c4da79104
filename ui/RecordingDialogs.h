#pragma once

#include "Dialogs.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

namespace cd::ui {

// The dialogs seam for tests: records what the user would have seen and answers as told, so no
// window ever waits for a click.
class RecordingDialogs final : public Dialogs {
public:
    enum class Kind { Message, ErrorYes, Confirm, Exception, Modal };
    struct Shown {
        Kind kind;
        QString text; // the dialog's caption for a modal
        // The window the real box would have belonged to when it came up.
        QPointer<QWidget> parent = nullptr;
    };

    void message(const QString& text, const QString& detail = QString()) override {
        lastDetail = detail;
        record(Kind::Message, text);
    }
    void errorYes(const QString& text, const QString& detail = QString()) override {
        lastDetail = detail;
        record(Kind::ErrorYes, text);
    }
    bool confirm(const QString& text) override {
        record(Kind::Confirm, text);
        return confirmAnswer;
    }
    void exceptionReport(const QString& text) override { record(Kind::Exception, text); }
    int showModal(QDialog& dialog) override {
        record(Kind::Modal, dialog.windowTitle());
        return onModal ? onModal(dialog) : QDialog::Rejected;
    }

    // The texts of what came up of one kind, in order.
    std::vector<QString> texts(Kind kind) const {
        std::vector<QString> found;
        for (const Shown& one : shown)
            if (one.kind == kind)
                found.push_back(one.text);
        return found;
    }

    std::vector<Shown> shown;
    bool confirmAnswer = true;
    QString lastDetail; // the second line of the last box
    // Plays the user's part in a modal dialog; its result is the dialog's result.
    std::function<int(QDialog&)> onModal;
    // Runs as each box or modal comes up, e.g. to look at the port at that moment.
    std::function<void()> onShow;

private:
    void record(Kind kind, const QString& text) {
        shown.push_back({kind, text, MessageParent()});
        if (onShow)
            onShow();
    }
};

} // namespace cd::ui
