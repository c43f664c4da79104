#include "SerialDeviceWin32.h"

#include "core/platform/TextWin32.h"

#include <cctype>
#include <chrono>
#include <windows.h>

namespace cd {

namespace {

constexpr DWORD kQueueBytes = 1024;
// A read that ends this much before its time-out without a byte did not wait: the port is gone.
constexpr std::int64_t kEarlyReturnMs = 50;
// The open waits for a line still carrying bytes to fall quiet this long, and no longer than
// the most.
constexpr int kSettleQuietMs = 3;
constexpr std::int64_t kSettleMostMs = 100;

std::int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

HANDLE Handle(void* handle) {
    return static_cast<HANDLE>(handle);
}

bool IsComName(const std::string& path) {
    if (path.size() < 4 || path.size() > 6)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(path[i])) != "COM"[i])
            return false;
    }
    if (path[3] < '1' || path[3] > '9')
        return false;
    for (std::size_t i = 4; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9')
            return false;
    }
    return true;
}

} // namespace

std::string Win32DeviceName(const std::string& path) {
    return IsComName(path) ? "\\\\.\\" + path : path;
}

std::string DescribeWin32OpenError(const std::string& path, unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        return path + ": no such device";
    // Windows refuses a port that another program holds open as "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return path + ": busy, another program is using the port";
    // What the line settings calls give on a handle that has none (a file, another device).
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
    case ERROR_NOT_SUPPORTED:
        return path + ": not a serial port";
    default:
        return path + ": " + win32::SystemMessage(error);
    }
}

Win32SerialDevice::~Win32SerialDevice() {
    close();
}

int Win32SerialDevice::open(const std::string& path, int baud, std::string& error) {
    if (handle_ != nullptr) {
        error = DescribeWin32OpenError(path, ERROR_BUSY);
        return -1;
    }
    const HANDLE port =
        ::CreateFileW(win32::Widen(Win32DeviceName(path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = DescribeWin32OpenError(path, ::GetLastError());
        return -1;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A file or another device in the port's place has no line settings at all.
    if (!::GetCommState(port, &dcb)) {
        const DWORD err = ::GetLastError();
        ::CloseHandle(port);
        error = DescribeWin32OpenError(path, err == ERROR_SUCCESS ? ERROR_INVALID_FUNCTION : err);
        return -1;
    }
    ::SetupComm(port, kQueueBytes, kQueueBytes);
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // The Windows form of RS-485: the driver raises RTS while it sends.
    dcb.fRtsControl = options_.rs485 ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
    if (!::SetCommState(port, &dcb) && options_.rs485) {
        // Without the switched transmitter every frame would go into a bus it never reaches.
        const DWORD err = ::GetLastError();
        ::CloseHandle(port);
        error =
            path + ": RS-485 mode not supported by the driver (" + win32::SystemMessage(err) + ")";
        return -1;
    }
    // Otherwise failures of the line settings are not fatal, as on the boards' original
    // platform; the bytes written still go out.
    handle_ = port;
    readTimeoutMs_ = -1;
    setReadTimeout(2000);
    ::PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    // Bytes still on their way when the port opened (the rest of a reply or an echo meant for
    // the command before) would land after the purge and be taken for this command's: they are
    // read and dropped until the line has been quiet a few byte times, for a bounded time.
    const std::int64_t settleUntil = MonotonicMs() + kSettleMostMs;
    std::uint8_t stale = 0;
    while (MonotonicMs() < settleUntil && readByte(stale, kSettleQuietMs) == ReadResult::Byte) {
    }
    // Handles are not small numbers: the caller only needs to know the open worked.
    return 0;
}

bool Win32SerialDevice::setReadTimeout(int timeoutMs) {
    if (timeoutMs == readTimeoutMs_)
        return true;
    // No interval time-out and no per-byte share: a read of one byte waits exactly the constant
    // for it. A constant of 0 with the others 0 would mean "wait for ever", so 0 becomes the
    // "return at once" form.
    COMMTIMEOUTS timeouts{};
    if (timeoutMs <= 0) {
        timeouts.ReadIntervalTimeout = MAXDWORD;
    } else {
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs);
    }
    if (!::SetCommTimeouts(Handle(handle_), &timeouts))
        return false;
    readTimeoutMs_ = timeoutMs;
    return true;
}

bool Win32SerialDevice::writeByte(std::uint8_t byte) {
    if (handle_ == nullptr)
        return false;
    DWORD written = 0;
    return ::WriteFile(Handle(handle_), &byte, 1, &written, nullptr) && written == 1;
}

// Returns once the driver has sent everything written; without flow control (none is set) the
// line always takes it, in the bytes' wire time.
bool Win32SerialDevice::drain() {
    return handle_ != nullptr && ::FlushFileBuffers(Handle(handle_));
}

ReadResult Win32SerialDevice::readByte(std::uint8_t& byte, int timeoutMs) {
    if (handle_ == nullptr)
        return ReadResult::Failed;
    // A port whose other end is gone (an adapter pulled out, a peer that hung up) can no longer
    // report its state. Asked first, so such a read fails at once instead of after the time-out:
    // its reads only ever come back empty.
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(Handle(handle_), &errors, &status))
        return ReadResult::Failed;
    if (!setReadTimeout(timeoutMs))
        return ReadResult::Failed;
    const std::int64_t started = MonotonicMs();
    DWORD got = 0;
    if (!::ReadFile(Handle(handle_), &byte, 1, &got, nullptr))
        return ReadResult::Failed;
    if (got == 1)
        return ReadResult::Byte;
    // Zero bytes is a time-out only when the whole time went by and the port is still there.
    if (!::ClearCommError(Handle(handle_), &errors, &status))
        return ReadResult::Failed;
    if (MonotonicMs() - started + kEarlyReturnMs < timeoutMs)
        return ReadResult::Failed;
    return ReadResult::TimedOut;
}

void Win32SerialDevice::close() {
    if (handle_ == nullptr)
        return;
    ::CloseHandle(Handle(handle_));
    handle_ = nullptr;
}

} // namespace cd
