// The bus console's status refresh of 256 boards on boardsim's 9600-baud line, against what the
// line itself needs (ten bits a byte: the 15-byte query and the 10-byte reply, 26.0 ms a board)
// and against a plain scan of the same boards with no window. The refresh may cost at most 1.1
// times the wire. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
//   build/<preset>/bin/bench_console_refresh [ROUNDS]
#include "BenchSupport.h"
#include "app/BusScanView.h"
#include "core/bus/Scan.h"
#include "core/port/PortDevice.h"
#include "tests/e2e/Process.h"
#include "ui/QtClock.h"
#include "ui/RecordingDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kBoards = 256;
constexpr double kWireMs = kBoards * (15 + 10) * 10 * 1000.0 / 9600;

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QApplication app(argc, argv);
    cd::test::Simulator sim(BOARDSIM_PATH, {"--baud", "9600", "--ids", "00-FF", "--quiet"});
    if (sim.tty().empty()) {
        std::fprintf(stderr, "boardsim did not start\n");
        return 1;
    }
    cd::PortDevice device;
    cd::ui::QtClock clock;
    cd::SerialLink link(device, clock, [&](int) { return sim.tty(); });
    cd::ui::RecordingDialogs dialogs;
    cd::BusScanView view(link, dialogs, [] { return 1; });
    view.show();
    view.IdsEdit->setText(QStringLiteral("00-FF"));
    view.StartClick();
    if (view.Table->rowCount() != kBoards) {
        std::fprintf(stderr, "the scan found %d boards, not %d\n", view.Table->rowCount(), kBoards);
        return 1;
    }
    std::vector<int> ids;
    for (int id = 0; id < kBoards; ++id)
        ids.push_back(id);

    double best = 0, plain = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        view.Rescan(ids, [] { return false; });
        const double refresh = MsSince(start);
        best = round == 0 ? refresh : std::min(best, refresh);

        cd::scan::Request request;
        request.ids = ids;
        request.windowMs = cd::scan::kDefaultWindowMs;
        start = std::chrono::steady_clock::now();
        const auto result = cd::scan::Run(link, request, {});
        const double scan = MsSince(start);
        plain = round == 0 ? scan : std::min(plain, scan);
        if (result.boards.size() != kBoards) {
            std::fprintf(stderr, "the plain scan found %zu boards\n", result.boards.size());
            return 1;
        }
    }
    std::printf("wire, 256 queries and replies at 9600 baud    %8.0f ms\n", kWireMs);
    std::printf("plain scan of the same boards, no window      %8.0f ms  %.2f x the wire\n", plain,
                plain / kWireMs);
    const bool ok = best <= 1.1 * kWireMs;
    std::printf("console status refresh of 256 boards (best)   %8.0f ms  %.2f x the wire  "
                "limit 1.10  %s\n",
                best, best / kWireMs, ok ? "ok" : "OVER");
    return ok ? 0 : 1;
}
