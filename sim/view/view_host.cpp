#include "view_host.hpp"

#include "run_view.hpp"

#include <QApplication>

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace boardsim::view {

namespace {

int milliseconds_until(Millis due) {
    return static_cast<int>(std::clamp<Millis::rep>((due - PtyHost::now()).count(), 0, INT_MAX));
}

// Rounded up: a timer that fires before the byte is due would find nothing to do and start
// again at zero, over and over.
int milliseconds_until(Nanos due) {
    const auto left = std::chrono::ceil<Millis>(due - PtyHost::clock());
    return static_cast<int>(std::clamp<Millis::rep>(left.count(), 0, INT_MAX));
}

} // namespace

ViewHost::ViewHost(PtyHost& host)
    : host_(host), window_(std::make_unique<BoardsWindow>(host.path())),
      reader_(host.master_fd(), QSocketNotifier::Read),
      writer_(host.master_fd(), QSocketNotifier::Write) {
    writer_.setEnabled(false);
    connect(&reader_, &QSocketNotifier::activated, this, [this] {
        if (const int rc = host_.read_pty(); rc != 0) {
            finish(rc);
            return;
        }
        pump();
    });
    connect(&writer_, &QSocketNotifier::activated, this, [this] { pump(); });
    if (host.signal_fd() >= 0) {
        signals_ = std::make_unique<QSocketNotifier>(host.signal_fd(), QSocketNotifier::Read);
        connect(signals_.get(), &QSocketNotifier::activated, this, [this] {
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t got = ::read(host_.signal_fd(), &info, sizeof info);
            finish(0);
        });
    }
    for (QTimer* timer : {&deadline_, &second_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] { pump(); });
    }
    window_->on_close = [this] { finish(0); };
    pump();
}

ViewHost::~ViewHost() = default;

void ViewHost::pump() {
    if (exit_code_) {
        return;
    }
    if (const int rc = host_.service(); rc != 0) {
        finish(rc);
        return;
    }
    Bus& bus = host_.bus();
    window_->refresh(bus, bus.take_reached());
    writer_.setEnabled(host_.wants_write());
    reader_.setEnabled(host_.wants_read());
    // Each timer runs only while it has something due: with nothing ticking and nothing
    // pending, the process sleeps in the event loop.
    if (const auto due = host_.next_deadline()) {
        deadline_.start(milliseconds_until(*due));
    } else {
        deadline_.stop();
    }
    if (const auto due = bus.next_second()) {
        second_.start(milliseconds_until(*due));
    } else {
        second_.stop();
    }
}

void ViewHost::finish(int code) {
    if (exit_code_) {
        return;
    }
    exit_code_ = code;
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    if (signals_) {
        signals_->setEnabled(false);
    }
    deadline_.stop();
    second_.stop();
    host_.finish();
    window_->hide();
    if (on_finished) {
        on_finished(code);
    }
}

int run_view_host(const Options& options, int& argc, char** argv) {
    // Without a display the GUI library would abort the process; say why instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs(
            "boardsim: --view needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
            stderr);
        return 1;
    }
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
