#include "ui/Dialogs.h"
#include "ui/ExceptionReport.h"
#include "ui/QtClock.h"
#include "ui/RecordingDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <stdexcept>

namespace cd::ui {
namespace {

// Waits for the real box to come up, hands it to `inspect`, then closes it with its first
// button, so the test never hangs on it.
void WhenBoxShows(std::function<void(QMessageBox&)> inspect) {
    QTimer::singleShot(0, qApp, [inspect = std::move(inspect)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no message box";
            return;
        }
        inspect(*box);
        box->buttons().front()->click();
    });
}

TEST(QtDialogsTest, ErrorDialogHasOneYesButton) {
    WhenBoxShows([](QMessageBox& box) {
        EXPECT_EQ(box.text(), QStringLiteral(" Open Com Error "));
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Error"));
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        ASSERT_EQ(box.buttons().size(), 1);
        EXPECT_EQ(box.standardButton(box.buttons().front()), QMessageBox::Yes);
    });
    QtDialogs().errorYes(QStringLiteral(" Open Com Error "));
}

TEST(QtDialogsTest, PlainBoxAndExceptionReportCarryTheApplicationTitleAndOk) {
    EXPECT_EQ(ApplicationTitle(), QStringLiteral("ui_tests"));
    for (const bool exception : {false, true}) {
        WhenBoxShows([exception](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), QStringLiteral("ui_tests"));
            EXPECT_EQ(box.text(), QStringLiteral("   Setting OK   "));
            EXPECT_EQ(box.icon(), exception ? QMessageBox::Critical : QMessageBox::NoIcon);
            ASSERT_EQ(box.buttons().size(), 1);
            EXPECT_EQ(box.standardButton(box.buttons().front()), QMessageBox::Ok);
        });
        if (exception)
            QtDialogs().exceptionReport(QStringLiteral("   Setting OK   "));
        else
            QtDialogs().message(QStringLiteral("   Setting OK   "));
    }
}

TEST(ExceptionReportTest, WhatEscapesAHandlerIsReportedAndStopsThere) {
    RecordingDialogs dialogs;
    bool after = false;
    Guarded(dialogs, [&] {
        throw std::runtime_error("'1.5' is not a valid integer value.");
        after = true;
    });
    Guarded(dialogs, [] { throw 42; });
    Guarded(dialogs, [] {});
    EXPECT_FALSE(after);
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, RecordingDialogs::Kind::Exception);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("'1.5' is not a valid integer value."));
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("Unknown error"));
}

double CpuMs() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

TEST(QtClockTest, WaitLastsItsTimeKeepsEventsFlowingAndDoesNotSpin) {
    QtClock clock;
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&ticks] { ++ticks; });
    ticker.start();

    const double cpuBefore = CpuMs();
    const std::uint64_t start = clock.nowMs();
    clock.waitProcessingEvents(300);
    const std::uint64_t elapsed = clock.nowMs() - start;
    const double cpu = CpuMs() - cpuBefore;

    EXPECT_GE(elapsed, 300u);
    EXPECT_LE(elapsed, 320u);
    EXPECT_GE(ticks, 10); // the loop ran meanwhile
    EXPECT_LT(cpu, 60.0) << "the wait spins";
    EXPECT_EQ(clock.readSliceMs(), 50);
}

} // namespace
} // namespace cd::ui
