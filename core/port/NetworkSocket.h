#pragma once

// What the network port asks of the system's sockets, one implementation per platform
// (NetworkSerialDevicePosix.cpp over BSD sockets, NetworkSerialDeviceWin32.cpp over Winsock).
// The device's rules (the bounds, the Telnet session, what a server said) are shared in
// NetworkSerialDevice.cpp; these calls only carry bytes and say what went wrong.
#include "NetworkSerialDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cd::net {

// A connected socket; kNoSocket for none.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// A system error code (errno, or a Winsock code), 0 for none.
using ErrorCode = int;

// How a failed connection is told to the user.
enum class ConnectFailure { Refused, TimedOut, Unreachable, Other };

// The system's resolver: blocking, for as long as the name servers take.
NetworkSerialDevice::Addresses SystemLookup(const std::string& host);

// Whether `host` is an address written as numbers, which needs no name server.
bool IsNumericHost(const std::string& host);

// Connects to the numeric `address` on `port`, waiting up to `timeoutMs`. The socket comes back
// non-blocking and sending each byte at once; a connection the server reset at once still counts
// as made, as what it said before is there to read. kNoSocket with `error` otherwise.
Socket Connect(const std::string& address, const std::string& port, int timeoutMs,
               ErrorCode& error);

ConnectFailure Classify(ErrorCode error);
// The code a connection that passed its deadline failed with.
ErrorCode TimedOutCode();
// The code for a connection that took no more bytes, when the system gave none.
ErrorCode BrokenPipeCode();
// The system's words for `error`.
std::string ErrorText(ErrorCode error);

// Waits up to `timeoutMs` until `socket` has bytes to read (or hung up, or failed): 1 then,
// 0 on time-out, -1 when the wait itself failed.
int WaitReadable(Socket socket, int timeoutMs);
// The same for room to send.
int WaitWritable(Socket socket, int timeoutMs);

// One send: the bytes taken (> 0), 0 when there is no room now, -1 with `error` on failure.
long SendSome(Socket socket, const char* data, std::size_t size, ErrorCode& error);
// One receive: the bytes read (> 0), 0 when the server hung up, -1 when nothing is there now
// (`error` 0) or the connection failed (`error` set).
long ReceiveSome(Socket socket, char* data, std::size_t size, ErrorCode& error);

// Ends our side of the connection; the server's side is still read.
void ShutdownSending(Socket socket);
void CloseSocket(Socket socket);

} // namespace cd::net
