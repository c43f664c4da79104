// The desktop tool's side of a waiting command: a status query to a silent board through the
// event-pumping clock, with a 20 ms timer standing in for the window. Reports the wall time, the
// CPU time the process used meanwhile, and the longest the event loop went without a turn.
//   QT_QPA_PLATFORM=offscreen build/<preset>/bin/bench_gui_wait

#include "BenchSupport.h"
#include "core/port/SerialDevicePosix.h"
#include "core/protocol/Commands.h"
#include "core/protocol/SerialLink.h"
#include "ui/QtClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);

    const cd::bench::Pty silentBoard; // nobody ever answers

    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    int ticks = 0;
    QTimer window;
    QObject::connect(&window, &QTimer::timeout, &window, [&] {
        longestGapMs = std::max(longestGapMs, sinceTick.restart());
        ++ticks;
    });

    cd::PosixSerialDevice device;
    cd::ui::QtClock clock;
    cd::SerialLink link(device, clock, [&](int) { return silentBoard.slave; });

    QTimer::singleShot(0, &app, [&] {
        window.start(20);
        sinceTick.start();
        const double cpu0 = cd::bench::CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        const cd::CommandResult result = cd::RunReplyCommand(link, 1, cd::StatusExchange(5), {});
        const double cpu = cd::bench::CpuSeconds() - cpu0;
        std::printf("status query, silent board, desktop clock: %d attempts, wall %.3f s, "
                    "cpu %.4f s (limit 0.1 s) %s\n",
                    result.attempts, static_cast<double>(wall.elapsed()) / 1000.0, cpu,
                    cpu < 0.1 ? "ok" : "TOO MUCH");
        std::printf("20 ms window timer: %d turns, longest gap %lld ms (limit 100 ms) %s\n", ticks,
                    static_cast<long long>(longestGapMs), longestGapMs <= 100 ? "ok" : "FROZEN");
        QApplication::quit();
    });
    return QApplication::exec();
}
