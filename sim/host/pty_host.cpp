#include "pty_host.hpp"

#include "boardsim/bus.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

int report_errno(const std::string& what) {
    std::fprintf(stderr, "boardsim: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

Nanos monotonic_clock() {
    return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

// The boards count whole milliseconds; rounding down keeps their times in step with the clock.
Millis to_millis(Nanos time) {
    return std::chrono::floor<Millis>(time);
}

Millis monotonic_now() {
    return to_millis(monotonic_clock());
}

// What a slow line may hold before the host stops reading the pty: a few frames' worth.
constexpr std::size_t kLineReadAhead = 256;

struct Pty {
    Fd master;
    // Held for the whole run: with no slave open at all, reading the master fails with EIO and
    // poll reports POLLHUP, so every time the tool closed the port the loop would spin or die.
    // It also keeps the raw settings alive between the tool's sessions.
    Fd slave;
    std::string path;
};

int open_pty(Pty& pty) {
    pty.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.master.valid()) {
        return report_errno("posix_openpt");
    }
    if (::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0) {
        return report_errno("grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(pty.master.get(), name, sizeof name) != 0) {
        return report_errno("ptsname");
    }
    pty.path = name;
    pty.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pty.slave.valid()) {
        return report_errno("open " + pty.path);
    }
    // Straight away: a fresh slave echoes and edits lines, which would bounce the tool's frames
    // back at it or hold them until a newline if it opened the port before setting it up.
    termios tio{};
    if (::tcgetattr(pty.slave.get(), &tio) != 0) {
        return report_errno("tcgetattr");
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(pty.slave.get(), TCSANOW, &tio) != 0) {
        return report_errno("tcsetattr");
    }
    const int flags = ::fcntl(pty.master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pty.master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return report_errno("fcntl");
    }
    return 0;
}

// The symlink named by --link. Removed on the way out, unless someone has replaced it meanwhile.
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() {
        if (path_.empty()) {
            return;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path_.c_str(), target, sizeof target);
        if (length >= 0 && std::string(target, static_cast<std::size_t>(length)) == target_) {
            ::unlink(path_.c_str());
        }
    }

    int create(const std::string& path, const std::string& target) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "boardsim: %s exists and is not a symlink; not replacing it\n",
                             path.c_str());
                return 1;
            }
            // Most likely left behind by a simulator that was killed.
            if (::unlink(path.c_str()) != 0) {
                return report_errno("unlink " + path);
            }
        } else if (errno != ENOENT) {
            return report_errno("lstat " + path);
        }
        if (::symlink(target.c_str(), path.c_str()) != 0) {
            return report_errno("symlink " + path);
        }
        path_ = path;
        target_ = target;
        return 0;
    }

private:
    std::string path_;
    std::string target_;
};

void print_line(const std::string& line) {
    // Each line flushed so a test or a second terminal sees it as it happens. Write errors are
    // ignored: a reader that went away must not stop the boards.
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_log(Bus& bus, bool quiet) {
    for (const auto& line : bus.take_log()) {
        if (!quiet) {
            print_line(line);
        }
    }
}

} // namespace

struct PtyHost::State {
    explicit State(const Options& o) : options(o), bus(o.bus), line(o.baud) {
        line.set_echo(o.echo);
        line.set_usb_latency(std::chrono::milliseconds(o.usb_latency_ms));
    }
    Options options;
    Fd signals;
    Pty pty;
    Link link;
    Bus bus;
    Line line;
    std::string pending; // due reply bytes the pty has not taken yet
};

PtyHost::PtyHost(const Options& options) : state_(std::make_unique<State>(options)) {}

PtyHost::~PtyHost() = default;

int PtyHost::start(bool take_signals) {
    if (take_signals) {
        if (const int rc = take_stop_signals(); rc != 0) {
            return rc;
        }
    }
    return open();
}

int PtyHost::take_stop_signals() {
    // Signals arrive through a descriptor so the loop sees them between polls and cleans up
    // in ordinary code. Blocked before anything is created, so none can slip past the
    // cleanup.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
        return report_errno("sigprocmask");
    }
    state_->signals = Fd(::signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!state_->signals.valid()) {
        return report_errno("signalfd");
    }
    // A log reader that closes its end must not kill us before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

int PtyHost::open() {
    if (const int rc = open_pty(state_->pty); rc != 0) {
        return rc;
    }
    if (state_->options.link) {
        if (const int rc = state_->link.create(*state_->options.link, state_->pty.path); rc != 0) {
            return rc;
        }
    }
    print_line(state_->pty.path);
    return 0;
}

int PtyHost::master_fd() const {
    return state_->pty.master.get();
}

int PtyHost::signal_fd() const {
    return state_->signals.get();
}

const std::string& PtyHost::path() const {
    return state_->pty.path;
}

const std::string& PtyHost::port_name() const {
    return state_->options.link ? *state_->options.link : state_->pty.path;
}

Bus& PtyHost::bus() {
    return state_->bus;
}

Millis PtyHost::now() {
    return monotonic_now();
}

Nanos PtyHost::clock() {
    return monotonic_clock();
}

int PtyHost::service() {
    const Nanos clock = monotonic_clock();
    const Millis now = to_millis(clock);
    Bus& bus = state_->bus;
    Line& line = state_->line;
    // Each byte reaches the boards at its own time, so their gaps and time-outs see the wire.
    for (const auto& [arrived, byte] : line.take_arrived(clock)) {
        bus.feed(std::string_view(&byte, 1), to_millis(arrived));
    }
    bus.tick(now);
    std::string& pending = state_->pending;
    if (line.passthrough()) {
        pending += bus.take_output(now);
    } else {
        line.send(bus.take_output(now), clock);
        pending += line.take_sent(clock);
    }
    print_log(bus, state_->options.quiet);
    if (!pending.empty()) {
        const ssize_t written = ::write(master_fd(), pending.data(), pending.size());
        if (written > 0) {
            pending.erase(0, static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return report_errno("write to pty");
        }
    }
    return 0;
}

bool PtyHost::wants_write() const {
    return !state_->pending.empty();
}

bool PtyHost::wants_read() const {
    return state_->line.receiving() < kLineReadAhead;
}

std::optional<Nanos> PtyHost::next_deadline() const {
    std::optional<Nanos> next = state_->line.next_deadline();
    if (const auto bus = state_->bus.next_deadline()) {
        const Nanos due = *bus;
        next = next ? std::min(*next, due) : due;
    }
    return next;
}

int PtyHost::read_pty() {
    char buffer[4096];
    Line& line = state_->line;
    const std::size_t room =
        line.passthrough() ? sizeof buffer : std::min(sizeof buffer, kLineReadAhead);
    const ssize_t got = ::read(master_fd(), buffer, room);
    if (got > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(got));
        if (line.passthrough()) {
            state_->bus.feed(bytes, monotonic_now());
        } else {
            line.receive(bytes, monotonic_clock());
        }
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        return report_errno("read from pty");
    }
    return 0;
}

void PtyHost::finish() {
    print_log(state_->bus, state_->options.quiet);
}

int run_pty_host(const Options& options) {
    PtyHost host(options);
    if (const int rc = host.start(true); rc != 0) {
        return rc;
    }
    while (true) {
        if (const int rc = host.service(); rc != 0) {
            return rc;
        }
        // To the nanosecond: in whole milliseconds the loop would either wake before a byte due
        // within a fraction of one and spin until it is due, or wake late for every byte.
        timespec timeout{};
        const timespec* wait = nullptr;
        if (const auto due = host.next_deadline()) {
            const Nanos left = std::max(*due - monotonic_clock(), Nanos::zero());
            timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            wait = &timeout;
        }
        const short events = static_cast<short>((host.wants_read() ? POLLIN : 0) |
                                                (host.wants_write() ? POLLOUT : 0));
        pollfd fds[2] = {
            {host.master_fd(), events, 0},
            {host.signal_fd(), POLLIN, 0},
        };
        if (::ppoll(fds, 2, wait, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return report_errno("poll");
        }
        if (fds[1].revents & POLLIN) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            if (const int rc = host.read_pty(); rc != 0) {
                return rc;
            }
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            std::fprintf(stderr, "boardsim: pty closed unexpectedly\n");
            return 1;
        }
    }
    host.finish();
    return 0;
}

} // namespace boardsim
