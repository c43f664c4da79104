#pragma once

// Permission cases for tests that may run as root (they do in CI): root passes every permission
// check, so there the part that must be refused runs in a forked child as the unprivileged user.

#include <exception>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cd::test {

inline constexpr uid_t kUnprivilegedId = 65534; // "nobody" and "nogroup"

inline bool RunningAsRoot() {
    return geteuid() == 0;
}

// As root, hands `path` to the unprivileged user so that user may reach, own and write it.
// Elsewhere the test's own user already does.
inline bool GiveToUnprivileged(const std::string& path) {
    return !RunningAsRoot() || chown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
}

// Runs `body` with no privileges and gives back its text: as root in a forked child under
// kUnprivilegedId (the child never returns into the test), else right here. Texts in angle
// brackets tell that the child itself failed.
inline std::string RunUnprivileged(const std::function<std::string()>& body) {
    if (!RunningAsRoot())
        return body();
    int channel[2];
    if (pipe(channel) != 0)
        return "<no pipe>";
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return "<no fork>";
    }
    if (child == 0) {
        close(channel[0]);
        std::string out;
        if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
            setuid(kUnprivilegedId) != 0) {
            out = "<cannot drop privileges>";
        } else {
            try {
                out = body();
            } catch (const std::exception& e) {
                out = std::string("<exception: ") + e.what() + ">";
            } catch (...) {
                out = "<exception>";
            }
        }
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = write(channel[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return out;
}

} // namespace cd::test
