#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace cd::daemon::modbus {

// An address or a network a client may come from: IPv4 addresses are held as IPv4-mapped IPv6,
// so one comparison serves both kinds of socket.
struct ClientNetwork {
    std::array<unsigned char, 16> address{};
    int prefixBits = 128;
};

// "192.168.10.7", "192.168.10.0/24", "::1", "fd00::/8"; none when the text is neither.
std::optional<ClientNetwork> ParseClientNetwork(const std::string& text);

// Whether a peer's address falls in one of `allowed`; an empty list allows every peer.
bool Allowed(const std::vector<ClientNetwork>& allowed, const sockaddr* peer);

// The peer's address as the journal writes it.
std::string PeerText(const sockaddr* peer);

} // namespace cd::daemon::modbus
