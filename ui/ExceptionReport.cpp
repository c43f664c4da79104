#include "ExceptionReport.h"

#include <stdexcept>

namespace cd::ui {

void ReportException(Dialogs& dialogs, std::exception_ptr error) noexcept {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    try {
        dialogs.exceptionReport(text);
    } catch (...) {
        // The report itself failed (out of memory): there is nobody left to tell.
    }
}

} // namespace cd::ui
