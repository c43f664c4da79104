#include "PortNames.h"

#include "PortDiscovery.h"

#include <cctype>

namespace cd {

std::optional<int> ParseComName(const std::string& text) {
    if (text.size() != 4)
        return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != "COM"[i])
            return std::nullopt;
    }
    const char digit = text[3];
    if (digit < '1' || digit > '8')
        return std::nullopt;
    return digit - '0';
}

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

} // namespace cd
