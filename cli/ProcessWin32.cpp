#include "ProcessPlatform.h"

#include "core/platform/TextWin32.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string_view>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace cd::cli {

namespace {

// The console's events as the signals a POSIX shell knows them by, so the exit status is the
// same on both systems: Ctrl+C and Ctrl+Break as SIGINT, a closed console window as SIGHUP,
// logoff and shutdown as SIGTERM.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigTerm = 15;

std::atomic<int> gInterruptSignal{0};
HANDLE gInterruptEvent = nullptr;

BOOL WINAPI NoteConsoleEvent(DWORD event) {
    int signal = kSigTerm;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        signal = kSigInt;
    else if (event == CTRL_CLOSE_EVENT)
        signal = kSigHup;
    int none = 0;
    gInterruptSignal.compare_exchange_strong(none, signal);
    if (gInterruptEvent != nullptr)
        ::SetEvent(gInterruptEvent);
    // Windows ends the process once this handler returns from a close, logoff or shutdown
    // event; the main thread gets a moment to close the port first, and its exit ends this wait.
    if (signal != kSigInt)
        ::Sleep(3000);
    return TRUE;
}

} // namespace

// Windows sends no hang-up signals: a closed port or pipe fails the call that uses it.
void IgnoreHangUpSignals() {}

void CatchInterrupts() {
    if (gInterruptEvent == nullptr)
        gInterruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
}

int InterruptSignal() {
    return gInterruptSignal.load();
}

bool WaitForInterrupt(int ms) {
    if (gInterruptSignal.load() != 0)
        return true;
    const DWORD timeout = static_cast<DWORD>(ms > 0 ? ms : 0);
    if (gInterruptEvent == nullptr) {
        ::Sleep(timeout);
    } else {
        ::WaitForSingleObject(gInterruptEvent, timeout);
    }
    return gInterruptSignal.load() != 0;
}

std::string ProgramFolder(const char* /*argv0*/) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : win32::Narrow(path.substr(0, slash));
}

// A console that cannot take control sequences (before Windows 10) would print them as text:
// the progress line is left out there, as on a pipe.
bool StandardErrorIsTerminal() {
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The arguments as Windows holds them, in UTF-16: argv has them in the ANSI code page, which
// has no letter for most of the world's names (a 'ü' in a folder's name arrives as '?' or as
// another letter, and the file is not found).
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(win32::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const std::wstring wideName = win32::Widen(name);
    std::wstring value(256, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0)
            return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                              : std::optional<std::string>("");
        if (length < value.size()) {
            value.resize(length);
            return win32::Narrow(value);
        }
        value.resize(length);
    }
    return std::nullopt;
}

namespace {

// How many bytes of `bytes` make whole UTF-8 characters: a character cut short at the end waits
// for the rest of it. A byte that cannot begin or continue one is let through (it shows as a
// replacement character).
std::size_t WholeCharacters(const std::string& bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// A console stream's characters, handed to the console as UTF-16: what the program writes is
// UTF-8, which a console would read in its own code page ('Café' showing as 'CafÃ©'), and the C
// runtime's text mode converts from the ANSI code page. Each line, and each flush (the progress
// line's), goes out at once, so a scan's boards show as they answer.
class ConsoleBuffer final : public std::streambuf {
public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        if (c == '\n')
            Write();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::string_view bytes(text, static_cast<std::size_t>(count));
        pending_.append(bytes);
        if (bytes.find('\n') != std::string_view::npos)
            Write();
        return count;
    }
    int sync() override {
        Write();
        return 0;
    }

private:
    void Write() {
        const std::size_t whole = WholeCharacters(pending_);
        if (whole == 0)
            return;
        const std::wstring wide = win32::Widen(pending_.substr(0, whole));
        pending_.erase(0, whole);
        const wchar_t* at = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
            if (!::WriteConsoleW(console_, at, chunk, &written, nullptr) || written == 0)
                return;
            at += written;
            left -= written;
        }
    }

    HANDLE console_;
    std::string pending_;
};

} // namespace

// Output to a file or a pipe stays UTF-8 as it is; only a console is written as UTF-16. The
// buffers live as long as the streams, to the end of the process.
void PrepareConsole() {
    const auto onConsole = [](DWORD which, std::ostream& stream) {
        const HANDLE handle = ::GetStdHandle(which);
        DWORD mode = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
            return;
        stream.flush();
        stream.rdbuf(new ConsoleBuffer(handle));
    };
    onConsole(STD_OUTPUT_HANDLE, std::cout);
    onConsole(STD_ERROR_HANDLE, std::cerr);
}

bool StandardInputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

} // namespace cd::cli
