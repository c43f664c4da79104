#include "ProcessPlatform.h"

#include "core/platform/TextWin32.h"

#include <atomic>
#include <iostream>
#include <optional>
#include <windows.h>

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

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::optional<bool> AskOnTerminal(const std::string& question) {
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) == 0)
        return std::nullopt;
    std::cerr << question << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false; // end of input: no one said yes
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

} // namespace cd::cli
