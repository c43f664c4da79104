/*
 * Decides whether a client's address falls in a list of networks. A network's text becomes 16
 * bytes and a prefix length, and a peer's socket address is brought to the same 16 bytes, so that
 * the two can be compared bit by bit.
 */
#include "ClientNetworks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace cd::daemon::modbus {

namespace {

std::array<unsigned char, 16> Mapped(const in_addr& v4) {
    std::array<unsigned char, 16> out{};
    out[10] = 0xFF;
    out[11] = 0xFF;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
}

std::optional<std::array<unsigned char, 16>> PeerAddress(const sockaddr* peer) {
    if (peer->sa_family == AF_INET)
        return Mapped(reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    if (peer->sa_family == AF_INET6) {
        std::array<unsigned char, 16> out{};
        std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

} // namespace

std::optional<ClientNetwork> ParseClientNetwork(const std::string& text) {
    const auto slash = text.find('/');
    const std::string host = text.substr(0, slash);
    ClientNetwork network;
    bool v4 = false;
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        network.address = Mapped(a4);
        v4 = true;
    } else if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        std::memcpy(network.address.data(), &a6, 16);
    } else {
        return std::nullopt;
    }
    const int most = v4 ? 32 : 128;
    int bits = most;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        // At most three digits reach std::stoi, so it cannot overflow. An empty length, a sign or
        // a space is refused.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        bits = std::stoi(digits);
        if (bits > most)
            return std::nullopt;
    }
    network.prefixBits = v4 ? 96 + bits : bits;
    return network;
}

bool Allowed(const std::vector<ClientNetwork>& allowed, const sockaddr* peer) {
    if (allowed.empty())
        return true;
    const auto address = PeerAddress(peer);
    if (!address)
        return false;
    for (const ClientNetwork& n : allowed) {
        bool match = true;
        for (int bit = 0; bit < n.prefixBits && match; ++bit) {
            const int mask = 0x80 >> (bit % 8);
            match = ((*address)[static_cast<std::size_t>(bit / 8)] & mask) ==
                    (n.address[static_cast<std::size_t>(bit / 8)] & mask);
        }
        if (match)
            return true;
    }
    return false;
}

// An IPv4 client on an IPv6 socket is written in its mapped form; other address families give "?".
std::string PeerText(const sockaddr* peer) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text,
                  sizeof text);
    else if (peer->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, text,
                  sizeof text);
    return text;
}

} // namespace cd::daemon::modbus
