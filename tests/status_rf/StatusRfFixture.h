#pragma once

#include "status_rf/uDelete.h"
#include "tests/app/AppFixture.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QSlider>

#include <functional>
#include <ostream>

// Readable texts in failure output.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace cd::test {

// The whole tool with the status and RF dialog reached through its menu entries.
class StatusRfFixture : public AppFixture {
protected:
    void SetUp() override {
        writeIni("[SELECT]\nshowwindow=0\n");
        start();
    }

    TDeletefrm* dlg() { return forms.Deletefrm.get(); }

    // Opens the dialog with `entry` and plays the user's part while it is up.
    void open(void (TForm1::*entry)(), const std::function<void()>& user) {
        dialogs.onModal = [this, user](QDialog& dialog) {
            EXPECT_EQ(&dialog, dlg());
            dialog.show();
            if (user)
                user();
            dialog.hide();
            return dialog.result();
        };
        (form()->*entry)();
        dialogs.onModal = nullptr;
    }

    // Opens the dialog on `entry` and presses `button` once.
    void press(void (TForm1::*entry)(), QPushButton* button) {
        open(entry, [this, button] { click(button); });
    }

    // The texts of the message boxes shown so far.
    std::vector<QString> messages() const {
        return dialogs.texts(ui::RecordingDialogs::Kind::Message);
    }

    // Forgets what the rows of a table before this one sent, were answered and were shown.
    void forgetRecords() {
        device.frames.clear();
        device.incoming.clear();
        device.opens = device.closes = 0;
        dialogs.shown.clear();
        clock.waits.clear();
    }

    // Replies by frame index; frames beyond the list get no answer.
    void replies(std::vector<std::string> answers) {
        device.respond = [answers = std::move(answers)](int index, const std::string&) {
            return index < static_cast<int>(answers.size())
                       ? answers[static_cast<std::size_t>(index)]
                       : std::string();
        };
    }
};

} // namespace cd::test
