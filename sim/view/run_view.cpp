#include "run_view.hpp"

#include "view_host.hpp"

#include <QApplication>

namespace boardsim::view {

int run_view_host(const Options& options, int& argc, char** argv) {
    PtyHost host(options);
    // Before the application object: the GUI library starts threads of its own, and a stop
    // signal must not land in one of them and end the process with the link left behind.
    if (const int rc = host.take_stop_signals(); rc != 0) {
        return rc;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("boardsim"));
    if (const int rc = host.open(); rc != 0) {
        return rc;
    }
    ViewHost view(host);
    if (const auto code = view.exit_code()) {
        return *code;
    }
    view.on_finished = [](int code) { QCoreApplication::exit(code); };
    view.window().show();
    return QApplication::exec();
}

} // namespace boardsim::view
