#include "PasswordCommand.h"
#include "PasswordLine.h"

#include "core/password/PasswordRecord.h"
#include "core/platform/TextWin32.h"

#include <windows.h>

// Secret entries on a Windows console: the echo off while typing, and back on however the
// program ends.
namespace cd::cli {

namespace {

// The console whose echo is off, so a Ctrl+C that ends the program can turn it back on.
HANDLE gEchoOffConsole = nullptr;
DWORD gSavedMode = 0;

BOOL WINAPI RestoreConsole(DWORD /*event*/) {
    if (gEchoOffConsole != nullptr)
        ::SetConsoleMode(gEchoOffConsole, gSavedMode);
    return FALSE; // the default handler still ends the program
}

// Reads one line from `input`, nothing past it.
bool ReadLine(HANDLE input, std::string& line, std::string& error) {
    return ReadPasswordLine(
        [input](char& c, std::string& why) {
            DWORD got = 0;
            if (::ReadFile(input, &c, 1, &got, nullptr))
                return got == 0 ? ByteRead::End : ByteRead::Byte;
            const DWORD code = ::GetLastError();
            // The writing end of a pipe closed: the end of the input.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
                return ByteRead::End;
            why = "cannot read the password: " + win32::SystemMessage(code);
            return ByteRead::Failed;
        },
        line, error);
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
