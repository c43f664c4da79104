// The window on a real pty: frames go in through the terminal as the tool writes them.

#include "view/view_host.hpp"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim::view {
namespace {

class ViewOnPty : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "boardsim_view_XXXXXX";
        ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
        link_ = dir_ + "/port";
    }
    void TearDown() override {
        if (port_ >= 0) {
            ::close(port_);
        }
        ::unlink(link_.c_str());
        ::rmdir(dir_.c_str());
    }

    void start(BusConfig config) {
        Options options;
        options.bus = config;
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
        ASSERT_EQ(::write(port_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    QString description(std::uint8_t id) {
        BoardTile* tile = view_->window().tile_for_id(id);
        return tile == nullptr ? QStringLiteral("(no tile)") : tile->accessibleDescription();
    }

    std::string dir_;
    std::string link_;
    int port_ = -1;
    std::unique_ptr<PtyHost> host_;
    std::unique_ptr<ViewHost> view_;
    std::optional<int> exit_code_;
};

TEST_F(ViewOnPty, AFrameOnThePtyChangesOnlyItsBoardsTile) {
    BusConfig config;
    config.silent.insert(0x06);
    start(config);
    BoardsWindow& window = view_->window();
    EXPECT_EQ(window.tile_count(), 0u);

    write_frame("<STX><05><DA0042><ETX>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.tile_count() > 0; }, 5000));
    EXPECT_EQ(description(0x05), QStringLiteral("count 0042, counting up, stopped"));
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return !five->flashing(); }, 5000));

    // The status reply reads the same model the tile shows.
    write_frame("<ID05><QA>12<E>");
    std::string reply;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            char buffer[16];
            const ssize_t got = ::read(port_, buffer, sizeof buffer);
            if (got > 0) {
                reply.append(buffer, static_cast<std::size_t>(got));
            }
            return reply.size() >= 10;
        },
        5000));
    EXPECT_EQ(reply, "STA042A,05");
}

TEST_F(ViewOnPty, TheTileFollowsABoardThatTakesANewId) {
    BusConfig config;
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
    EXPECT_EQ(view_->window().tile_for_id(0x05), nullptr);
    EXPECT_EQ(view_->window().tile_count(), 1u);
}

TEST_F(ViewOnPty, ClosingTheWindowEndsTheSimulatorAndRemovesTheLink) {
    start(BusConfig{});
    QWindow* handle = view_->window().windowHandle();
    ASSERT_NE(handle, nullptr);
    // As the window manager asks when the user clicks the close button.
    handle->close();
    ASSERT_EQ(exit_code_, 0);
    EXPECT_FALSE(view_->window().isVisible());
    view_.reset();
    host_.reset();
    struct stat st {};
    EXPECT_NE(::lstat(link_.c_str(), &st), 0) << "link still there";
}

} // namespace
} // namespace boardsim::view
