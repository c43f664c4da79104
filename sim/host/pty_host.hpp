#pragma once

#include "boardsim/bus.hpp"
#include "boardsim/line.hpp"
#include "boardsim/options.hpp"

#include <memory>
#include <optional>
#include <string>

namespace boardsim {

// The simulator's side of the pseudo-terminal: the pty, the link, the bus behind it and the log.
// It waits for nothing itself, so a poll loop or an event loop can drive it.
class PtyHost {
public:
    explicit PtyHost(const Options& options);
    ~PtyHost();
    PtyHost(const PtyHost&) = delete;
    PtyHost& operator=(const PtyHost&) = delete;

    // Opens the pty, makes the link and prints the path line. With take_signals, SIGINT, SIGTERM
    // and SIGHUP are blocked first and arrive on signal_fd() instead. Returns an exit code.
    int start(bool take_signals);
    // The two halves of start(), for a host that must block the signals before other threads
    // exist (a GUI library starts some) but open the pty only once the window can be shown.
    int take_stop_signals();
    int open();

    int master_fd() const;
    // -1 unless start() took the signals.
    int signal_fd() const;
    const std::string& path() const;
    Bus& bus();
    static Millis now();
    // The same clock, finer: the line's bytes are due at fractions of a millisecond.
    static Nanos clock();

    // Catches the bus up with the time, prints its log lines and writes the reply bytes that
    // are due. Returns an exit code: 0 to go on.
    int service();
    // Some reply bytes wait for room in the pty.
    bool wants_write() const;
    // False while a slow line still has plenty to carry: the rest waits in the pty, so a port
    // that writes more than the line takes waits as it would on a real one.
    bool wants_read() const;
    // When service() has something to do next, apart from bytes arriving or room to write.
    std::optional<Nanos> next_deadline() const;
    // Reads what the master has and feeds it to the bus. Returns an exit code: 0 to go on.
    int read_pty();
    // The last log lines, on the way out. The link goes with the host.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs the simulator on a new pseudo-terminal until SIGINT or SIGTERM. Returns the exit code.
int run_pty_host(const Options& options);

} // namespace boardsim
