#include "ui/Dialogs.h"
#include "ui/ExceptionReport.h"
#include "ui/QtClock.h"
#include "ui/RecordingDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cd::ui {
namespace {

// Waits for the real box to come up, hands it to `inspect`, then closes it with its first
// button, so the test never hangs on it. The box may handle pending events before it shows, so
// this looks again on every turn of the loop until one is up (or fails after a while).
void WhenBoxShows(std::function<void(QMessageBox&)> inspect) {
    // The timer must outlive this function, which returns before the box opens. It therefore lives
    // on the heap and deletes itself when done.
    auto* poll = new QTimer(qApp);
    // The lambda is not mutable, so it counts through a shared pointer.
    auto turns = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, turns, inspect = std::move(inspect)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            // With a timer of 1 ms this gives up after half a second or a little more.
            if (++*turns > 500) {
                ADD_FAILURE() << "no message box";
                poll->deleteLater();
                poll->stop();
            }
            return;
        }
        // Stopped before `inspect` runs, so that no later timeout can handle the same box twice.
        poll->stop();
        poll->deleteLater();
        inspect(*box);
        // An ASSERT that fails in `inspect` returns from that lambda only, so the box is still
        // closed.
        box->buttons().front()->click();
    });
    poll->start(1);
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
    // Both boxes have the same title, text and button; only the icon tells them apart.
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

// A short text must not leave the window manager a title bar too narrow for the caption: the
// box leaves room beside the caption for the title bar's own buttons.
TEST(QtDialogsTest, ShortBoxKeepsRoomForItsCaption) {
    int width = 0;
    int caption = 0;
    WhenBoxShows([&](QMessageBox& box) {
        width = box.width();
        caption = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                      .horizontalAdvance(box.windowTitle());
    });
    QtDialogs().message(QStringLiteral("OK."));
    ASSERT_GT(caption, 0);
    // The icon, three buttons and the margins of a common title bar: some 24 px each.
    EXPECT_GE(width, caption + 4 * 24) << "caption " << caption;
}

TEST(ExceptionReportTest, WhatEscapesAHandlerIsReportedAndStopsThere) {
    RecordingDialogs dialogs;
    bool after = false;
    Guarded(dialogs, [&] {
        // The throw leaves the lambda at once, so `after` can turn true only if the guard somehow
        // resumed it.
        throw std::runtime_error("'1.5' is not a valid integer value.");
        after = true;
    });
    // An int carries no message, so the report falls back to a fixed text.
    Guarded(dialogs, [] { throw 42; });
    Guarded(dialogs, [] {});
    EXPECT_FALSE(after);
    // Three guarded calls give two reports, as the one that throws nothing adds none.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, RecordingDialogs::Kind::Exception);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("'1.5' is not a valid integer value."));
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("Unknown error"));
}

// The process's CPU time. Windows' clock() counts wall time since the start, so there the system
// is asked for the time the process ran.
double CpuMs() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10'000.0; // 100 ns ticks
#else
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

struct WaitSeen {
    std::uint64_t elapsedMs;
    int ticks;    // of a 20 ms timer running beside the wait
    double cpuMs; // the process's CPU time meanwhile
};

// The ticker can fire only if the wait handles events, so its count shows whether the loop kept
// running.
WaitSeen WaitOfTheRealClock(QtClock& clock, int ms) {
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&ticks] { ++ticks; });
    ticker.start();

    const double cpuBefore = CpuMs();
    const std::uint64_t start = clock.nowMs();
    clock.waitProcessingEvents(ms);
    // The values in braces are evaluated from left to right, so the elapsed time is read first.
    return {clock.nowMs() - start, ticks, CpuMs() - cpuBefore};
}

TEST(QtClockTest, WaitLastsItsTimeKeepsEventsFlowingAndDoesNotSpin) {
    QtClock clock;
    const WaitSeen seen = WaitOfTheRealClock(clock, 300);

    EXPECT_GE(seen.elapsedMs, 300u);
    EXPECT_LE(seen.elapsedMs, 320u);
    // A 20 ms timer fires at most about 15 times in 300 ms; 10 leaves room for late ticks.
    EXPECT_GE(seen.ticks, 10); // the loop ran meanwhile
    // A busy loop would use close to the full 300 ms of CPU; the limit is a fifth of that.
    EXPECT_LT(seen.cpuMs, 60.0) << "the wait spins";
    EXPECT_EQ(clock.readSliceMs(), 50);
}

// Runs `body` inside the application's own loop, where a request to quit takes effect as it does
// in the tool; the loop ends after `body`, which forgets the request.
void InsideApplicationLoop(const std::function<void()>& body) {
    // A zero timer fires only once exec() below is running. Capturing `body` by reference works
    // because exec() does not return before the body is done.
    QTimer::singleShot(0, qApp, [&body] {
        body();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
}

TEST(QtClockTest, WaitAfterTheApplicationWasToldToQuitStillWaitsWithoutSpinning) {
    InsideApplicationLoop([] {
        // After this request a nested QEventLoop returns at once, so a wait that merely ran one
        // would end early or spin around it.
        QCoreApplication::exit(0);
        QtClock clock;
        const WaitSeen seen = WaitOfTheRealClock(clock, 300);

        EXPECT_GE(seen.elapsedMs, 300u);
        EXPECT_LE(seen.elapsedMs, 400u);
        EXPECT_GE(seen.ticks, 5); // events are still handled
        // The limit is 90 ms of CPU for a wait of 300 ms.
        EXPECT_LT(seen.cpuMs, 0.3 * 300) << "the wait spins";
    });
}

// Counts the dialogs and boxes that come up on screen.
class ShowCounter : public QObject {
public:
    // A filter on the application object sees the events of every widget, so dialogs made inside
    // QtDialogs are counted too.
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // QMessageBox derives from QDialog, so one cast covers both.
        if (event->type() == QEvent::Show && qobject_cast<QDialog*>(watched))
            ++shown;
        // Only watches: false lets the event go on to its receiver.
        return false;
    }
};

TEST(QtDialogsTest, NothingComesUpOnceTheApplicationIsQuitting) {
    ShowCounter counter;
    InsideApplicationLoop([&counter] {
        EXPECT_FALSE(ApplicationQuitting());
        QCoreApplication::exit(0);
        EXPECT_TRUE(ApplicationQuitting());
        // No WhenBoxShows is armed here, so each call has to return by itself.
        QtDialogs dialogs;
        dialogs.message(QStringLiteral("      Fail to Get Status      "));
        dialogs.errorYes(QStringLiteral(" Open Com Error "));
        dialogs.exceptionReport(QStringLiteral("Unable to write to /tmp/x.INI"));
        // A question that cannot be asked counts as answered with no.
        EXPECT_FALSE(
            dialogs.confirm(QStringLiteral("         Confirm to reset the ID ?         ")));
        QDialog dialog;
        EXPECT_EQ(dialogs.showModal(dialog), QDialog::Rejected);
        EXPECT_EQ(counter.shown, 0);
    });
    // The request ends with the loop, so later tests can show boxes again.
    EXPECT_FALSE(ApplicationQuitting());
}

// A box belongs to the window the user sees in front: a modal dialog that is up, else the
// active window (one that stays on top, as the model choice at start-up does), else the main
// window.
TEST(QtDialogsTest, BoxBelongsToTheWindowInFront) {
    QMainWindow main;
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    // Keeps the pointers for the checks, which run after the box has closed.
    struct Seen {
        QWidget* parent = nullptr;
        QWindow* transientParent = nullptr;
    };
    auto raise = [](const std::function<void()>& show) {
        auto seen = std::make_shared<Seen>();
        WhenBoxShows([seen](QMessageBox& box) {
            seen->parent = box.parentWidget();
            // The transient parent is what the window system uses to keep the box above its owner.
            seen->transientParent = box.windowHandle()->transientParent();
        });
        show();
        return *seen;
    };

    const Seen overMain = raise([] { QtDialogs().message(QStringLiteral("   Setting OK   ")); });
    EXPECT_EQ(overMain.parent, &main);

    // It has no parent, so only its being the active window can make it the owner of the box.
    QDialog onTop(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    onTop.show();
    onTop.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&onTop));
    const Seen overOnTop =
        raise([] { QtDialogs().exceptionReport(QStringLiteral("Unable to write to /tmp/x.INI")); });
    EXPECT_EQ(overOnTop.parent, &onTop);
    EXPECT_EQ(overOnTop.transientParent, onTop.windowHandle());
    // Hidden so that it cannot be taken for the window in front in the last part.
    onTop.hide();

    QDialog modal;
    Seen overModal;
    // exec() below blocks, so the box has to be opened from within the modal dialog's loop.
    QTimer::singleShot(0, &modal, [&] {
        overModal = raise([] { QtDialogs().errorYes(QStringLiteral(" Open Com Error ")); });
        modal.done(0);
    });
    modal.exec();
    EXPECT_EQ(overModal.parent, &modal);
    EXPECT_EQ(overModal.transientParent, modal.windowHandle());
}

// A Qt message handler is a plain function and cannot capture, so it finds the list of the running
// test here. Null means that messages are dropped.
QStringList* gWarnings = nullptr;

void RecordWarning(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (gWarnings)
        gWarnings->push_back(text);
}

TEST(QtDialogsTest, ShowingADialogThatIsUpBringsItForwardInsteadOfRunningItTwice) {
    QStringList warnings;
    gWarnings = &warnings;
    const QtMessageHandler before = qInstallMessageHandler(RecordWarning);
    QDialog dialog;
    // Neither Rejected (0) nor Accepted (1), so a nested call that never ran shows up.
    int nested = -2;
    bool upMeanwhile = false;
    QTimer::singleShot(0, &dialog, [&] {
        nested = QtDialogs().showModal(dialog);
        upMeanwhile = dialog.isVisible();
        // The outer exec() must return this 5, which shows that the nested call did not end the
        // dialog.
        dialog.done(5);
    });
    const int outer = dialog.exec();
    // The old handler comes back before the list it wrote to goes away.
    qInstallMessageHandler(before);
    gWarnings = nullptr;

    EXPECT_EQ(outer, 5);
    EXPECT_EQ(nested, QDialog::Rejected);
    EXPECT_TRUE(upMeanwhile);
    // Qt warns when exec() is called on a dialog that is already in it, and such a warning names
    // exec.
    EXPECT_TRUE(warnings.filter(QStringLiteral("exec")).isEmpty())
        << warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace cd::ui
