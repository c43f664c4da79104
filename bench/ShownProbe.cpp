// Starts a program and reports when its window titled TITLE is mapped on the X server, and the
// program's peak resident memory a moment later.
//   shown_probe TITLE SETTLE_MS PROGRAM [ARGS...]
// prints "<microseconds from the fork to the map> <peak RSS in KiB> <CPU microseconds to the map>".
// The CPU time (all threads, from the scheduler's own account) holds still on a loaded machine,
// where the wall time mostly measures the wait for a core.
// With no window manager a top-level window is viewable as soon as it is mapped, and the map
// comes as an event on the root window: no polling, so the time is exact to the event.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string Property(xcb_connection_t* x, xcb_window_t window, xcb_atom_t atom) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(x, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(x, cookie, nullptr), &std::free);
    if (!reply)
        return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(x, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

long PeakRssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long long CpuMicroseconds(pid_t pid) {
    long long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long onCpuNs = 0;
        if (schedstat >> onCpuNs)
            total += onCpuNs;
    }
    return total / 1000;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TITLE SETTLE_MS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    const int settleMs = std::atoi(argv[2]);

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netWmName = Atom(x, "_NET_WM_NAME");
    xcb_flush(x);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[3], argv + 3);
        _exit(127);
    }
    if (pid < 0)
        return 2;

    long long shownUs = -1;
    long long cpuUs = -1;
    const Clock::time_point giveUp = start + std::chrono::seconds(30);
    while (shownUs < 0 && Clock::now() < giveUp) {
        pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
        poll(&fd, 1, 100);
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const Clock::time_point at = Clock::now();
            if (shownUs < 0 && (event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_window_t window =
                    reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                if (Property(x, window, netWmName) == title ||
                    Property(x, window, XCB_ATOM_WM_NAME) == title) {
                    shownUs =
                        std::chrono::duration_cast<std::chrono::microseconds>(at - start).count();
                    cpuUs = CpuMicroseconds(pid);
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(x) || waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before its window showed\n", argv[3]);
            return 1;
        }
    }
    xcb_disconnect(x);
    if (shownUs < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::fprintf(stderr, "no window \"%s\" within 30 s\n", title.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long peak = PeakRssKib(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("%lld %ld %lld\n", shownUs, peak, cpuUs);
    return 0;
}
