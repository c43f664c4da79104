#include "SerialLink.h"

#include "TrafficObserver.h"

#include <algorithm>
#include <array>
#include <exception>

namespace cd {

namespace {

// What `bytes` take on the line at 9600 8N1, ten bits a byte, rounded up.
int WireMs(std::size_t bytes) {
    return static_cast<int>((bytes * 10 * 1000 + 9600 - 1) / 9600);
}

} // namespace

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
    if (observer_) {
        observer_->opened(path);
        if (const std::string note = device_.lineReport(); !note.empty())
            observer_->lineNote(note);
    }
    open_ = true;
    lineFailed_ = false;
    echoMode_ = device_.echoMode();
    echoSeen_ = false;
    echoDue_.clear();
    held_.clear();
    lineFault_.clear();
    handle_ = handle;
    deviceName_ = path;
    lastOpenError_.clear();
    return handle;
}

bool SerialLink::WriteComByte(std::uint8_t byte) {
    const bool written = open_ && device_.writeByte(byte);
    lineFailed_ = lineFailed_ || !written;
    const std::string_view bytes(reinterpret_cast<const char*>(&byte), 1);
    if (observer_)
        observer_->wrote(bytes, written);
    if (written)
        Wrote(bytes);
    return written;
}

int SerialLink::ReadComByte(char& dest) {
    return ReadComByteWithin(dest, kReadTimeoutMs);
}

int SerialLink::ReadComByteWithin(char& dest, int timeoutMs) {
    timeoutMs = std::max(timeoutMs, 0);
    if (!open_)
        return -1;
    if (!echoDue_.empty()) {
        // What comes first after a frame may be its echo, never a byte of the reply.
        const std::uint64_t start = clock_.nowMs();
        const int took = TakeEcho(timeoutMs);
        if (took <= 0)
            return took;
        timeoutMs = std::max<int>(0, timeoutMs - static_cast<int>(clock_.nowMs() - start));
    }
    if (!held_.empty()) {
        dest = held_.front();
        held_.erase(0, 1);
        if (observer_)
            observer_->read(dest);
        return 1;
    }
    return ReadLineByte(dest, timeoutMs, true);
}

int SerialLink::ReadLineByte(char& dest, int timeoutMs, bool told) {
    // An interactive clock gets its turn between short slices, so the window never freezes
    // for a whole read time-out; the read still lasts its full time-out when nothing comes.
    const int slice = clock_.readSliceMs();
    const std::uint64_t start = clock_.nowMs();
    for (;;) {
        int timeout = timeoutMs;
        if (slice > 0) {
            const std::uint64_t elapsed = clock_.nowMs() - start;
            if (timeoutMs > 0 && elapsed >= static_cast<std::uint64_t>(timeoutMs)) {
                if (observer_ && told)
                    observer_->readTimedOut();
                return 0;
            }
            timeout = std::min<int>(slice, timeoutMs - static_cast<int>(elapsed));
        }
        std::uint8_t byte = 0;
        switch (device_.readByte(byte, timeout)) {
        case ReadResult::Byte:
            dest = static_cast<char>(byte);
            if (observer_ && told)
                observer_->read(dest);
            return 1;
        case ReadResult::Failed:
            lineFailed_ = true;
            if (observer_)
                observer_->readFailed();
            return -1;
        case ReadResult::TimedOut:
            if (slice <= 0 || timeout <= 0) {
                if (observer_ && told)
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
    echoDue_.clear();
    held_.clear();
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
    if (complete)
        Wrote(text);
    return complete;
}

void SerialLink::Wrote(std::string_view bytes) {
    if (echoMode_ == EchoMode::Off)
        return;
    echoDue_.append(bytes);
    if (echoDue_.size() > kEchoDueLimit && !Echoes()) {
        // Nothing read for all this while: no echo is coming that could still be told apart.
        echoDue_.clear();
        return;
    }
    // A line known to echo hands the frame back now, also where nothing else is read (a
    // plain frame): its echo must not wait on the line for the next command.
    if (Echoes())
        TakeEcho(WireMs(echoDue_.size()) + kEchoWaitMs);
}

void SerialLink::Fault(std::string why) {
    if (lineFault_.empty())
        lineFault_ = std::move(why);
}

int SerialLink::TakeEcho(int firstWaitMs, bool drainOnly) {
    const bool required = Echoes();
    const std::string due = std::exchange(echoDue_, {});
    std::string got;                  // everything read while looking for the echo
    std::size_t from = 0;             // where in `got` the echo being matched begins
    std::size_t matched = 0;          // how much of `due` the bytes from there match
    std::size_t differs = due.size(); // where the first try began to differ
    const std::uint64_t deadline =
        clock_.nowMs() + static_cast<std::uint64_t>(firstWaitMs) +
        static_cast<std::uint64_t>(WireMs(due.size() + kEchoSlackBytes)) +
        static_cast<std::uint64_t>(kEchoWaitMs);
    while (matched < due.size()) {
        const std::uint64_t now = clock_.nowMs();
        const int wait =
            got.empty() ? firstWaitMs
            : now >= deadline
                ? 0
                : static_cast<int>(std::min<std::uint64_t>(kEchoWaitMs, deadline - now));
        char c = 0;
        const int r = ReadLineByte(c, wait, false);
        if (r < 0)
            return -1;
        if (r == 0 && got.empty() && !required) {
            // Nothing came back within the reader's own time-out: no echo, unless the wait was
            // too short to tell.
            if (firstWaitMs < kEchoWaitMs)
                echoDue_ = due;
            if (observer_ && !drainOnly)
                observer_->readTimedOut();
            return 0;
        }
        if (r == 0 || got.size() >= due.size() + kEchoSlackBytes)
            break;
        got += c;
        if (got.size() == 1 && c != due[0] && !required) {
            // The board's: no reply starts the way a frame does.
            held_ += c;
            return 1;
        }
        if (c == due[matched]) {
            ++matched;
            continue;
        }
        if (differs == due.size())
            differs = matched;
        // Bytes a command before left on their way (its echo, a late reply) may come first: the
        // echo is looked for after them, as far as what came still fits its start.
        do {
            ++from;
            matched = got.size() - from;
        } while (got.compare(from, matched, due, 0, matched) != 0);
    }
    if (matched == due.size()) {
        if (observer_) {
            for (std::size_t k = 0; k < from; ++k)
                observer_->read(got[k]);
            if (from > 0)
                observer_->readDone();
            observer_->echoed(std::string_view(got).substr(from), true);
        }
        echoSeen_ = true;
        return 1;
    }
    if (observer_ && !got.empty())
        observer_->echoed(got, false);
    if (got.empty() || got[0] != due[0] || differs == 0) {
        // Told to echo, the line stayed silent or brought something else (a reply, where the
        // adapter does not echo after all).
        Fault("line fault: the adapter did not echo what was sent");
    } else {
        // It began as the frame did: the line echoes, spoilt or not.
        echoSeen_ = true;
        Fault(differs < due.size()
                  ? "line fault: the echo differs from what was sent at byte " +
                        std::to_string(differs + 1) + " of " + std::to_string(due.size()) +
                        " (a collision or noise on the line)"
                  : "line fault: the echo broke off after " + std::to_string(matched) + " of " +
                        std::to_string(due.size()) + " bytes");
    }
    return 0;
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
    for (std::uint64_t elapsed = 0; elapsed < window && !HasLineFault();
         elapsed = clock_.nowMs() - start) {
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
    int dropped = static_cast<int>(held_.size());
    held_.clear();
    if (!echoDue_.empty() && open_) {
        // An echo still due belongs to a frame whose command has ended: it is taken (and
        // learnt from), and a fault in it is that command's, not the next one's.
        const std::string before = lineFault_;
        if (TakeEcho(0, true) > 0)
            dropped += static_cast<int>(held_.size());
        held_.clear();
        lineFault_ = before;
    }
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
