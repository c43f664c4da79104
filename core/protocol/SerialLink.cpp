#include "SerialLink.h"

#include "TrafficObserver.h"

#include <algorithm>
#include <array>
#include <exception>

namespace cd {

SerialLink::SerialLink(SerialDevice& device, Clock& clock, PortResolver resolver)
    : device_(device), clock_(clock), resolver_(std::move(resolver)) {}

int SerialLink::OpenComPort(int portNumber, int baud) {
    if (portNumber < 1 || portNumber > 8)
        portNumber = 1;
    std::string path;
    try {
        path = resolver_(portNumber);
    } catch (const std::exception& e) {
        // Nothing says which device the port is (a settings file that cannot be read).
        lastOpenError_ = e.what();
        if (observer_)
            observer_->openFailed("COM" + std::to_string(portNumber), lastOpenError_);
        return -1;
    }
    if (open_) {
        // A second command while the first waits: fail without touching the first one's port.
        lastOpenError_ = path + ": busy, another command is using the port";
        if (observer_)
            observer_->openFailed(path, lastOpenError_);
        return -1;
    }
    std::string error;
    const int handle = device_.open(path, baud, error);
    if (handle < 0) {
        lastOpenError_ = error.empty() ? path + ": cannot open" : error;
        if (observer_)
            observer_->openFailed(path, lastOpenError_);
        return -1;
    }
    if (observer_)
        observer_->opened(path);
    open_ = true;
    lineFailed_ = false;
    handle_ = handle;
    deviceName_ = path;
    lastOpenError_.clear();
    return handle;
}

bool SerialLink::WriteComByte(std::uint8_t byte) {
    const bool written = open_ && device_.writeByte(byte);
    lineFailed_ = lineFailed_ || !written;
    if (observer_)
        observer_->wrote(std::string_view(reinterpret_cast<const char*>(&byte), 1), written);
    return written;
}

int SerialLink::ReadComByte(char& dest) {
    return ReadComByteWithin(dest, kReadTimeoutMs);
}

int SerialLink::ReadComByteWithin(char& dest, int timeoutMs) {
    timeoutMs = std::max(timeoutMs, 0);
    if (!open_)
        return -1;
    // An interactive clock gets its turn between short slices, so the window never freezes
    // for a whole read time-out; the read still lasts its full time-out when nothing comes.
    const int slice = clock_.readSliceMs();
    const std::uint64_t start = clock_.nowMs();
    for (;;) {
        int timeout = timeoutMs;
        if (slice > 0) {
            const std::uint64_t elapsed = clock_.nowMs() - start;
            if (timeoutMs > 0 && elapsed >= static_cast<std::uint64_t>(timeoutMs)) {
                if (observer_)
                    observer_->readTimedOut();
                return 0;
            }
            timeout = std::min<int>(slice, timeoutMs - static_cast<int>(elapsed));
        }
        std::uint8_t byte = 0;
        switch (device_.readByte(byte, timeout)) {
        case ReadResult::Byte:
            dest = static_cast<char>(byte);
            if (observer_)
                observer_->read(dest);
            return 1;
        case ReadResult::Failed:
            lineFailed_ = true;
            if (observer_)
                observer_->readFailed();
            return -1;
        case ReadResult::TimedOut:
            if (slice <= 0 || timeout <= 0) {
                if (observer_)
                    observer_->readTimedOut();
                return 0;
            }
            clock_.processPendingEvents();
            break;
        }
    }
}

bool SerialLink::ConfirmWritten() {
    return Confirmed(&SerialDevice::confirmWritten);
}

bool SerialLink::ConfirmSoFar() {
    return Confirmed(&SerialDevice::confirmSoFar);
}

bool SerialLink::Confirmed(bool (SerialDevice::*confirm)(std::string&)) {
    if (!open_)
        return true;
    std::string error;
    if ((device_.*confirm)(error))
        return true;
    lastOpenError_ = error.empty() ? deviceName_ + ": the port was refused" : error;
    if (observer_)
        observer_->openFailed(deviceName_, lastOpenError_);
    return false;
}

void SerialLink::CloseComPort() {
    if (!open_)
        return;
    device_.close();
    open_ = false;
    handle_ = -1;
    if (observer_)
        observer_->closed();
}

bool SerialLink::SendFrameText(std::string_view text) {
    // One byte per write, as always; the observer hears of the frame as one piece.
    bool complete = true;
    for (const char c : text)
        complete = (open_ && device_.writeByte(static_cast<std::uint8_t>(c))) && complete;
    // Sent means on the line, not waiting in the driver's queue: a caller that reports the frame
    // sent, or starts its reply's time-out, does so once the last byte has left the port.
    complete = complete && device_.drain();
    lineFailed_ = lineFailed_ || !complete;
    if (observer_)
        observer_->wrote(text, complete);
    return complete;
}

bool SerialLink::ReadReplyBytes(int count, std::string& reply) {
    reply.assign(static_cast<std::size_t>(count), ' ');
    bool whole = true;
    for (int i = 0; i < count && whole; ++i) {
        const std::uint64_t start = clock_.nowMs();
        const int got = ReadComByte(reply[static_cast<std::size_t>(i)]);
        // A byte that did not arrive is never a reply byte, however fast the read returned.
        whole = got == 1 && clock_.nowMs() - start < static_cast<std::uint64_t>(kReplyByteLimitMs);
    }
    if (observer_)
        observer_->readDone();
    return whole;
}

bool SerialLink::AwaitModuleOk(bool* answered) {
    std::array<char, 20> buffer{};
    std::size_t p = 0;
    if (answered)
        *answered = false;
    const std::uint64_t start = clock_.nowMs();
    const auto window = static_cast<std::uint64_t>(kModuleAnswerWindowMs);
    for (std::uint64_t elapsed = 0; elapsed < window; elapsed = clock_.nowMs() - start) {
        clock_.processPendingEvents();
        // A read never outlasts the window: a silent module costs the window, not the window
        // plus a whole read time-out begun just before its end.
        const int got = ReadComByteWithin(buffer[p], static_cast<int>(window - elapsed));
        if (got < 0)
            return false; // the port is gone: waiting on would only spin
        if (got == 0)
            continue;
        if (answered)
            *answered = true;
        if (p > 0 && buffer[p - 1] == 'O' && buffer[p] == 'K') {
            // The line end after "OK" is read and dropped so it cannot linger in the driver.
            ReadComByte(buffer[p + 1]);
            ReadComByte(buffer[p + 2]);
            if (observer_)
                observer_->readDone();
            clock_.processPendingEvents();
            return true;
        }
        if (++p > 10)
            break;
    }
    if (observer_)
        observer_->readDone();
    return false;
}

int SerialLink::DrainInput(int limit) {
    int dropped = 0;
    while (open_ && dropped < limit) {
        std::uint8_t byte = 0;
        const ReadResult r = device_.readByte(byte, 0);
        if (r == ReadResult::Failed)
            lineFailed_ = true;
        if (r != ReadResult::Byte)
            break;
        ++dropped;
        if (observer_)
            observer_->read(static_cast<char>(byte));
    }
    return dropped;
}

void SerialLink::WaitProcessingMessages(int ms) {
    clock_.waitProcessingEvents(ms);
}

} // namespace cd
