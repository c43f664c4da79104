#include "PortNames.h"

#include "PortDiscovery.h"

#include <cctype>
#include <string_view>

namespace cd {

std::optional<int> ParseComName(const std::string& text) {
    if (text.size() != 4)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return std::nullopt;
    }
    const char digit = text[3];
    // One digit from 1 to 8, so "COM0" and "COM9" fail here and "COM10" already at the length
    // test.
    if (digit < '1' || digit > '8')
        return std::nullopt;
    return digit - '0';
}

// Joins the known details with commas and skips empty ones: product "Adapter", serial number "A1"
// and ids "1a2b" and "3c4d" give "Adapter, serial A1, 1a2b:3c4d".
std::string DetectedPort::description() const {
    std::vector<std::string> parts;
    std::string name = manufacturer;
    if (!product.empty())
        name += (name.empty() ? "" : " ") + product;
    if (!name.empty())
        parts.push_back(name);
    if (!serialNumber.empty())
        parts.push_back("serial " + serialNumber);
    if (!vendorId.empty() || !productId.empty())
        parts.push_back(vendorId + ":" + productId);
    if (!driver.empty())
        parts.push_back(driver);
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

namespace {

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

} // namespace

bool IsNetworkPortName(const std::string& name) {
    return StartsWithNoCase(name, kRawScheme) || StartsWithNoCase(name, kRfc2217Scheme);
}

std::string NetworkPortName(const NetworkPort& port) {
    const bool v6 = port.host.find(':') != std::string::npos;
    return std::string(port.protocol == NetworkPort::Protocol::Raw ? kRawScheme : kRfc2217Scheme) +
           (v6 ? "[" + port.host + "]" : port.host) + ":" + port.port;
}

// True for unknown schemes as well. A scheme needs two characters or more, so the drive letter in
// "C:/x" is not one, and "box:4000" fails for want of a slash after the colon.
bool HasScheme(const std::string& name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string::npos || colon < 2 || colon + 1 >= name.size() ||
        name[colon + 1] != '/' || !std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::optional<NetworkPort> ParseNetworkPort(const std::string& name) {
    NetworkPort result;
    std::string rest;
    if (StartsWithNoCase(name, kRawScheme)) {
        result.protocol = NetworkPort::Protocol::Raw;
        rest = name.substr(kRawScheme.size());
    } else if (StartsWithNoCase(name, kRfc2217Scheme)) {
        result.protocol = NetworkPort::Protocol::Rfc2217;
        rest = name.substr(kRfc2217Scheme.size());
    } else {
        return std::nullopt;
    }
    std::size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return std::nullopt;
        result.host = rest.substr(1, close - 1);
        if (result.host.find(':') == std::string::npos)
            return std::nullopt; // brackets are for IPv6 addresses only
        colon = close + 1;
    } else {
        // Splits at the last colon; a further colon left in the host then gives away an
        // unbracketed IPv6 address.
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return std::nullopt;
        result.host = rest.substr(0, colon);
        if (result.host.find(':') != std::string::npos)
            return std::nullopt; // an IPv6 address without brackets cannot be told from its port
    }
    if (result.host.empty())
        return std::nullopt;
    for (const char c : result.host) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses spaces, control characters and non-ASCII bytes, which the unsigned cast puts at
        // 0x80 and above, along with characters that would belong to a path, a user name or
        // brackets.
        if (byte <= 0x20 || byte >= 0x7F || c == '/' || c == '@' || c == '[' || c == ']')
            return std::nullopt;
    }
    result.port = rest.substr(colon + 1);
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow a long.
    if (result.port.empty() || result.port.size() > 5)
        return std::nullopt;
    long number = 0;
    for (const char c : result.port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535)
        return std::nullopt;
    // Drops leading zeros, so "0080" and "80" give the same port.
    result.port = std::to_string(number);
    return result;
}

} // namespace cd
