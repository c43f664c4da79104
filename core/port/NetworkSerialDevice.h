#pragma once

#include "PortNames.h"
#include "SerialDevice.h"
#include "TelnetCodec.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cd {

// A serial line behind a device server on the network, named "tcp://HOST:PORT" (the line's
// bytes as they are) or "rfc2217://HOST:PORT" (a Telnet session that sets the line remotely).
// Like the local port, it is connected at every open and let go at every close; a closed
// connection is a failed read at once, as a pulled adapter is.
class NetworkSerialDevice final : public SerialDevice {
public:
    // A host name's addresses as numeric text ("192.0.2.7", "2001:db8::7"), or why there are
    // none ("host not found"). The system's resolver unless a test puts in a name server of its
    // own; it may take as long as it likes, the open waits for it within its own bound.
    struct Addresses {
        std::vector<std::string> numeric;
        std::string error;
    };
    using NameLookup = std::function<Addresses(const std::string& host)>;

    // Bounds of the open: the name lookup and the connection together, and the server's answer
    // to the line settings.
    static constexpr int kConnectTimeoutMs = 2000;
    static constexpr int kSettingsTimeoutMs = 2000;
    // A raw server has nothing to say on a good connection; one that refuses the port says so
    // and hangs up, mostly within this time, and the open is tried again. A refusal that comes
    // later is heard at the end of the command (confirmWritten), which then fails. Waiting also
    // lets the line settle: what arrives meanwhile is dropped, as a local open flushes its input.
    static constexpr int kRawSettleMs = 50;
    // At close the server is given this long to finish the connection, so that the next
    // command does not find the port still taken and the last bytes reach the line.
    static constexpr int kCloseTimeoutMs = 500;
    // Before it hangs up, the device waits until what it wrote can have left the server's port
    // at the line's speed, plus this.
    static constexpr int kDrainMarginUs = 5000;
    // A server that says its port is in use is asked again for this long, in these steps: it
    // lets go of the port a moment after it closed the last connection.
    static constexpr int kBusyRetryMs = 500;
    static constexpr int kBusyRetryStepMs = 50;

    // A name is looked up once and its answer reused for this long (a list of boards opens the
    // port once per board); a failed lookup for a shorter time, so a fixed network shows soon.
    static constexpr int kLookupReuseMs = 60000;
    static constexpr int kFailedLookupReuseMs = 10000;
    // What a server says before it hangs up is looked for in this much of the connection's start.
    static constexpr std::size_t kSaidLimit = 256;
    // A Telnet server that sends this much of its protocol without a byte of the line is no
    // serial server (it floods commands, or a sub-negotiation never ends): the connection is
    // given up at once rather than read to the end of every time-out.
    static constexpr std::size_t kProtocolFloodLimit = 64 * 1024;

    explicit NetworkSerialDevice(NameLookup lookup = {});
    ~NetworkSerialDevice() override;
    NetworkSerialDevice(const NetworkSerialDevice&) = delete;
    NetworkSerialDevice& operator=(const NetworkSerialDevice&) = delete;

    int open(const std::string& path, int baud, std::string& error) override;
    bool writeByte(std::uint8_t byte) override;
    ReadResult readByte(std::uint8_t& byte, int timeoutMs) override;
    bool confirmWritten(std::string& error) override;
    bool refusesAfterWrite() const override { return true; }
    // Only a Telnet session can be asked in band; a raw port's every byte goes to the line.
    bool confirmsInBand() const override { return fd_ >= 0 && telnet_ && !finished_; }
    // Asks the line's speed and waits for the answer, within the bound of the line settings'.
    bool confirmSoFar(std::string& error) override;
    void close() override;

private:
    // The addresses of `host`, reused within kLookupReuseMs; false with `error` when there are
    // none by `deadline` (steady milliseconds).
    bool Resolve(const std::string& host, std::int64_t deadline, std::vector<std::string>& numeric,
                 std::string& error);
    // Waits for the line to drain, ends our side and takes in what the server says until it
    // hangs up or the close bound passes.
    void Finish();
    // The server's word on a port it refused, from what it said on this connection, or the
    // flood that showed it is no serial server.
    bool Refused(std::string& error) const;
    // Appends the start of what arrived to said_.
    void Heard(std::string_view bytes);

    // Sends all of `bytes`, waiting for room up to the connect bound; sendError_ says why not.
    bool SendAll(const std::string& bytes);
    // Waits up to `timeoutMs` for bytes and takes them in: data into pending_, Telnet answers
    // sent. 1: something came, 0: nothing within the time, -1: the connection closed or failed.
    int Take(int timeoutMs);
    // One connection attempt; `busy` tells a server that said its port is in use.
    int OpenOnce(const std::string& path, int baud, std::string& error, bool& busy);
    // After the connection is made: the server's word on the port.
    bool Settle(const std::string& path, int baud, std::string& error, bool& busy);

    NameLookup lookup_;
    struct Looked {
        Addresses addresses;
        std::int64_t atMs = 0;
    };
    std::map<std::string, Looked> looked_;
    std::intptr_t fd_ = -1; // the connected socket, -1 for none
    std::string path_;
    bool finished_ = false; // our side ended, the server heard out
    std::string said_;      // the first bytes of this connection's data, as they came
    int lostErrno_ = 0;     // why a write or the connection failed, 0: it did not
    int sendError_ = 0;     // why the last SendAll failed
    bool answered_ = false; // a byte of the line came after the last write
    // Telnet protocol bytes received since the last byte of the line; past kProtocolFloodLimit
    // the connection counts as failed, and flooded_ says why.
    std::size_t protocolRun_ = 0;
    bool flooded_ = false;
    int baud_ = 9600;
    // When the bytes written so far will have left the server's port at baud_ (microseconds of
    // the steady clock).
    std::int64_t lineFreeUs_ = 0;
    bool telnet_ = false;
    TelnetCodec codec_;
    std::string pending_; // data bytes received and not read yet
    std::size_t next_ = 0;
};

} // namespace cd
