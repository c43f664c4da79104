#pragma once

#include "Dialogs.h"

#include <QAbstractButton>

#include <exception>
#include <utility>

namespace cd::ui {

// Shows what escaped a handler and lets the tool go on. Qt must never see an exception: an
// exception leaving a slot would end the program.
void ReportException(Dialogs& dialogs, std::exception_ptr error) noexcept;

// Runs `handler` at an event-handler boundary; anything it throws is reported.
template <typename Handler> void Guarded(Dialogs& dialogs, Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ReportException(dialogs, std::current_exception());
    }
}

// A button's click runs `handler` on `form`, guarded.
template <typename Form, typename Handler>
void OnClick(Form* form, QAbstractButton* button, Dialogs& dialogs, Handler handler) {
    QObject::connect(button, &QAbstractButton::clicked, form, [form, &dialogs, handler] {
        Guarded(dialogs, [form, handler] { (form->*handler)(); });
    });
}

} // namespace cd::ui
