#include "PasswordCommand.h"

#include "board_settings/PasswordRecord.h"
#include "serial/Win32Text.h"

#include <windows.h>

// Secret entries on a Windows console: the echo off while typing, and back on however the
// program ends.
namespace cd::cli {

namespace {

// A line longer than this is not a password typed by hand; it is refused, not cut.
constexpr std::size_t kMaxLineBytes = 1024;

// The console whose echo is off, so a Ctrl+C that ends the program can turn it back on.
HANDLE gEchoOffConsole = nullptr;
DWORD gSavedMode = 0;

BOOL WINAPI RestoreConsole(DWORD /*event*/) {
    if (gEchoOffConsole != nullptr)
        ::SetConsoleMode(gEchoOffConsole, gSavedMode);
    return FALSE; // the default handler still ends the program
}

// Reads one line from `input` byte by byte, so nothing past it is taken from a shared input.
bool ReadLine(HANDLE input, std::string& line, std::string& error) {
    line.clear();
    line.reserve(kMaxLineBytes);
    for (;;) {
        char c = 0;
        DWORD got = 0;
        if (!::ReadFile(input, &c, 1, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            // The writing end of a pipe closed: the end of the input.
            if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) {
                error = "cannot read the password: " + win32::SystemMessage(code);
                password::Wipe(line);
                return false;
            }
            got = 0;
        }
        if (got == 0) {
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
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void WriteAll(HANDLE output, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0)
            return;
        text.remove_prefix(written);
    }
}

} // namespace

bool TerminalSecretSource::ReadEntry(std::string_view prompt, std::string& entry,
                                     std::string& error) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!::GetConsoleMode(input, &saved))
        return ReadLine(input, entry, error);

    gSavedMode = saved;
    gEchoOffConsole = input;
    ::SetConsoleCtrlHandler(RestoreConsole, TRUE);
    const DWORD quiet = (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                        ENABLE_PROCESSED_INPUT;
    const bool echoOff = ::SetConsoleMode(input, quiet) != 0;
    bool ok = false;
    const HANDLE shown = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!echoOff) {
        error = "cannot turn off the terminal's echo: " + win32::SystemMessage(::GetLastError());
    } else {
        // Only now: what is typed after the prompt must find the echo already off.
        WriteAll(shown, prompt);
        ok = ReadLine(input, entry, error);
        // The line end still shows, so the next prompt starts a new line.
        WriteAll(shown, "\r\n");
    }
    ::SetConsoleMode(input, saved);
    gEchoOffConsole = nullptr;
    ::SetConsoleCtrlHandler(RestoreConsole, FALSE);
    return ok;
}

} // namespace cd::cli
