#include "PortNames.h"

#include "PortDiscovery.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace cd {

std::optional<int> ParseComName(const std::string& text) {
    const auto com = ParseAnyComName(text);
    // COM9 is refused here although ParseAnyComName gives 9 for it.
    if (!com || *com > 8)
        return std::nullopt;
    return com;
}

std::optional<int> ParseAnyComName(const std::string& text) {
    // Three letters and one to three digits: text[3] exists below, and the number stays under
    // 1000, so it cannot overflow.
    if (text.size() < 4 || text.size() > 6)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return std::nullopt;
    }
    // Refuses COM0 as well as COM03, so a result is at least 1.
    if (text[3] == '0')
        return std::nullopt;
    int number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        // COM12: 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
        number = number * 10 + (text[i] - '0');
    }
    if (number > kHighestComNumber)
        return std::nullopt;
    return number;
}

bool IsWin32DevicePath(const std::string& name) {
    // The prefix alone is four characters and names nothing, hence more than 4. What follows it is
    // not checked.
    return name.size() > 4 && name.rfind("\\\\.\\", 0) == 0;
}

// Collects the fields that are filled in and joins them with ", "; with none filled in the text is
// empty.
std::string DetectedPort::description() const {
    std::vector<std::string> parts;
    // First, so a narrow list still shows why the socket's name is offered.
    if (!sharedStableName.empty())
        parts.push_back("by its USB socket, as another adapter has the same by-id name");
    std::string name = manufacturer;
    if (!product.empty())
        name += (name.empty() ? "" : " ") + product;
    if (!name.empty())
        parts.push_back(name);
    if (!serialNumber.empty())
        parts.push_back("serial " + serialNumber);
    // One id is enough, and the colon stays: a product id "6001" alone gives ":6001".
    if (!vendorId.empty() || !productId.empty())
        parts.push_back(vendorId + ":" + productId);
    if (!driver.empty())
        parts.push_back(driver);
    if (!latencyTimerMs.empty())
        parts.push_back("latency timer " + latencyTimerMs + " ms");
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

namespace {

// Only `text` is lowered, so `prefix` must be in lower case already; a capital in it would never
// match.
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

bool HasScheme(const std::string& name) {
    const std::size_t colon = name.find(':');
    // A colon at index 1 is a drive letter ("C:/x"). The size test must come before name[colon +
    // 1] is read.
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

namespace {

bool IsHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

bool IsIpv6Character(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// The parts of `name`, or the reason it is not a network port.
std::optional<NetworkPort> Parse(const std::string& name, std::string& why) {
    // Each failure below sets `why` before it returns; NetworkPortProblem passes it on, where an
    // empty reason means a good name.
    NetworkPort result;
    std::string rest;
    if (StartsWithNoCase(name, kRawScheme)) {
        result.protocol = NetworkPort::Protocol::Raw;
        rest = name.substr(kRawScheme.size());
    } else if (StartsWithNoCase(name, kRfc2217Scheme)) {
        result.protocol = NetworkPort::Protocol::Rfc2217;
        rest = name.substr(kRfc2217Scheme.size());
    } else {
        why = std::string("write it as ") + kNetworkPortForms;
        return std::nullopt;
    }
    // On both paths this ends up as the index in `rest` of the colon before the port.
    std::size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            why = "the bracket around the IPv6 address is not closed";
            return std::nullopt;
        }
        // In "[::1]:4001" the bracket closes at index 4, so index 5 must be the colon.
        if (close + 1 >= rest.size() || rest[close + 1] != ':') {
            why = "the port is missing: write it as " + std::string(kNetworkPortForms);
            return std::nullopt;
        }
        result.host = rest.substr(1, close - 1);
        const bool ipv6 = result.host.find(':') != std::string::npos &&
                          std::all_of(result.host.begin(), result.host.end(), IsIpv6Character);
        if (!ipv6) {
            why = "brackets hold an IPv6 address only: hexadecimal digits and colons";
            return std::nullopt;
        }
        colon = close + 1;
    } else {
        // The last colon splits off the port, so "fd00::7:4001" leaves the host "fd00::7", whose
        // colons are caught below.
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            why = "the port is missing: write it as " + std::string(kNetworkPortForms);
            return std::nullopt;
        }
        result.host = rest.substr(0, colon);
        if (result.host.find(':') != std::string::npos) {
            // An IPv6 address without brackets cannot be told from its port.
            why = "an IPv6 address goes in brackets, e.g. tcp://[fd00::7]:4001";
            return std::nullopt;
        }
        // Tested on its own because all_of is true for an empty host.
        if (result.host.empty()) {
            why = "the host is missing: write it as " + std::string(kNetworkPortForms);
            return std::nullopt;
        }
        if (result.host.size() > 253 ||
            !std::all_of(result.host.begin(), result.host.end(), IsHostNameCharacter)) {
            why = "host names are letters, digits, dots and hyphens, at most 253 characters";
            return std::nullopt;
        }
    }
    result.port = rest.substr(colon + 1);
    long number = 0;
    // Five digits at most are read, so a long run of them cannot overflow the number.
    bool digits = !result.port.empty() && result.port.size() <= 5;
    for (std::size_t i = 0; digits && i < result.port.size(); ++i) {
        const char c = result.port[i];
        if (c < '0' || c > '9')
            digits = false;
        else
            number = number * 10 + (c - '0');
    }
    // The range still matters after the digit check: "0" and "65536" both pass that one.
    if (!digits || number < 1 || number > 65535) {
        why = "port must be 1 to 65535";
        return std::nullopt;
    }
    // Written back from the number to drop leading zeros: "04001" becomes "4001".
    result.port = std::to_string(number);
    return result;
}

} // namespace

std::optional<NetworkPort> ParseNetworkPort(const std::string& name) {
    std::string why;
    return Parse(name, why);
}

std::string NetworkPortProblem(const std::string& name) {
    std::string why;
    return Parse(name, why) ? std::string() : why;
}

} // namespace cd
