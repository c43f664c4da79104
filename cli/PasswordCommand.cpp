#include "PasswordCommand.h"

#include "Counterctl.h"
#include "board_settings/MachineStore.h"
#include "board_settings/PasswordRecord.h"
#include "board_settings/PasswordStore.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace cd::cli {

namespace {

// The dialog's entry fields take at most this many characters: a longer password could be set
// here but never typed there.
constexpr std::size_t kMaxPasswordChars = 10;
// A line longer than this is not a password typed by hand; it is refused, not cut.
constexpr std::size_t kMaxLineBytes = 1024;

// A secret that is wiped however the command ends.
struct Secret {
    std::string text;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { password::Wipe(text); }
};

// Wipes a secret held elsewhere (a read result) however the command ends; no copy is made.
struct WipeOnExit {
    std::string& secret;
    ~WipeOnExit() { password::Wipe(secret); }
};

// Characters as the dialog's entry field counts them; false when the bytes are not UTF-8 text
// or hold a control character, which that field cannot take either.
bool CountTypeableChars(std::string_view text, std::size_t& count) {
    count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x20 || lead == 0x7F)
            return false;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        // Overlong forms, surrogates and code points past U+10FFFF.
        const auto second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return false;
        // A character outside the basic plane is two units in the dialog's field.
        count += length == 4 ? 2 : 1;
        i += length;
    }
    return true;
}

bool Store(const MachineStore& store, std::string_view value, std::ostream& err) {
    std::string error;
    int errorNumber = 0;
    if (store.Write(kPasswordKeyPath, kPasswordValueName, value, error, &errorNumber))
        return true;
    err << "counterctl: the password was NOT stored (" << error
        << "). The old password still applies.";
    if (MachineStore::NeedsMoreRights(errorNumber))
        err << " " << MachineStore::kMoreRightsHint;
    err << "\n";
    return false;
}

int Set(const MachineStore& store, SecretSource& secrets, std::ostream& out, std::ostream& err) {
    Secret first;
    Secret second;
    std::string error;
    if (!secrets.ReadEntry("Password: ", first.text, error) ||
        !secrets.ReadEntry("Retype Password: ", second.text, error)) {
        err << "counterctl: " << error << "; nothing was stored\n";
        return kExitFailed;
    }
    if (first.text != second.text) {
        err << "counterctl: Two Passwords are different! Nothing was stored.\n";
        return kExitFailed;
    }
    std::size_t chars = 0;
    if (!CountTypeableChars(first.text, chars)) {
        err << "counterctl: the password holds a character the settings dialog cannot take "
               "(a control character or bytes that are not UTF-8 text); nothing was stored\n";
        return kExitFailed;
    }
    if (chars > kMaxPasswordChars) {
        err << "counterctl: a password has at most " << kMaxPasswordChars
            << " characters; nothing was stored\n";
        return kExitFailed;
    }
    Secret stored;
    try {
        stored.text = password::StoredFormOf(first.text);
    } catch (const std::exception& e) {
        err << "counterctl: the password was NOT stored (" << e.what() << ")\n";
        return kExitFailed;
    }
    if (!Store(store, stored.text, err))
        return kExitFailed;
    if (first.text.empty())
        out << "Password Set OK: it is empty, so no password is asked for.\n";
    else
        out << "Password Set OK\n";
    return kExitOk;
}

int Clear(const MachineStore& store, std::ostream& out, std::ostream& err) {
    // The empty value is what the dialog stores for an empty password: no password is set.
    if (!Store(store, "", err))
        return kExitFailed;
    out << "Password cleared: the guarded settings open without a password.\n";
    return kExitOk;
}

int Check(const MachineStore& store, SecretSource& secrets, std::ostream& out, std::ostream& err) {
    MachineStore::ReadResult stored = store.Read(kPasswordKeyPath, kPasswordValueName);
    const WipeOnExit wipeStored{stored.value};
    if (stored.status == MachineStore::ReadStatus::Unreadable) {
        err << "counterctl: the stored password cannot be read (" << stored.error << ")\n";
        return kExitFailed;
    }
    Secret entry;
    std::string error;
    if (!secrets.ReadEntry("Input Password: ", entry.text, error)) {
        err << "counterctl: " << error << "\n";
        return kExitFailed;
    }
    if (!password::Matches(entry.text, stored.value)) {
        err << "counterctl: Password Error\n";
        return kExitFailed;
    }
    out << "Password OK\n";
    return kExitOk;
}

// --- the terminal ------------------------------------------------------------------------

// The terminal whose echo is off, so a signal that ends the program can turn it back on.
volatile sig_atomic_t gEchoOffFd = -1;
termios gSavedTerminal{};

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGTSTP};

extern "C" void RestoreTerminalAndRaise(int sig) {
    if (gEchoOffFd >= 0)
        ::tcsetattr(gEchoOffFd, TCSAFLUSH, &gSavedTerminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Reads one line from `fd` byte by byte, so nothing past it is taken from a shared input.
bool ReadLine(int fd, std::string& line, std::string& error) {
    line.clear();
    line.reserve(kMaxLineBytes);
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot read the password: ") + std::strerror(errno);
            password::Wipe(line);
            return false;
        }
        if (n == 0) {
            if (line.empty()) {
                error = "no password given (end of input)";
                return false;
            }
            break; // a last line without its line end
        }
        if (c == '\n')
            break;
        if (line.size() == kMaxLineBytes) {
            error = "the password line is too long";
            password::Wipe(line);
            return false;
        }
        line.push_back(c);
    }
    // A line end written by a Windows editor is not part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

bool TerminalSecretSource::ReadEntry(std::string_view prompt, std::string& entry,
                                     std::string& error) {
    if (!::isatty(STDIN_FILENO))
        return ReadLine(STDIN_FILENO, entry, error);

    // Prompt and read on the controlling terminal, as standard output may be a pipe.
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool ownFd = fd >= 0;
    if (!ownFd)
        fd = STDIN_FILENO;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        error = std::string("cannot set up the terminal: ") + std::strerror(errno);
        if (ownFd)
            ::close(fd);
        return false;
    }
    gSavedTerminal = saved;
    struct sigaction restore {};
    restore.sa_handler = RestoreTerminalAndRaise;
    sigemptyset(&restore.sa_mask);
    struct sigaction previous[std::size(kRestoreSignals)]{};
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        ::sigaction(kRestoreSignals[i], &restore, &previous[i]);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL; // the line end still shows, so the next prompt starts a new line
    gEchoOffFd = fd;
    const bool echoOff = ::tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    bool ok = false;
    if (!echoOff) {
        error = std::string("cannot turn off the terminal's echo: ") + std::strerror(errno);
    } else {
        // Only now: what is typed after the prompt must find the echo already off.
        WriteAll(ownFd ? fd : STDERR_FILENO, prompt);
        ok = ReadLine(fd, entry, error);
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    gEchoOffFd = -1;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i)
        ::sigaction(kRestoreSignals[i], &previous[i], nullptr);
    if (ownFd)
        ::close(fd);
    return ok;
}

int RunPassword(const std::vector<std::string>& args, const std::string& storeRoot,
                SecretSource& secrets, std::ostream& out, std::ostream& err) {
    const std::string action = args.empty() ? "" : args[0];
    if (args.size() != 1 || (action != "set" && action != "clear" && action != "check")) {
        err << "counterctl: 'password' takes one of set, clear, check, see --help\n";
        return kExitUsage;
    }
    const MachineStore store(storeRoot);
    if (action == "set")
        return Set(store, secrets, out, err);
    if (action == "clear")
        return Clear(store, out, err);
    return Check(store, secrets, out, err);
}

} // namespace cd::cli
