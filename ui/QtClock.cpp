#include "QtClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace cd::ui {

std::uint64_t QtClock::nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void QtClock::waitProcessingEvents(int ms) {
    const std::uint64_t end = nowMs() + static_cast<std::uint64_t>(ms > 0 ? ms : 0);
    // A timer may fire a little early; loop until the full time has really passed.
    for (std::uint64_t now = nowMs(); now < end; now = nowMs()) {
        QEventLoop loop;
        QTimer timer;
        bool fired = false;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop, &fired] {
            fired = true;
            loop.quit();
        });
        timer.start(static_cast<int>(end - now));
        loop.exec();
        // Once the application has been told to quit, a local loop returns at once without
        // waiting, and would return at once again on every turn of this one. The rest of the
        // wait then handles events one pass at a time, each pass sleeping until an event or the
        // timer comes.
        while (!fired && timer.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void QtClock::processPendingEvents() {
    QCoreApplication::processEvents();
}

} // namespace cd::ui
