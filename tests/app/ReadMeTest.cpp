/*
 * Checks how the ReadMe menu entry brings the manual to the user: the desktop is asked first, and
 * the tool's own viewer window steps in when the desktop declines or its handler fails later. The
 * window tests start the whole application with a recording opener in place of the desktop; they
 * write the settings and the manual, call start(), then work the viewer by keyboard. The remaining
 * tests call ReadManualText, FindReadMe and DesktopFileOpener directly on temporary files.
 */
#include "help/ReadMe.h"
#include "AppFixture.h"
#include "help/ManualViewer.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cd::test {
namespace {

using Kind = ui::RecordingDialogs::Kind;

const QByteArray kManual = "Counter Display - User's Guide\n"
                           "==============================\n"
                           "4. The settings file\n"
                           "--------------------\n"
                           "The tool keeps its settings in counter-display.INI.\n";

class ReadMeTest : public AppFixture {
protected:
    QString manualPath() const {
        return folder.filePath(QStringLiteral("my docs/TallyvaneManual.txt"));
    }

    // Call it before the menu entry is triggered. A failed assertion here ends only this helper,
    // not the test that called it.
    void writeManual(const QByteArray& text) {
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("my docs")));
        QFile file(manualPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // The viewer opened by the user through the menu, made the active window as a click would.
    ManualViewer* openViewer() {
        form()->ReadMe1->trigger();
        ManualViewer* viewer = form()->ReadMeWindow;
        if (viewer) {
            // Keys are sent to QApplication::focusWidget(), which is null while no window of the
            // application is active.
            QApplication::setActiveWindow(viewer);
            EXPECT_TRUE(QTest::qWaitForWindowActive(viewer));
        }
        return viewer;
    }
};

TEST_F(ReadMeTest, WithoutADesktopViewerTheManualShowsInASearchableWindowThatEscapeCloses) {
    desktopOpens = false;
    writeIni("[SELECT]\nshowwindow=0\n");
    writeManual(kManual);
    start();

    // A QPointer turns null when its object is deleted, so the test can still ask about the viewer
    // after Escape has destroyed it.
    QPointer<ManualViewer> viewer = openViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(openedFiles.size(), 1u); // the desktop was asked first
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("TallyvaneManual.txt"));
    EXPECT_EQ(viewer->Text->toPlainText(), QString::fromUtf8(kManual));
    EXPECT_TRUE(viewer->Text->isReadOnly());
    EXPECT_TRUE(viewer->Text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_GE(viewer->width(), 400);
    EXPECT_GE(viewer->height(), 300);

    // Sent to whichever widget has the focus, so the shortcut itself has to bring the focus to
    // FindField.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), viewer->FindField);
    QTest::keyClicks(viewer->FindField, QStringLiteral("settings"));
    QTest::keyClick(viewer->FindField, Qt::Key_Return);
    EXPECT_EQ(viewer->Text->textCursor().selectedText(), QStringLiteral("settings"));
    EXPECT_EQ(viewer->Text->textCursor().blockNumber(), 2);
    // The next match, then round to the first again.
    QTest::keyClick(viewer->FindField, Qt::Key_Return);
    EXPECT_EQ(viewer->Text->textCursor().blockNumber(), 4);
    QTest::keyClick(viewer->FindField, Qt::Key_Return);
    EXPECT_EQ(viewer->Text->textCursor().blockNumber(), 2);
    // The field is not cleared first. Whether the letters follow "settings" or replace it, the
    // manual holds no such text.
    QTest::keyClicks(viewer->FindField, QStringLiteral("xyz"));
    QTest::keyClick(viewer->FindField, Qt::Key_Return);
    EXPECT_EQ(viewer->FindStatus->text(), QStringLiteral("Not found"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(viewer->isVisible());
    // Deletion through deleteLater() waits for an event loop, and none runs here; delivering the
    // posted events carries it out before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewer.isNull());
    EXPECT_TRUE(form()->ReadMeWindow.isNull());
    EXPECT_TRUE(dialogs.shown.empty());
}

// A search that finds nothing leaves the reader at their place, and the find field keeps its
// width while "Not found" shows beside it.
TEST_F(ReadMeTest, ASearchThatFindsNothingKeepsThePlaceAndTheFieldsWidth) {
    desktopOpens = false;
    writeIni("[SELECT]\nshowwindow=0\n");
    QByteArray manual;
    for (int line = 0; line < 300; ++line)
        manual += "line " + QByteArray::number(line) + " of the manual\n";
    writeManual(manual);
    start();
    ManualViewer* viewer = openViewer();
    ASSERT_NE(viewer, nullptr);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(viewer->FindField, QStringLiteral("line 150 "));
    QTest::keyClick(viewer->FindField, Qt::Key_Return);
    ASSERT_EQ(viewer->Text->textCursor().blockNumber(), 150);
    const int top = viewer->Text->verticalScrollBar()->value();
    // At 0 the later comparison would prove nothing, since a view thrown back to the start would
    // also read 0.
    ASSERT_GT(top, 0);
    const int fieldWidth = viewer->FindField->width();

    QTest::keyClick(viewer->FindField, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(viewer->FindField, QStringLiteral("no such words"));
    QTest::keyClick(viewer->FindField, Qt::Key_Return);
    EXPECT_EQ(viewer->FindStatus->text(), QStringLiteral("Not found"));
    EXPECT_EQ(viewer->Text->textCursor().blockNumber(), 150);
    EXPECT_EQ(viewer->Text->textCursor().selectedText(), QStringLiteral("line 150 "));
    EXPECT_EQ(viewer->Text->verticalScrollBar()->value(), top);
    QCoreApplication::processEvents(); // the layout settles
    EXPECT_EQ(viewer->FindField->width(), fieldWidth);
}

TEST_F(ReadMeTest, ASecondReadMeRaisesTheOpenWindowInsteadOfAnother) {
    desktopOpens = false;
    writeIni("[SELECT]\nshowwindow=0\n");
    writeManual(kManual);
    start();
    ManualViewer* first = openViewer();
    ASSERT_NE(first, nullptr);
    // openViewer() triggers the entry again; the same pointer and a single child window show that
    // no second viewer was built, not even a hidden one.
    EXPECT_EQ(openViewer(), first);
    EXPECT_EQ(form()->findChildren<ManualViewer*>().size(), 1);
}

// writeManual() is left out, so the path leads nowhere. The reading comes before the desktop is
// asked, which is why openedFiles stays empty.
TEST_F(ReadMeTest, AManualThatCannotBeReadIsReportedAndNotHandedOn) {
    writeIni("[SELECT]\nshowwindow=0\n");
    start();
    form()->ReadMe1->trigger();
    EXPECT_TRUE(openedFiles.empty());
    EXPECT_TRUE(form()->ReadMeWindow.isNull());
    EXPECT_EQ(dialogs.texts(Kind::Message), std::vector<QString>{"The manual cannot be read."});
#ifdef _WIN32
    // Windows words the reason in the user's language.
    EXPECT_TRUE(dialogs.lastDetail.startsWith(manualPath() + QStringLiteral(": ")))
        << dialogs.lastDetail.toStdString();
#else
    EXPECT_EQ(dialogs.lastDetail, manualPath() + QStringLiteral(": No such file or directory"));
#endif
}

struct BadManualRow {
    const char* name;
    std::function<void(const QString& path)> make;
    const char* reason;
};

class BadManualTest : public ::testing::TestWithParam<BadManualRow> {};

// Without O_NONBLOCK the FIFO would hang here for good.
TEST_P(BadManualTest, IsRefusedAtOnce) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("TallyvaneManual.txt"));
    GetParam().make(path);
    QString error;
    EXPECT_FALSE(ReadManualText(path, error).has_value());
    EXPECT_EQ(error, QString::fromLatin1(GetParam().reason));
}

// FIFOs and device links are POSIX matters; a folder and a file over the cap are everywhere.
std::vector<BadManualRow> BadManualRows() {
    std::vector<BadManualRow> rows = {
        BadManualRow{"Folder", [](const QString& p) { QDir().mkdir(p); }, "not a regular file"},
        BadManualRow{"OverTheCap",
                     [](const QString& p) {
                         // One byte over the cap. The expected text spells the cap out as 1048576,
                         // so a new value of kMaxManualSize needs a new text.
                         QFile file(p);
                         if (file.open(QIODevice::WriteOnly))
                             file.write(QByteArray(kMaxManualSize + 1, 'x'));
                     },
                     "larger than 1048576 bytes"},
    };
#ifndef _WIN32
    rows.push_back(BadManualRow{"Fifo",
                                [](const QString& p) { ::mkfifo(QFile::encodeName(p), 0644); },
                                "not a regular file"});
    // The link is judged by what it leads to. Reading /dev/zero never reaches an end, so the kind
    // of file has to be settled before the contents.
    rows.push_back(BadManualRow{
        "LinkToADevice", [](const QString& p) { QFile::link(QStringLiteral("/dev/zero"), p); },
        "not a regular file"});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Files, BadManualTest, ::testing::ValuesIn(BadManualRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadMeLocation, BesideTheExecutableElseInTheInstalledDocumentationFolder) {
    QTemporaryDir prefix;
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    const QString doc = prefix.filePath(QStringLiteral("share/doc/counter-display"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString beside = bin + QStringLiteral("/TallyvaneManual.txt");
    const QString installed = doc + QStringLiteral("/TallyvaneManual.txt");
    EXPECT_EQ(FindReadMe(bin), beside); // neither: where a portable copy would have it
    ASSERT_TRUE(QDir().mkpath(doc));
    // Opening for writing creates an empty file, closed again when the temporary goes at the end
    // of the statement; existence alone decides.
    QFile(installed).open(QIODevice::WriteOnly);
    EXPECT_EQ(FindReadMe(bin), installed);
    QFile(beside).open(QIODevice::WriteOnly);
    EXPECT_EQ(FindReadMe(bin), beside);
}

TEST_F(ReadMeTest, AViewerThatGivesUpAfterTheDesktopTookTheManualBringsUpTheToolsWindow) {
    writeIni("[SELECT]\nshowwindow=0\n");
    writeManual(kManual);
    start();

    form()->ReadMe1->trigger();
    EXPECT_FALSE(form()->ReadMeWindow); // the desktop took it
    ASSERT_TRUE(viewerFails);
    viewerFails();
    ASSERT_TRUE(form()->ReadMeWindow);
    EXPECT_TRUE(form()->ReadMeWindow->isVisible());
    EXPECT_EQ(form()->ReadMeWindow->Text->toPlainText(), QString::fromUtf8(kManual));
}

// Linux desktops hand files on through xdg-open; Windows has the shell's "open" verb, which
// answers at once (the end-to-end run under Wine opens the manual with it).
#ifndef _WIN32

// The real opener, with a stand-in xdg-open first on PATH that records its arguments and exits
// as told.
class DesktopOpenerTest : public ::testing::TestWithParam<int> {};

TEST_P(DesktopOpenerTest, TheHandlersExitStatusDecidesWhetherTheToolShowsTheManual) {
    QTemporaryDir bin;
    const QString args = bin.filePath(QStringLiteral("args"));
    QFile script(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // arg() fills %1 with the record's path and %2 with the exit status, and leaves the printf
    // formats alone. The script writes its argument count, a bar and the first argument.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1'\nexit %2\n")
                     .arg(args)
                     .arg(GetParam())
                     .toUtf8());
    // Linux refuses to run a file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);

    QObject context;
    bool failed = false;
    const QString manual = bin.filePath(QStringLiteral("my docs/it's $HOME.txt"));
    const bool asked = DesktopFileOpener()(manual, &context, [&] { failed = true; });
    // Restored before the first assertion that could leave the test, so later tests see the old
    // PATH; the opener must have found its program by now.
    qputenv("PATH", oldPath);

    EXPECT_TRUE(asked);
    QFile written(args);
    // The shell creates the file before printf fills it, so existence alone is not enough.
    QTRY_VERIFY(written.exists() && written.size() > 0);
    QTest::qWait(100); // the stand-in's exit reaches the opener
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // A count of 1 shows that the path arrived as a single argument, blank included.
    EXPECT_EQ(QString::fromUtf8(written.readAll()), QStringLiteral("1|") + manual);
    if (GetParam() == 0) {
        // No event marks a success, so this rests on the wait above; a failure is polled for
        // instead.
        EXPECT_FALSE(failed);
    } else {
        QTRY_VERIFY(failed);
    }
}

INSTANTIATE_TEST_SUITE_P(Exit, DesktopOpenerTest, ::testing::Values(0, 3), [](const auto& info) {
    return info.param == 0 ? std::string("Success") : std::string("Failure");
});
#endif

} // namespace
} // namespace cd::test
