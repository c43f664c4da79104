#include "NetworkSerialDevice.h"
#include "NetworkSocket.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace cd {

namespace {

std::int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t MonotonicMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int Left(std::int64_t deadline) {
    const std::int64_t left = deadline - MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

void SleepMs(std::int64_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// What a server said before it hung up, fit to show: printable ASCII, one line, short.
std::string Shown(const std::string& said) {
    std::string shown;
    for (const char c : said) {
        if (c == '\r' || c == '\n') {
            if (!shown.empty() && shown.back() != ' ')
                shown += ' ';
        } else if (c >= 0x20 && c < 0x7F) {
            shown += c;
        }
        if (shown.size() >= 120)
            break;
    }
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    return shown;
}

// The com-port option's codes for the settings, from 2 on (1 is the one asked for).
constexpr const char* kParities[] = {"odd parity", "even parity", "mark parity", "space parity"};
constexpr const char* kStopSizes[] = {"2 stop bits", "1.5 stop bits"};
constexpr const char* kFlowControls[] = {"XON/XOFF flow control", "hardware flow control"};

template <std::size_t N>
std::string Named(std::uint8_t code, const char* const (&names)[N], const char* what) {
    if (code >= 2 && code - 2u < N)
        return names[code - 2];
    return std::string(what) + " " + std::to_string(code);
}

// Whether a server's words say its port is taken ("Port already in use", any case).
bool SaysInUse(const std::string& said) {
    std::string lower;
    for (const char c : said)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("in use") != std::string::npos;
}

std::string ConnectError(const std::string& path, net::ErrorCode err) {
    switch (net::Classify(err)) {
    case net::ConnectFailure::Refused:
        return path + ": connection refused (is the server running, and is this its port?)";
    case net::ConnectFailure::TimedOut:
        return path + ": no answer from the server (time-out after 2 s)";
    case net::ConnectFailure::Unreachable:
        return path + ": no route to the server (" + net::ErrorText(err) + ")";
    case net::ConnectFailure::Other:
        break;
    }
    return path + ": " + net::ErrorText(err);
}

} // namespace

NetworkSerialDevice::NetworkSerialDevice(NameLookup lookup)
    : lookup_(lookup ? std::move(lookup) : NameLookup(net::SystemLookup)) {}

NetworkSerialDevice::~NetworkSerialDevice() {
    close();
}

int NetworkSerialDevice::open(const std::string& path, int baud, std::string& error) {
    if (fd_ >= 0) {
        error = path + ": busy, another program is using the port";
        return -1;
    }
    // A server lets go of its port a moment after it closed the last connection, so the next
    // command may find it still taken; only a port that stays taken is busy.
    const std::int64_t giveUp = MonotonicMs() + kBusyRetryMs;
    for (;;) {
        bool busy = false;
        const int handle = OpenOnce(path, baud, error, busy);
        if (handle >= 0 || !busy || MonotonicMs() + kBusyRetryStepMs > giveUp)
            return handle;
        SleepMs(kBusyRetryStepMs);
    }
}

int NetworkSerialDevice::OpenOnce(const std::string& path, int baud, std::string& error,
                                  bool& busy) {
    const auto where = ParseNetworkPort(path);
    if (!where) {
        error = path + ": not a network port name (" + kNetworkPortForms + ")";
        return -1;
    }
    // One bound for the lookup and all the addresses of the name, so an unreachable host costs
    // 2 s, not 2 s for each of its addresses, nor a name server's time on top.
    const std::int64_t deadline = MonotonicMs() + kConnectTimeoutMs;
    std::vector<std::string> numeric;
    std::string why;
    if (!Resolve(where->host, deadline, numeric, why)) {
        error = path + ": " + why;
        return -1;
    }
    net::ErrorCode lastError = net::TimedOutCode();
    net::Socket fd = net::kNoSocket;
    for (const std::string& address : numeric) {
        net::ErrorCode err = 0;
        fd = net::Connect(address, where->port, Left(deadline), err);
        if (fd != net::kNoSocket)
            break;
        lastError = err;
        if (net::Classify(err) == net::ConnectFailure::TimedOut)
            break;
    }
    if (fd == net::kNoSocket) {
        error = ConnectError(path, lastError);
        return -1;
    }
    fd_ = fd;
    path_ = path;
    finished_ = false;
    said_.clear();
    lostErrno_ = 0;
    sendError_ = 0;
    answered_ = false;
    protocolRun_ = 0;
    flooded_ = false;
    baud_ = baud > 0 ? baud : 9600;
    lineFreeUs_ = 0;
    telnet_ = where->protocol == NetworkPort::Protocol::Rfc2217;
    codec_ = TelnetCodec();
    pending_.clear();
    next_ = 0;
    if (!Settle(path, baud, error, busy)) {
        net::CloseSocket(fd_);
        fd_ = -1;
        return -1;
    }
    return 0;
}

bool NetworkSerialDevice::Resolve(const std::string& host, std::int64_t deadline,
                                  std::vector<std::string>& numeric, std::string& error) {
    if (net::IsNumericHost(host)) {
        numeric = {host};
        return true;
    }
    const std::int64_t now = MonotonicMs();
    if (const auto known = looked_.find(host); known != looked_.end()) {
        const Looked& l = known->second;
        const int reuse = l.addresses.numeric.empty() ? kFailedLookupReuseMs : kLookupReuseMs;
        if (now - l.atMs < reuse) {
            numeric = l.addresses.numeric;
            error = l.addresses.error;
            return !numeric.empty();
        }
    }
    // The resolver cannot be interrupted, so it runs on a thread of its own that is let go when
    // it takes too long; it ends when the name servers give up.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        Addresses addresses;
    };
    auto shared = std::make_shared<Shared>();
    Addresses addresses;
    try {
        std::thread([shared, lookup = lookup_, host] {
            Addresses found = lookup(host);
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->addresses = std::move(found);
            shared->finished = true;
            shared->done.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(shared->mutex);
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(Left(deadline));
        if (shared->done.wait_until(lock, until, [&] { return shared->finished; }))
            addresses = shared->addresses;
        else
            addresses.error = "host not found (the name server did not answer within 2 s)";
    } catch (const std::system_error& e) {
        addresses.error = std::string("cannot look the name up (") + e.what() + ")";
    }
    if (addresses.numeric.empty() && addresses.error.empty())
        addresses.error = "host not found";
    looked_[host] = Looked{addresses, MonotonicMs()};
    numeric = addresses.numeric;
    error = addresses.error;
    return !numeric.empty();
}

bool NetworkSerialDevice::Settle(const std::string& path, int baud, std::string& error,
                                 bool& busy) {
    std::int64_t deadline = MonotonicMs() + kRawSettleMs;
    const auto refusedOrClosed = [&] {
        if (flooded_) {
            Refused(error);
            return false;
        }
        // A server that refuses the port says why, then hangs up (or resets the connection).
        busy = Refused(error);
        if (busy)
            return false;
        const std::string said = Shown(said_);
        if (!said.empty())
            error = path + ": the server could not open the port (" + said + ")";
        else
            error = path + ": the server closed the connection";
        return false;
    };
    if (telnet_) {
        deadline = MonotonicMs() + kSettingsTimeoutMs;
        if (!SendAll(codec_.Opening(static_cast<std::uint32_t>(baud)))) {
            const net::ErrorCode err = sendError_;
            // The server may have said why before it hung up.
            while (Take(0) > 0) {
            }
            if (!said_.empty())
                return refusedOrClosed();
            error = path + ": the connection failed (" + net::ErrorText(err) + ")";
            return false;
        }
    }
    for (;;) {
        if (telnet_ && codec_.comPortRefused()) {
            error = path + ": the server does not set the line (no RFC 2217 com-port control); "
                           "use tcp:// for a raw port";
            return false;
        }
        if (telnet_ && codec_.LineSettingsConfirmed())
            break;
        const int left = Left(deadline);
        if (left == 0 && !telnet_)
            break;
        if (left == 0) {
            // A raw port passes the Telnet requests on to the line and never answers them.
            error = path + ": the server did not confirm the line settings (time-out after 2 s; "
                           "for a raw TCP port use tcp://)";
            return false;
        }
        if (Take(left) < 0)
            return refusedOrClosed();
    }
    if (telnet_) {
        const TelnetCodec::LineSettings& set = codec_.confirmed();
        std::string wrong;
        const auto differs = [&wrong](bool bad, const std::string& what) {
            if (bad)
                wrong += (wrong.empty() ? "" : ", ") + what;
        };
        differs(*set.baud != static_cast<std::uint32_t>(baud), std::to_string(*set.baud) + " baud");
        differs(*set.dataSize != 8, std::to_string(*set.dataSize) + " data bits");
        differs(*set.parity != 1, Named(*set.parity, kParities, "parity"));
        differs(*set.stopSize != 1, Named(*set.stopSize, kStopSizes, "stop size"));
        differs(*set.control != 1, Named(*set.control, kFlowControls, "flow control"));
        if (!wrong.empty()) {
            error = path + ": the server could not set the line to " + std::to_string(baud) +
                    " baud 8N1 without flow control (it set " + wrong + ")";
            return false;
        }
    }
    // As a local open flushes its input: nothing from before the open is a reply.
    pending_.clear();
    next_ = 0;
    return true;
}

bool NetworkSerialDevice::SendAll(const std::string& bytes) {
    const std::int64_t deadline = MonotonicMs() + kConnectTimeoutMs;
    std::size_t sent = 0;
    sendError_ = 0;
    while (sent < bytes.size()) {
        const long n = net::SendSome(fd_, bytes.data() + sent, bytes.size() - sent, sendError_);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 && net::WaitWritable(fd_, Left(deadline)) > 0)
            continue;
        if (sendError_ == 0)
            sendError_ = n == 0 ? net::TimedOutCode() : net::BrokenPipeCode();
        return false;
    }
    return true;
}

void NetworkSerialDevice::Heard(std::string_view bytes) {
    if (said_.size() < kSaidLimit)
        said_.append(bytes.substr(0, kSaidLimit - said_.size()));
}

bool NetworkSerialDevice::Refused(std::string& error) const {
    if (flooded_) {
        error = path_ + ": not a serial server (it sent " +
                std::to_string(kProtocolFloodLimit / 1024) +
                " KiB of Telnet commands and no byte of the line)";
        return true;
    }
    if (!SaysInUse(said_))
        return false;
    error = path_ + ": busy, the server says the port is in use (" + Shown(said_) + ")";
    return true;
}

int NetworkSerialDevice::Take(int timeoutMs) {
    if (flooded_)
        return -1;
    const int r = net::WaitReadable(fd_, timeoutMs);
    if (r == 0)
        return 0;
    if (r < 0)
        return -1;
    char buffer[4096];
    net::ErrorCode err = 0;
    const long n = net::ReceiveSome(fd_, buffer, sizeof buffer, err);
    if (n > 0) {
        if (next_ > 0 && next_ == pending_.size()) {
            pending_.clear();
            next_ = 0;
        }
        const std::size_t before = pending_.size();
        if (!telnet_) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            Heard(std::string_view(pending_).substr(before));
            return 1;
        }
        std::string answer;
        codec_.Receive(std::string_view(buffer, static_cast<std::size_t>(n)), pending_, answer);
        // What the server said counts even when it hung up before our answer.
        Heard(std::string_view(pending_).substr(before));
        // Counted per read, not per byte: a read with a byte of the line in it starts the
        // count again, which errs on the side of the server.
        protocolRun_ = pending_.size() > before ? 0 : protocolRun_ + static_cast<std::size_t>(n);
        if (protocolRun_ >= kProtocolFloodLimit) {
            flooded_ = true;
            return -1;
        }
        if (!answer.empty() && !SendAll(answer))
            return -1;
        return 1;
    }
    if (n < 0 && err == 0)
        return 0;
    // 0: the server hung up; a reset and the like: it dropped what it had not read.
    if (n < 0 && lostErrno_ == 0)
        lostErrno_ = err;
    return -1;
}

bool NetworkSerialDevice::writeByte(std::uint8_t byte) {
    if (fd_ < 0 || finished_)
        return false;
    // Ten bits a byte on an 8N1 line, sent one after the other from now or from the last one.
    const std::int64_t now = MonotonicMicros();
    lineFreeUs_ = std::max(lineFreeUs_, now) + 10'000'000 / baud_;
    answered_ = false;
    if (SendAll(telnet_ ? TelnetCodec::Escape(byte) : std::string(1, static_cast<char>(byte))))
        return true;
    if (lostErrno_ == 0)
        lostErrno_ = sendError_;
    return false;
}

ReadResult NetworkSerialDevice::readByte(std::uint8_t& byte, int timeoutMs) {
    if (fd_ < 0)
        return ReadResult::Failed;
    const std::int64_t deadline = MonotonicMs() + timeoutMs;
    // Telnet commands alone carry no byte of the line, so they do not end the wait; the deadline
    // holds whatever arrives.
    while (next_ >= pending_.size()) {
        if (finished_)
            return ReadResult::Failed;
        const int r = Take(Left(deadline));
        if (r < 0)
            return ReadResult::Failed;
        if (next_ >= pending_.size() && Left(deadline) == 0)
            return ReadResult::TimedOut;
    }
    byte = static_cast<std::uint8_t>(pending_[next_++]);
    // An answer comes after the frame, so what was written has left the line.
    lineFreeUs_ = 0;
    answered_ = true;
    return ReadResult::Byte;
}

void NetworkSerialDevice::Finish() {
    if (fd_ < 0 || finished_)
        return;
    finished_ = true;
    // As a local port's close waits for its output to drain: the server may drop what it has
    // not sent yet when the connection ends, and the next connection's open flushes the line.
    if (const std::int64_t left = lineFreeUs_ + kDrainMarginUs - MonotonicMicros(); left > 0)
        SleepMs((left + 999) / 1000);
    lineFreeUs_ = 0;
    // Our side is done; the server drains its side to the line and hangs up. Its hang-up comes
    // after anything it had to say about the port, so a late refusal is heard here; a server
    // that goes on talking is cut off at the bound.
    // A connection the server ended already cannot be shut down, and what it said is still to
    // be read.
    net::ShutdownSending(fd_);
    const std::int64_t deadline = MonotonicMs() + kCloseTimeoutMs;
    while (Left(deadline) > 0 && Take(Left(deadline)) > 0) {
    }
}

bool NetworkSerialDevice::confirmWritten(std::string& error) {
    if (fd_ < 0)
        return true;
    Finish();
    if (Refused(error))
        return false;
    // A server that reset the connection or took no more bytes dropped what it had not read;
    // only an answer from the line shows the frame got there all the same.
    if (lostErrno_ != 0 && !answered_) {
        error = path_ + ": the connection failed before the frame reached the line (" +
                net::ErrorText(lostErrno_) + ")";
        return false;
    }
    return true;
}

bool NetworkSerialDevice::confirmSoFar(std::string& error) {
    if (!confirmsInBand())
        return confirmWritten(error);
    // The answer comes after everything the server read before the question, so once it is
    // here the frame was taken and can no longer be refused. What comes before it is heard as
    // at the close: a refusal, a hang-up or a reset ends the connection and is judged there.
    const std::uint64_t before = codec_.baudAnswers();
    if (!SendAll(TelnetCodec::BaudQuery())) {
        if (lostErrno_ == 0)
            lostErrno_ = sendError_;
        return confirmWritten(error);
    }
    const std::int64_t deadline = MonotonicMs() + kSettingsTimeoutMs;
    while (codec_.baudAnswers() == before && !SaysInUse(said_)) {
        if (Left(deadline) == 0 || Take(Left(deadline)) < 0)
            return confirmWritten(error);
    }
    if (SaysInUse(said_))
        return confirmWritten(error);
    return true;
}

void NetworkSerialDevice::close() {
    if (fd_ < 0)
        return;
    Finish();
    net::CloseSocket(fd_);
    fd_ = -1;
    finished_ = false;
    pending_.clear();
    next_ = 0;
}

} // namespace cd
