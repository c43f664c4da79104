#include "view_host.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace boardsim::view {

namespace {

int milliseconds_until(Millis due) {
    return static_cast<int>(std::clamp<Millis::rep>((due - PtyHost::now()).count(), 0, INT_MAX));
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

} // namespace boardsim::view
