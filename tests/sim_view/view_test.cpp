// What the tiles show, worked out from the model; then the window on a real pty, where frames go
// in through the terminal as the tool writes them. One file, so CI compiles the test headers once.

#include "view/tile_text.hpp"
#include "view/view_host.hpp"

#include "boardsim/bus.hpp"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim::view {
namespace {

// One row holds the input, the running time and the two texts expected for board `id`, which has
// to be the board that the frames address.
struct TileCase {
    const char* name;
    const char* frames; // sent to a bus of boards 00-FF with 05 silent and 06 echoing ID+1
    std::uint8_t id;
    long long seconds; // the bus runs this long after the frames
    const char* digits;
    const char* description;
    friend void PrintTo(const TileCase& row, std::ostream* os) { *os << row.name; }
};

class TileTexts : public testing::TestWithParam<TileCase> {};

TEST_P(TileTexts, DigitsAndDescription) {
    const auto& row = GetParam();
    BusConfig config;
    config.silent.insert(0x05);
    config.wrong_echo.insert(0x06);
    Bus bus(config);
    bus.feed(row.frames, Millis{0});
    // Moves clocks and timers on by the row's seconds. With 0 seconds a date still reads as it was
    // sent, 14:30:00 in the date_and_radio row.
    bus.tick(Millis{row.seconds * 1000});
    const TileText text = tile_text(*bus.board(row.id));
    EXPECT_EQ(text.digits, row.digits);
    EXPECT_EQ(text.description, row.description);
}

// The timer row adds 83 s to 08:15:00 and gets 08:16:23, of which the digits show 0816. The clock
// rows sent with a final 1 use 12 hours, where 00:05 reads as 12:05 AM.
INSTANTIATE_TEST_SUITE_P(
    , TileTexts,
    testing::Values(
        TileCase{"fresh_counter", "<STX><04><IN><ETX>", 0x04, 0, "0001",
                 "count 0001, counting up, stopped"},
        TileCase{"counter_down", "<STX><04><DA0042><ETX><STX><04><DN><ETX>", 0x04, 0, "0042",
                 "count 0042, counting down, stopped"},
        TileCase{"timer_running", "<STX><04><DA0815><ETX><STX><04><SG1><ETX>", 0x04, 83, "0816",
                 "timer 08:16:23, counting up, running"},
        TileCase{"clock_24_hour", "<STX><04><CL1345300><ETX>", 0x04, 2, "134532",
                 "clock 13:45:32, 24-hour"},
        TileCase{"clock_12_hour_afternoon", "<STX><04><CL1345301><ETX>", 0x04, 0, "014530",
                 "clock 01:45:30, 12-hour, PM"},
        TileCase{"clock_12_hour_midnight", "<STX><04><CL0005001><ETX>", 0x04, 0, "120500",
                 "clock 12:05:00, 12-hour, AM"},
        TileCase{"date_and_radio", "<ID04><SC>2604121614300010<E><ID04><F1>75<E><ID04><P7>65<E>",
                 0x04, 0, "0000",
                 "count 0000, counting up, stopped, date 2026-12-16 Wed 14:30:00, RF 915 MHz, "
                 "power 7"},
        TileCase{"silent_board", "<STX><05><DA0007><ETX>", 0x05, 0, "0007",
                 "count 0007, counting up, stopped, silent"},
        TileCase{"faulty_board", "<STX><06><DA0007><ETX>", 0x06, 0, "0007",
                 "count 0007, counting up, stopped, faulty: answers as the next ID"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TileText, ARunningTimerBlinksItsColonWithTheSeconds) {
    Bus bus(BusConfig{});
    bus.feed("<STX><04><SG1><ETX>", Millis{0});
    std::string colon;
    for (int second = 0; second < 4; ++second) {
        bus.tick(Millis{second * 1000});
        // Sampled once a second from the start, so the first four marks alternate, beginning with
        // a lit colon at 0 s.
        colon += tile_text(*bus.board(0x04)).colons_lit ? '*' : '-';
    }
    bus.feed("<STX><04><SG0><ETX>", Millis{4500});
    colon += tile_text(*bus.board(0x04)).colons_lit ? '*' : '-';
    EXPECT_EQ(colon, "*-*-*") << "a stopped timer keeps its colon lit";
}

TEST(TileText, ModuleLine) {
    Bus bus(BusConfig{});
    EXPECT_EQ(module_text(bus.module()), "Wireless module: nothing set yet");
    bus.feed("+++", Millis{0});
    // Sent a second after the +++; the second setting goes through the same two steps at later
    // times.
    bus.feed("F13\r", Millis{1000});
    bus.feed("+++", Millis{2000});
    bus.feed("P05\r", Millis{3000});
    EXPECT_EQ(module_text(bus.module()), "Wireless module: 915 MHz, power 5");
}

// Runs the simulator's host and its window inside the test process, with the test holding the
// other end of the pty. Frames are handled as the event loop turns, so a test writes with
// write_frame and then waits through QTest::qWaitFor or read_reply; a plain blocking read would
// stall both sides. Each test calls start() itself, because it brings its own bus and line speed,
// and must do so before it uses the other helpers.
class ViewOnPty : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "boardsim_view_XXXXXX";
        ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
        link_ = dir_ + "/port";
    }
    // Runs before the members are destroyed, so host_ may still be alive and its link in place.
    // The link has to go first, as rmdir removes only an empty directory. Where the host has
    // already removed it, unlink fails without effect.
    void TearDown() override {
        if (port_ >= 0) {
            ::close(port_);
        }
        ::unlink(link_.c_str());
        ::rmdir(dir_.c_str());
    }

    // The host opens first, because the port is reached through the link it creates. on_finished
    // is set before the window is shown, so an early end is recorded too. A failed assertion
    // leaves only this function, not the calling test.
    void start(BusConfig config, int baud = 0) {
        Options options;
        options.bus = config;
        options.baud = baud;
        options.quiet = true;
        options.link = link_;
        host_ = std::make_unique<PtyHost>(options);
        ASSERT_EQ(host_->open(), 0);
        view_ = std::make_unique<ViewHost>(*host_);
        view_->on_finished = [this](int code) { exit_code_ = code; };
        view_->window().show();
        // Non-blocking: the test reads replies between turns of the event loop that sends them.
        port_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(port_, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(port_, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::tcsetattr(port_, TCSANOW, &tio), 0);
    }

    void write_frame(const std::string& bytes) {
        // The port is non-blocking, so a full buffer gives a short write or an error instead of a
        // wait. Either fails here, not later as a puzzling reply.
        ASSERT_EQ(::write(port_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What comes back on the port while the event loop turns, until `size` bytes or `ms` pass.
    std::string read_reply(std::size_t size, int ms) {
        std::string reply;
        // A timeout is not reported from here: the caller compares the returned string and sees
        // how much arrived.
        [[maybe_unused]] const bool done = QTest::qWaitFor(
            [&] {
                char buffer[16];
                // With no data waiting, read returns -1 at once, which counts as nothing yet. Up
                // to 16 bytes are taken whatever `size` says, so surplus bytes reach the caller's
                // comparison as well.
                const ssize_t got = ::read(port_, buffer, sizeof buffer);
                if (got > 0) {
                    reply.append(buffer, static_cast<std::size_t>(got));
                }
                return reply.size() >= size;
            },
            ms);
        return reply;
    }

    QString description(std::uint8_t id) {
        BoardTile* tile = view_->window().tile_for_id(id);
        // A missing tile becomes a text of its own, so a comparison fails with a readable message
        // instead of a null pointer being followed.
        return tile == nullptr ? QStringLiteral("(no tile)") : tile->accessibleDescription();
    }

    std::string dir_;
    std::string link_;
    int port_ = -1;
    std::unique_ptr<PtyHost> host_;
    // Declared after host_ so that it is destroyed first, since it was built on *host_.
    std::unique_ptr<ViewHost> view_;
    // Stays empty until the window reports its end, which keeps "not finished" apart from exit
    // code 0.
    std::optional<int> exit_code_;
};

TEST_F(ViewOnPty, AFrameOnThePtyChangesOnlyItsBoardsTile) {
    BusConfig config;
    config.silent.insert(0x06);
    start(config);
    BoardsWindow& window = view_->window();
    EXPECT_EQ(window.tile_count(), 0u);
    // The path users configure, not the pty's changing name.
    EXPECT_EQ(window.windowTitle().toStdString(), "boardsim: boards on " + link_);

    write_frame("<STX><05><DA0042><ETX>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.tile_count() > 0; }, 5000));
    EXPECT_EQ(description(0x05), QStringLiteral("count 0042, counting up, stopped"));
    // Used again after the tile for board 06 has been added, so the window has to keep this object
    // and not build a new one.
    BoardTile* five = window.tile_for_id(0x05);
    EXPECT_EQ(five->accessibleName(), QStringLiteral("05"));
    EXPECT_EQ(five->text().digits, "0042");
    EXPECT_TRUE(five->flashing());
    EXPECT_EQ(window.tile_count(), 1u) << "boards no frame reached have no tile";

    // A frame for the silent board: it gets its tile, which says so; board 05's stays as it was.
    write_frame("<STX><06><UP><ETX><STX><06><SG1><ETX>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.tile_count() > 1; }, 5000));
    // The timer started with the frame; a slow machine may have seen its first second pass.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("timer 00:00:0[01], counting up, running, silent"))
            .match(description(0x06))
            .hasMatch())
        << description(0x06).toStdString();
    EXPECT_EQ(description(0x05), QStringLiteral("count 0042, counting up, stopped"));
    // Nothing more was sent to board 05, so the flash has to end by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !five->flashing(); }, 5000));

    // The status reply reads the same model the tile shows.
    write_frame("<ID05><QA>12<E>");
    EXPECT_EQ(read_reply(10, 5000), "STA042A,05");
}

TEST_F(ViewOnPty, ASlowLineStillAnswersAndFillsTheTile) {
    start(BusConfig{}, 9600);
    // More than the line reads ahead, so the host has to stop reading and start again.
    std::string frames;
    for (int i = 0; i < 40; ++i) {
        frames += "<STX><05><IN><ETX>";
    }
    // 40 frames of 18 bytes and a query of 15 make 735 bytes. At 9600 baud and ten bits to a byte
    // that takes about 766 ms, well within the 10 s allowed. The query goes last, so its reply
    // shows that the 40 counts are done before the tile is read.
    write_frame(frames + "<ID05><QA>12<E>");
    EXPECT_EQ(read_reply(10, 10000), "STA040A,05");
    EXPECT_EQ(description(0x05), QStringLiteral("count 0040, counting up, stopped"));
}

TEST_F(ViewOnPty, TheTileFollowsABoardThatTakesANewId) {
    BusConfig config;
    // Replaces the default set of boards by a single one. The frame that assigns the ID carries no
    // address, so with one board there is no doubt which one takes it.
    config.present = IdSet{};
    config.present.insert(0x05);
    start(config);
    write_frame("<STX><05><DA0042><ETX>");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view_->window().tile_for_id(0x05) != nullptr; }, 5000));
    write_frame("<STX><ID><1A><ETX>");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view_->window().tile_for_id(0x1A) != nullptr; }, 5000));
    EXPECT_EQ(view_->window().tile_for_id(0x1A)->accessibleName(), QStringLiteral("1A"));
    // The old ID must lead to no tile and the count must stay at 1: the tile moves and is not
    // joined by a second one.
    EXPECT_EQ(view_->window().tile_for_id(0x05), nullptr);
    EXPECT_EQ(view_->window().tile_count(), 1u);
}

TEST_F(ViewOnPty, TabWalksTheTilesInIdOrder) {
    start(BusConfig{});
    BoardsWindow& window = view_->window();
    // Reached in another order than their IDs.
    write_frame("<STX><1A><IN><ETX><STX><05><IN><ETX><STX><0C><IN><ETX>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.tile_count() == 3; }, 5000));
    // Keyboard focus needs an active window, so the Tab presses have to wait for that.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    std::string visited;
    for (int i = 0; i < 3; ++i) {
        // Before the first Tab there may be no focused widget; the key then goes to the window
        // itself.
        QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                               : static_cast<QWidget*>(&window),
                        Qt::Key_Tab);
        visited += QApplication::focusWidget() != nullptr
                       ? QApplication::focusWidget()->accessibleName().toStdString() + " "
                       : std::string("(none) ");
    }
    EXPECT_EQ(visited, "05 0C 1A ");
}

TEST_F(ViewOnPty, ClosingTheWindowEndsTheSimulatorAndRemovesTheLink) {
    start(BusConfig{});
    // Qt creates the native window when the widget is shown, so this is set only after start().
    QWindow* handle = view_->window().windowHandle();
    ASSERT_NE(handle, nullptr);
    // As the window manager asks when the user clicks the close button.
    handle->close();
    // There is no wait here, so on_finished has to run within close() itself. An empty optional
    // does not equal 0, so a call that never came fails as well.
    ASSERT_EQ(exit_code_, 0);
    EXPECT_FALSE(view_->window().isVisible());
    // The view goes before the host it was built on, and the link is checked only once the host is
    // gone.
    view_.reset();
    host_.reset();
    struct stat st {};
    EXPECT_NE(::lstat(link_.c_str(), &st), 0) << "link still there";
}

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        // Undoes the sRGB curve, which is a straight line near black and a power above it. The
        // ratio is defined on linear light, not on the stored values.
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Reaches the boards with these IDs by a frame each and refreshes the window.
void reach(Bus& bus, BoardsWindow& window, int first, int last, Millis at) {
    std::string frames;
    // `id` is an int because `last` can be 0xFF: a std::uint8_t would wrap to 0 and the loop would
    // not end.
    for (int id = first; id <= last; ++id) {
        frames += "<STX><" + hex_byte(static_cast<std::uint8_t>(id)) + "><IN><ETX>";
    }
    bus.feed(frames, at);
    window.refresh(bus, bus.take_reached());
}

TEST(BoardsWindowLook, EveryWordMeetsFourPointFiveToOneOnADarkDesktop) {
    // A dark desktop's palette, as a dark desktop theme hands it to every program.
    QPalette dark;
    // Both groups are set because a window without the focus draws with the Inactive colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, QColor(35, 38, 41));
        dark.setColor(group, QPalette::WindowText, QColor(239, 240, 241));
        dark.setColor(group, QPalette::Base, QColor(27, 30, 32));
        dark.setColor(group, QPalette::Text, QColor(239, 240, 241));
        dark.setColor(group, QPalette::Highlight, QColor(61, 174, 233));
        dark.setColor(group, QPalette::PlaceholderText, QColor(120, 120, 120));
    }
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);
    // Called after the dark palette is in place and before the window is built, so the checks
    // below measure what the window makes of a dark desktop.
    use_light_look();
    BoardsWindow window("/tmp/boards");
    Bus bus(BusConfig{});
    bus.feed("+++", Millis{0});
    bus.feed("F13\r", Millis{1100});
    reach(bus, window, 5, 5, Millis{3000});
    ASSERT_NE(window.tile_for_id(0x05), nullptr);

    const QPalette& tile = window.tile_for_id(0x05)->palette();
    // The colours depend on the flash, so text, value and fault are measured in both states, six
    // ratios in all. 4.5 is WCAG's AA minimum for text of normal size.
    for (const bool flashing : {false, true}) {
        const TileColours c = tile_colours(tile, flashing);
        SCOPED_TRACE(flashing ? "flashing" : "steady");
        EXPECT_GE(contrast(c.text, c.background), 4.5);
        EXPECT_GE(contrast(c.value, c.background), 4.5);
        EXPECT_GE(contrast(c.fault, c.background), 4.5);
    }
    const auto* module = window.findChild<QLabel*>(QStringLiteral("module"));
    ASSERT_NE(module, nullptr);
    EXPECT_GE(contrast(module->palette().color(QPalette::WindowText),
                       module->palette().color(QPalette::Window)),
              4.5);
    // The palette belongs to the one QApplication of the run; left dark, it would carry over into
    // later tests.
    QApplication::setPalette(before);
}

TEST(BoardsWindowAccess, TheModuleLineIsReadOutInFull) {
    BoardsWindow window("/tmp/boards");
    Bus bus(BusConfig{});
    bus.feed("+++", Millis{0});
    bus.feed("F13\r", Millis{1100});
    bus.feed("+++", Millis{2200});
    bus.feed("P05\r", Millis{3300});
    // No board was reached, so the list is empty; the module line has to be brought up to date all
    // the same.
    window.refresh(bus, {});
    auto* module = window.findChild<QLabel*>(QStringLiteral("module"));
    ASSERT_NE(module, nullptr);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(module);
    ASSERT_NE(access, nullptr);
    // Name and description are joined, so the test passes whichever of the two carries the line,
    // as long as it is there uncut.
    const QString said =
        access->text(QAccessible::Name) + QLatin1Char(' ') + access->text(QAccessible::Description);
    EXPECT_TRUE(said.contains(QStringLiteral("Wireless module: 915 MHz, power 5")))
        << said.toStdString();
}

// `available` is in desktop coordinates, so its left edge need not be 0. The two minimums are
// lower bounds: more columns or more tiles pass as well.
struct ScreenCase {
    const char* name;
    QRect available;
    int min_columns;
    int min_tiles_in_sight;
    friend void PrintTo(const ScreenCase& row, std::ostream* os) { *os << row.name; }
};

class AFullBus : public testing::TestWithParam<ScreenCase> {};

TEST_P(AFullBus, FillsTheScreenBesideTheTool) {
    const ScreenCase& row = GetParam();
    BoardsWindow window("/tmp/boards");
    window.place_beside_tool(row.available);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Bus bus(BusConfig{});
    reach(bus, window, 0x00, 0xFF, Millis{0});
    // Lets the layout run, so that the positions measured below are settled.
    QApplication::processEvents();

    EXPECT_GE(window.columns(), row.min_columns);
    // frameGeometry takes in the title bar and borders, so these have to fit on the screen too.
    const QRect placed = window.frameGeometry();
    EXPECT_TRUE(row.available.contains(placed)) << "placed outside the screen";
    EXPECT_GE(placed.left(), row.available.left() + BoardsWindow::kToolRoom)
        << "over the tool's room";
    QWidget* viewport = window.scroll_area()->viewport();
    int in_sight = 0;
    for (int id = 0; id < 256; ++id) {
        const BoardTile* tile = window.tile_for_id(static_cast<std::uint8_t>(id));
        // The tile's rectangle in the viewport's coordinates. One that is scrolled away lies
        // outside the viewport, and one cut by its edge is not counted either.
        const QRect where(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
        in_sight += viewport->rect().contains(where) ? 1 : 0;
    }
    EXPECT_GE(in_sight, row.min_tiles_in_sight);
}

// The second_screen row starts at x 1920, so a window placed from 0 fails it. For full_hd, 16
// tiles in 2 columns come to 8 whole rows.
INSTANTIATE_TEST_SUITE_P(, AFullBus,
                         testing::Values(ScreenCase{"full_hd", QRect(0, 0, 1920, 1050), 2, 16},
                                         ScreenCase{"wide_screen", QRect(0, 0, 2560, 1410), 3, 30},
                                         ScreenCase{"laptop", QRect(0, 0, 1366, 738), 1, 5},
                                         ScreenCase{"second_screen", QRect(1920, 0, 1280, 994), 1,
                                                    7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardsWindowScroll, TilesArrivingAboveLeaveTheFocusedTileInPlace) {
    BoardsWindow window("/tmp/boards");
    window.resize(window.width(), 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Bus bus(BusConfig{});
    reach(bus, window, 0x80, 0xFF, Millis{0});
    QApplication::processEvents();
    // 0xC0 is the 65th of the 128 tiles, so it has others both above and below it and can be
    // scrolled either way.
    BoardTile* watched = window.tile_for_id(0xC0);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    watched->setFocus();
    window.scroll_area()->ensureWidgetVisible(watched);
    QApplication::processEvents();
    QWidget* viewport = window.scroll_area()->viewport();
    const int y_before = watched->mapTo(viewport, QPoint(0, 0)).y();

    // Boards 00-7F answer now: 128 tiles go in above the one being looked at.
    reach(bus, window, 0x00, 0x7F, Millis{1000});
    QApplication::processEvents();
    EXPECT_TRUE(watched->hasFocus());
    // Measured in the viewport, not in the list: the tile moves down the list, so the scroll
    // position has to grow by the height of what went in above it. Two pixels of difference are
    // allowed.
    EXPECT_NEAR(watched->mapTo(viewport, QPoint(0, 0)).y(), y_before, 2);
}

} // namespace
} // namespace boardsim::view

// One QApplication for the run; offscreen also when test discovery runs the binary.
int main(int argc, char** argv) {
    // Has to happen before QApplication is built, which picks its platform plugin at that point. A
    // value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Widgets need a living QApplication, and it keeps a reference to argc, so it stays in main
    // for the whole run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
