#include "ProcessPlatform.h"

#include "core/platform/TextWin32.h"

#include <atomic>
#include <cstdlib>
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

UINT gSavedOutputCodePage = 0;

void RestoreOutputCodePage() {
    if (gSavedOutputCodePage != 0)
        ::SetConsoleOutputCP(gSavedOutputCodePage);
}

} // namespace

// The program writes UTF-8; a console shows what it is given in its output code page, the OEM
// one unless told ('Café' would show as 'CafÃ©'). The console belongs to the shell as well, so
// its code page is given back at the exit. Output to a file or a pipe stays UTF-8 as it is.
void PrepareConsole() {
    DWORD mode = 0;
    const bool console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ||
                         ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    if (!console)
        return;
    const UINT current = ::GetConsoleOutputCP();
    if (current == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
        return;
    gSavedOutputCodePage = current;
    std::atexit(RestoreOutputCodePage);
}

} // namespace cd::cli
